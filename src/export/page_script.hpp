// Helpers of the export room for scripts run in the page (private to src/export/).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_fwd.hpp"

namespace morvane::render {
class RenderingSession;
}

namespace morvane::exporting {

// The built-in script resources/<name>. A missing one is a build fault: throws Error naming it.
std::string_view page_script(std::string_view name);

// The built-in function expression <name> called with one argument, given as script text.
std::string call_script(std::string_view name, std::string_view argument);

// `text` as a JSON string literal, safe to place inside a script.
std::string json_literal(std::string_view text);

// The script's value; null when the script throws or its promise rejects (the page's own failure
// is the operation's to word). Failures of the DevTools channel itself are thrown.
boost::asio::awaitable<Json> page_value(render::RenderingSession& session, std::string script);

// Runs a built-in library in the page (it defines its global there). Throws as page_value does,
// and "the page script failed" when the library itself throws.
boost::asio::awaitable<void> run_library(render::RenderingSession& session, std::string_view name);

// Whether an error is the DevTools channel's own (the browser gone or answering with an error),
// not a failure of a script in the page.
bool is_connection_error(const Error& e);

// The SVG drawing and the slides' XML are written from text the page holds, and a page can hold
// characters XML 1.0 has no place for (a vertical tab pasted from a word processor, a form feed,
// U+0001, U+FFFE).
// `text` (UTF-8) with only the characters XML 1.0 allows: a vertical tab or a form feed becomes
// a line break, every other control character, U+FFFE and U+FFFF are dropped, and a byte that
// isn't part of valid UTF-8 is dropped too. Text that is already fit comes back unchanged.
std::string xml_text(std::string_view text);

// Every string inside `value` (at any depth) passed through xml_text; other values unchanged.
void make_xml_text(Json& value);

}  // namespace morvane::exporting
