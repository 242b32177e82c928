/*
 * Stores new tweak values in tweaks.json and generates tweaks.css from it. write_tweaks_css parses
 * the JSON, changes the entries whose var has a new value and writes both files, with
 * tweaks_css_text turning the document into custom properties under :root. The labels of changed
 * entries go back to save_tweaks, which makes them the commit's detail. write_tweaks_css takes no
 * lock itself; save_tweaks holds the project's lock around it.
 */
#include "pages/tweaks.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "pages/project_commits.hpp"
#include "pages/storage.hpp"
#include "projects/project.hpp"

namespace morvane::pages {

namespace {

constexpr std::string_view kHeader =
    "/* Written by Morvane from tweaks.json. Change values in the Tweaks panel or in tweaks.json. */";

// JSON equality where the type counts: the integer 8 and the number 8.0 differ.
bool same_value(const Json& a, const Json& b) {
  // The library stores integers as signed or unsigned, two different types, so a pair of integers
  // is settled here, before the type comparison below could call a signed 5 and an unsigned 5
  // unequal.
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    const Json& s = a.is_number_unsigned() ? b : a;
    const Json& u = a.is_number_unsigned() ? a : b;
    // Without the sign test, -1 would be cast to 18446744073709551615 and match that unsigned
    // value.
    return s.get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  if (a.is_number_integer() != b.is_number_integer()) return false;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b proves that both have the same keys, whatever
    // their order.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// The parser's message without the library's "[json.exception...] " tag.
std::string parser_message(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[")) {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

std::string tweaks_css_text(const Json& document) {
  std::string out(kHeader);
  out += "\n:root {\n";
  const Json* tweaks = json::member(document, "tweaks");
  if (tweaks && tweaks->is_array()) {
    for (const auto& entry : *tweaks) {
      if (!entry.is_object()) continue;
      auto var = json::text_member(entry, "var");
      // Only custom property names become declarations; an entry without one is left out rather
      // than failing the whole stylesheet.
      if (!var || var->size() < 2 || !var->starts_with("--")) continue;
      const Json* value = json::member(entry, "value");
      if (!value) continue;
      std::string unit = json::text_member(entry, "unit").value_or("");
      std::string text;
      if (value->is_string()) {
        text = value->get<std::string>() + unit;
      } else if (value->is_boolean()) {
        text = value->get<bool>() ? "true" : "false";
      } else if (value->is_number()) {
        // A var of --size with the value 8 and the unit px gives the line "--size: 8px;", indented
        // by two blanks.
        text = value->dump() + unit;
      } else {
        // Null, arrays and objects have no CSS form here, so the entry gets no line.
        continue;
      }
      out += "  " + *var + ": " + text + ";\n";
    }
  }
  out += "}\n";
  return out;
}

std::vector<std::string> write_tweaks_css(const fs::path& project_folder, const Json& values) {
  const files::UserFolder folder = open_project_folder(project_folder);
  std::string text;
  try {
    text = read_text_file(folder, "tweaks.json");
  } catch (const Error& e) {
    throw Error::wrap("no tweaks.json", e);
  }
  Json document;
  try {
    // Nesting is bounded as everywhere else: writing a value recurses once per level, and a file
    // of tens of thousands of brackets would be written back hundreds of megabytes large.
    auto bounded = [](int depth, Json::parse_event_t, Json&) {
      if (static_cast<std::size_t>(depth) > json::kMaxDepth) {
        throw Error("it nests deeper than " + std::to_string(json::kMaxDepth) + " levels");
      }
      return true;
    };
    document = Json::parse(text, bounded);
  } catch (const Error& e) {
    // The depth check's own message is passed on whole; the library's exceptions go through
    // parser_message first.
    throw Error("tweaks.json isn't valid JSON", {error_text(e)});
  } catch (const std::exception& e) {
    throw Error("tweaks.json isn't valid JSON", {parser_message(e)});
  }

  std::vector<std::string> changed;
  const Json* tweaks_list = json::member(document, "tweaks");
  // Only the expected document (an object with a tweaks list) is ever written back: anything else
  // is the user's file as it is, and has no tweaks to save.
  const bool has_tweaks = tweaks_list && tweaks_list->is_array();
  if (has_tweaks) {
    auto tweaks = document.find("tweaks");
    {
      for (auto& entry : *tweaks) {
        if (!entry.is_object()) continue;
        auto var = json::text_member(entry, "var");
        if (!var) continue;
        auto wanted = values.find(*var);
        if (wanted == values.end()) continue;
        auto current = entry.find("value");
        // An equal value isn't counted as a change, so saving the same values again yields an
        // empty list and no commit. Replacing 8 with 8.0 does count.
        if (current != entry.end() && same_value(*current, *wanted)) continue;
        changed.push_back(json::text_member(entry, "label").value_or(*var));
        entry["value"] = *wanted;
      }
    }
  }

  // tweaks.json goes first, as the source: if writing tweaks.css then fails, the next successful
  // call rebuilds it from the saved values, since it is written even when nothing changed.
  if (has_tweaks) write_whole_file(folder, "tweaks.json", document.dump(2) + "\n");
  write_whole_file(folder, "tweaks.css", tweaks_css_text(document));
  return changed;
}

void save_tweaks(const projects::Project& project, const Json& values) {
  // Covers the read, both writes and the commit, so two saves can't each start from the same old
  // tweaks.json and lose one another's values.
  std::lock_guard guard(project_lock(project.id));
  auto changed = write_tweaks_css(project.path, values);
  // In a plain folder the values are already saved at this point, and only the commit is left out.
  if (changed.empty() || project.kind == projects::Kind::folder) return;
  std::string detail;
  for (const auto& label : changed) {
    if (!detail.empty()) detail += ", ";
    detail += label;
  }
  try {
    commit_or_amend_unpublished(project.path, "Tweaks", detail);
  } catch (const Error& e) {
    // The tweaks are saved; the next commit that works records them.
    report_error("couldn't commit the change to " + project.name, error_text(e));
  }
}

}  // namespace morvane::pages
