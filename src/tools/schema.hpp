// The builder of tool argument schemas: one JSON Schema object per argument, and the object schema
// of a tool's whole argument value, as `tools/list` offers them.
#pragma once
#include <initializer_list>
#include <utility>

#include "core/json.hpp"

namespace morvane::tools {

// One argument schema. Members are written in the order the builder calls come, which is the
// wire order: type, items, enum, minimum, maximum, description, default.
class Arg {
 public:
  explicit Arg(const char* type) { schema_["type"] = type; }

  Arg& items_of(const char* type) {
    schema_["items"] = Json::object({{"type", type}});
    return *this;
  }
  Arg& one_of(std::initializer_list<const char*> values) {
    Json list = Json::array();
    for (const char* v : values) list.push_back(v);
    schema_["enum"] = std::move(list);
    return *this;
  }
  Arg& between(int minimum, int maximum) {
    schema_["minimum"] = minimum;
    schema_["maximum"] = maximum;
    return *this;
  }
  Arg& about(const char* text) {
    schema_["description"] = text;
    return *this;
  }
  Arg& fallback(Json value) {
    schema_["default"] = std::move(value);
    return *this;
  }

  Json take() const& { return schema_; }

 private:
  Json schema_ = Json::object();
};

inline Arg text() { return Arg("string"); }
inline Arg integer() { return Arg("integer"); }
inline Arg number() { return Arg("number"); }
inline Arg boolean() { return Arg("boolean"); }

using Props = std::initializer_list<std::pair<const char*, Arg>>;

// {"type":"object","properties":{...}} with the arguments in the order given, and "required"
// when any argument is required.
Json object_schema(Props props, std::initializer_list<const char*> required = {});

}  // namespace morvane::tools
