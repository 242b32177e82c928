// OpenAI: one images/generations request whose reply carries the image as Base64 text.
#include "core/endpoints.hpp"
#include "core/text.hpp"
#include "imagegen/providers_internal.hpp"

namespace morvane::imagegen::detail {

Json openai_body(const std::string& prompt, const std::string& aspect_ratio) {
  Json body = Json::object();
  body["model"] = "gpt-image-2.5-flare";
  body["prompt"] = prompt;
  body["size"] = openai_size(aspect_ratio);
  body["quality"] = "high";
  return body;
}

Task<std::string> openai_image(std::string key, std::string prompt, std::string aspect_ratio) {
  std::string url = endpoints::base(endpoints::Key::openai_api) + "/v1/images/generations";
  net::HeaderList headers = {{"Authorization", "Bearer " + key}};
  auto sending = post_json(std::move(headers), std::move(url), openai_body(prompt, aspect_ratio),
                           {"Authorization"}, kImageLimit);
  net::HttpReply reply = co_await std::move(sending);
  if (!success(reply.status)) throw refusal(reply, "OpenAI");
  Json body = json::parse(reply.body).value_or(Json());
  // Only the first element counts, and only its Base64 text (an address is not followed).
  const Json* data = json::member(body, "data");
  if (data && data->is_array() && !data->empty()) {
    if (auto b64 = json::text_member((*data)[0], "b64_json")) co_return text::base64_decode(*b64);
  }
  throw Error("OpenAI returned no image");
}

}  // namespace morvane::imagegen::detail
