// fal: one model run whose reply names the image's address, then a plain download of it.
#include "core/endpoints.hpp"
#include "imagegen/providers_internal.hpp"

namespace morvane::imagegen {

Task<Json> fal_run(std::string key, std::string model, Json input, std::chrono::seconds limit) {
  std::string url = endpoints::base(endpoints::Key::fal_run) + "/" + model;
  net::HeaderList headers = {{"Authorization", "Key " + key}};
  auto sending =
      detail::post_json(std::move(headers), std::move(url), std::move(input), {"Authorization"}, limit);
  net::HttpReply reply = co_await std::move(sending);
  if (!detail::success(reply.status)) throw detail::refusal(reply, "fal");
  co_return json::parse(reply.body).value_or(Json());
}

namespace detail {

Json fal_image_body(const std::string& prompt, const std::string& aspect_ratio) {
  Json body = Json::object();
  body["prompt"] = prompt;
  body["aspect_ratio"] = aspect_ratio;
  body["resolution"] = "2k";
  body["output_format"] = "png";
  return body;
}

Task<std::string> fal_image(std::string key, std::string prompt, std::string aspect_ratio) {
  auto running = fal_run(std::move(key), "blackforestlabs/flux-3/text-to-image",
                         fal_image_body(prompt, aspect_ratio), kImageLimit);
  Json reply = co_await std::move(running);
  const Json* images = json::member(reply, "images");
  if (images && images->is_array() && !images->empty()) {
    if (auto url = json::text_member((*images)[0], "url")) {
      auto fetching = get_bytes(*url, kImageLimit);
      co_return co_await std::move(fetching);
    }
  }
  throw Error("fal returned no image");
}

}  // namespace detail

}  // namespace morvane::imagegen
