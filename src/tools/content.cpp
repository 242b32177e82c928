#include "tools/content.hpp"

#include "core/json.hpp"

namespace morvane::tools {

Json text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

Json image_item(std::string base64_jpeg) {
  Json item = Json::object();
  item["type"] = "image";
  item["data"] = std::move(base64_jpeg);
  item["mimeType"] = "image/jpeg";
  return item;
}

Json one_text(std::string text) { return Json::array({text_item(std::move(text))}); }

Json one_value(const Json& value) { return one_text(json::pretty(value)); }

}  // namespace morvane::tools
