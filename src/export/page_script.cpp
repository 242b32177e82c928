#include "export/page_script.hpp"

#include "core/json.hpp"
#include "core/resources.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"

namespace morvane::exporting {

namespace {
constexpr std::string_view kPageScriptFailed = "the page script failed";
}

std::string_view page_script(std::string_view name) {
  auto text = resources::find(name);
  if (!text) throw Error("the built-in script " + std::string(name) + " is missing");
  return *text;
}

std::string call_script(std::string_view name, std::string_view argument) {
  std::string script = "(";
  script += page_script(name);
  script += "\n)(";
  script += argument;
  script += ")";
  return script;
}

std::string json_literal(std::string_view text) { return Json(std::string(text)).dump(); }

boost::asio::awaitable<Json> page_value(render::RenderingSession& session, std::string script) {
  auto run = render::evaluate_outcome(session, std::move(script));
  render::ScriptOutcome outcome = co_await std::move(run);
  if (outcome.error) co_return Json();
  co_return std::move(outcome.value);
}

boost::asio::awaitable<void> run_library(render::RenderingSession& session, std::string_view name) {
  // The library's own value is of no use (and may not travel as JSON): the script ends in true.
  std::string script(page_script(name));
  script += "\n;true";
  auto run = render::evaluate(session, std::move(script));
  co_await std::move(run);
}

bool is_connection_error(const Error& e) { return e.message() != kPageScriptFailed; }

}  // namespace morvane::exporting
