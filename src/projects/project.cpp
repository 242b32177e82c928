/*
 * Writes project records as JSON and maps kinds to and from their names. project_to_value builds
 * one object, passing paths through path_text and optional texts through opt_text;
 * projects_to_json_text collects such objects and dumps them as the registry text. In the other
 * direction kind_from_value takes a kind from a parsed JSON value, while detail::kind_from_name
 * and detail::unknown_variant also serve the strict reader, so both refuse an unknown kind in the
 * same words.
 */
#include "projects/project.hpp"

#include <chrono>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/project_internal.hpp"

namespace morvane::projects {

namespace {

// Indexed by the enum's value in both directions, so the order must be that of Kind: index 2 is
// "system" and Kind::system. A new kind also needs kKindList and the loop bound in kind_from_name.
constexpr std::string_view kKindNames[] = {"design", "folder", "system", "voice"};
constexpr std::string_view kKindList = "one of `design`, `folder`, `system`, `voice`";

}  // namespace

namespace detail {

std::optional<Kind> kind_from_name(std::string_view name) {
  for (size_t i = 0; i < 4; ++i) {
    if (kKindNames[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

std::string unknown_variant(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(kKindList);
}

}  // namespace detail

using detail::kind_from_name;
using detail::unknown_variant;

namespace {

// The text form of a path; refuses paths that are not UTF-8 (JSON carries only Unicode text).
std::string path_text(const fs::path& path) {
  const std::string& s = path.native();
  // Checked here so that a bad path is refused as Error before any text is dumped.
  if (!text::is_valid_utf8(s)) throw Error("path contains invalid UTF-8 characters");
  return s;
}

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json text_list(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace


std::string_view kind_name(Kind kind) { return kKindNames[static_cast<size_t>(kind)]; }

Json project_to_value(const Project& p) {
  Json v = Json::object();
  v["id"] = p.id;
  v["name"] = p.name;
  v["path"] = path_text(p.path);
  v["kind"] = std::string(kind_name(p.kind));
  v["sessionId"] = opt_text(p.session_id);
  v["designSystem"] = opt_text(p.design_system);
  v["voice"] = opt_text(p.voice);
  v["language"] = opt_text(p.language);
  if (p.codebase) {
    Json cb = Json::object();
    cb["source"] = p.codebase->source;
    cb["path"] = path_text(p.codebase->path);
    cb["map"] = opt_text(p.codebase->map);
    v["codebase"] = std::move(cb);
  } else {
    // A missing codebase is written as null, not left out, so the object has the same 18 keys for
    // each project.
    v["codebase"] = nullptr;
  }
  v["model"] = opt_text(p.model);
  v["references"] = text_list(p.references);
  v["effort"] = opt_text(p.effort);
  v["allowedTools"] = text_list(p.allowed_tools);
  v["shared"] = opt_text(p.shared);
  v["starred"] = p.starred;
  v["builtin"] = p.builtin;
  v["createdAt"] = p.created_at;
  v["updatedAt"] = p.updated_at;
  return v;
}

std::string projects_to_json_text(const std::vector<Project>& projects) {
  Json arr = Json::array();
  for (const auto& p : projects) arr.push_back(project_to_value(p));
  // Every text came through a UTF-8 check (the reader, the argument readers, path_text), so the
  // strict handler never throws here; it would rather fail than write a replacement character.
  return arr.dump(2, ' ', false, Json::error_handler_t::strict);
}

Kind kind_from_value(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    auto k = kind_from_name(name);
    if (!k) throw Error(unknown_variant(name));
    return *k;
  }
  if (value.is_object()) {
    // Tested before begin() is read, since an empty object has no first member. {"voice": null}
    // passes and gives Kind::voice.
    if (value.size() != 1) throw Error("invalid value: map, expected map with a single key");
    auto it = value.begin();
    auto k = kind_from_name(it.key());
    if (!k) throw Error(unknown_variant(it.key()));
    if (!it.value().is_null()) {
      throw Error("invalid type: " + json::describe(it.value()) + ", expected unit");
    }
    return *k;
  }
  throw Error("invalid type: " + json::describe(value) + ", expected string or map");
}


}  // namespace morvane::projects
