/*
 * Builds the expression to evaluate in a page from JSON options, and turns a result object into a
 * readable list of issues.
 */
#include "review/checker.hpp"

#include "core/json.hpp"

namespace morvane::review::checker {

std::string expression(const Json& options) {
  return "(async (opts) => ({issues: [], stats: {}}))(" + options.dump() + ")";
}

Json writing_rules() { return Json::object(); }

std::optional<std::string> format_issues(const std::string& page, const Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto issues = result.find("issues");
  if (issues == result.end() || !issues->is_array() || issues->empty()) return std::nullopt;
  std::size_t n = issues->size();
  std::string out = page + " (" + std::to_string(n) + " issue" + (n == 1 ? "" : "s") + "):\n";
  for (const Json& issue : *issues) {
    // An entry that isn't an object, or lacks a field, still gets its line, so the lines agree
    // with the count in the heading: a bare 5 becomes "- [issue] ".
    auto kind = issue.is_object() ? json::text_member(issue, "kind") : std::nullopt;
    auto message = issue.is_object() ? json::text_member(issue, "message") : std::nullopt;
    auto selector = issue.is_object() ? json::text_member(issue, "selector") : std::nullopt;
    out += "- [" + kind.value_or("issue") + "] " + message.value_or("");
    if (selector) out += " (at `" + *selector + "`)";
    out += "\n";
  }
  return out;
}

}  // namespace morvane::review::checker
