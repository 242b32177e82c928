// Google Gemini: one generateContent request whose reply carries the image as Base64 text.
#include "core/endpoints.hpp"
#include "core/text.hpp"
#include "imagegen/providers_internal.hpp"

namespace morvane::imagegen::detail {

// Nests the prompt as contents[0].parts[0].text, a single turn with a single part. The ratio goes
// out exactly as the caller gave it, unchecked here, while the size is fixed at "2K" for every
// request.
Json gemini_body(const std::string& prompt, const std::string& aspect_ratio) {
  Json part = Json::object();
  part["text"] = prompt;
  Json content = Json::object();
  content["parts"] = Json::array({part});
  Json image_config = Json::object();
  image_config["aspectRatio"] = aspect_ratio;
  image_config["imageSize"] = "2K";
  Json config = Json::object();
  config["responseModalities"] = Json::array({"IMAGE"});
  config["imageConfig"] = image_config;
  Json body = Json::object();
  body["contents"] = Json::array({content});
  body["generationConfig"] = config;
  return body;
}

Task<std::string> gemini_image(std::string key, std::string prompt, std::string aspect_ratio) {
  std::string url = endpoints::base(endpoints::Key::gemini_api) +
                    "/v1beta/models/gemini-nano-banana-2.1:generateContent";
  net::HeaderList headers = {{"x-goog-api-key", std::move(key)}};
  // The key has already been moved into the headers, so it must not be read again below this
  // point.
  auto sending = post_json(std::move(headers), std::move(url), gemini_body(prompt, aspect_ratio),
                           {"x-goog-api-key"}, kImageLimit);
  net::HttpReply reply = co_await std::move(sending);
  if (!success(reply.status)) throw refusal(reply, "Gemini");
  // A 2xx reply that doesn't parse becomes a default Json instead of a parse error.
  Json body = json::parse(reply.body).value_or(Json());
  // Only the first candidate counts; in it, the first part that carries image data.
  const Json* candidates = json::member(body, "candidates");
  if (candidates && candidates->is_array() && !candidates->empty()) {
    const Json* content = json::member((*candidates)[0], "content");
    const Json* parts = content ? json::member(*content, "parts") : nullptr;
    if (parts && parts->is_array()) {
      // A part without inline data is passed over, so for a text part followed by an image part
      // the second one is decoded and returned.
      for (const Json& part : *parts) {
        const Json* inline_data = json::member(part, "inlineData");
        auto data = inline_data ? json::text_member(*inline_data, "data") : std::nullopt;
        if (data) co_return text::base64_decode(*data);
      }
    }
  }
  // Reached when the candidate list is missing or empty, or when no part of the first candidate
  // holds image data.
  throw Error("Gemini returned no image");
}

}  // namespace morvane::imagegen::detail
