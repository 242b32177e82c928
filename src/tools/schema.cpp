/*
 * Assembles a tool's whole argument schema from its separate argument schemas.
 */
#include "tools/schema.hpp"

namespace morvane::tools {

Json object_schema(Props props, std::initializer_list<const char*> required) {
  Json properties = Json::object();
  // Elements of an initializer_list are const, so take() copies the schema rather than moving it.
  for (const auto& [key, arg] : props) properties[key] = arg.take();
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (required.size() != 0) {
    Json list = Json::array();
    for (const char* r : required) list.push_back(r);
    schema["required"] = std::move(list);
  }
  return schema;
}

}  // namespace morvane::tools
