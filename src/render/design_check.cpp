// The design check's script composition, evaluation and text form (see design_check.hpp).
#include "render/design_check.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "render/page_script.hpp"

namespace morvane::render {

// Builds a call: the checker's text in parentheses is the function, the options its first argument
// and the detector its second. Both scripts must therefore be single expressions; a closing
// semicolon in either would break the syntax.
std::string design_check_expression(const Json& options) {
  auto checker = resources::find("check/check.js");
  auto detector = resources::find("check/generic.js");
  if (!checker || !detector) throw Error("the design check scripts are missing from this build");
  std::string out;
  std::string opts = json::compact(options);
  // The 8 spare bytes cover the six characters of punctuation added around the three texts.
  out.reserve(checker->size() + detector->size() + opts.size() + 8);
  out += '(';
  out += *checker;
  out += ")(";
  out += opts;
  out += ", ";
  out += *detector;
  out += ')';
  return out;
}

boost::asio::awaitable<Json> run_design_check(RenderingSession& session, const Json& options,
                                              std::chrono::milliseconds timeout) {
  std::string expression = design_check_expression(options);
  ScriptOutcome out = co_await evaluate_outcome(session, std::move(expression), timeout);
  // A checker that fails in the page must never read as a page without problems.
  if (out.error) throw Error("the design check failed in the page", {*out.error});
  const Json& value = out.value;
  // The order matters: "issues" is read only once the value is known to be an object that has it.
  if (!value.is_object() || !value.contains("issues") || !value["issues"].is_array()) {
    throw Error("the design check failed in the page", {"it gave no list of issues"});
  }
  // value refers into out, so the result is moved out only after the last look at it.
  co_return std::move(out.value);
}

std::optional<std::string> format_check_issues(std::string_view page, const Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto it = result.find("issues");
  if (it == result.end() || !it->is_array() || it->empty()) return std::nullopt;
  const std::size_t n = it->size();
  std::string text(page);
  text += " (" + std::to_string(n) + (n == 1 ? " issue):\n" : " issues):\n");
  for (const Json& issue : *it) {
    std::string kind = "issue";
    std::string message;
    // Points into result instead of copying; null means that the line gets no "(at ...)" part.
    const Json* selector = nullptr;
    // An entry that is not an object still gets a line, "- [issue] ", so the number of entries
    // listed matches n in the heading.
    if (issue.is_object()) {
      if (auto k = issue.find("kind"); k != issue.end() && k->is_string()) kind = k->get<std::string>();
      if (auto m = issue.find("message"); m != issue.end() && m->is_string()) message = m->get<std::string>();
      if (auto s = issue.find("selector"); s != issue.end() && s->is_string()) selector = &*s;
    }
    text += "- [" + kind + "] " + message;
    if (selector) text += " (at `" + selector->get<std::string>() + "`)";
    text += '\n';
  }
  return text;
}

}  // namespace morvane::render
