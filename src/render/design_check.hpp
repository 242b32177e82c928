// The design check every caller shares (the agent's `check` tool and the automatic review after
// a turn): the page checker and the machine-made look detector, two compiled-in page scripts
// (check/check.js and check/generic.js), run in one evaluation in a page already loaded, and the
// text form of their findings.
//
//   Json options = {{"designSystem", rules_or_null}, {"writing", writing_rules}};
//   Json result = co_await render::run_design_check(session, options);
//   if (auto text = render::format_check_issues("index.html", result)) ...
//
// The result is the checker's {issues: [{kind, message, selector}], stats: {width, height,
// textElements, total}}, at most 30 issues.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "render/rendering_session.hpp"

namespace morvane::render {

// How long the scripts may take in the page, fonts and the detector included.
inline constexpr std::chrono::milliseconds kDesignCheckTimeout{30000};

// The expression that runs the check: "(" checker ")(" options as compact JSON ", " detector ")".
// Throws Error "the design check scripts are missing from this build" when a script isn't built in.
std::string design_check_expression(const Json& options);

// Evaluates the check in the session's loaded page and answers the checker's result. Fails with
// "the design check failed in the page" and the page's error text as cause when a page script
// throws (or the checker answers without an issue list: "it gave no list of issues"), and with
// the channel's errors otherwise, such as "Runtime.evaluate: Chrome didn't answer within 30 s"
// for a page that never settles. After a time limit the page may still be busy with the check,
// so a caller ends the session after a failed check (the tool server does after any failed call).
boost::asio::awaitable<Json> run_design_check(RenderingSession& session, const Json& options,
                                              std::chrono::milliseconds timeout = kDesignCheckTimeout);

// The findings as text: "{page} ({n} issue{s}):" and a line, then per issue "- [{kind}] {message}"
// with " (at `{selector}`)" for a selector, each line ending in a line break. Nothing when the
// result holds no issue (not an object, no `issues` array, or an empty one). A kind that is not
// text reads "issue", a message that is not text reads empty; nothing is escaped or shortened.
std::optional<std::string> format_check_issues(std::string_view page, const Json& result);

}  // namespace morvane::render
