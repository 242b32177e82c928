// Page addresses of the tool server and the page opener of the page tools.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::render {
class RenderingSession;
}

namespace morvane::tools {

struct ToolContext;

// The address of a page: with an explicit --url base the route is appended as it is (no query);
// otherwise the project-relative page is escaped (spaces and '+' only) and "?raw=1" appended.
std::string page_url(const ToolContext& ctx, std::string_view page);

// Whether a page (its text up to the first '?') names an existing file or folder inside the
// project folder; ".." components and rooted or drive-prefixed paths never do, nor do links that
// lead out of the folder.
bool page_exists_in_project(const ToolContext& ctx, std::string_view page);


// Loads `page` at width × height (device scale factor 1) in the tool server's browser, starting
// it (and installing the page helpers and the error collector) on first use. Refuses a name that
// holds a NUL ("\"{page}\" isn't a page name: it holds a NUL character"); checks first, unless the
// base is an explicit --url, that the page exists in the project: "{page} doesn't exist in the
// project". Dialogs the session noted before the call are dropped. The session stays owned by
// `ctx`.
boost::asio::awaitable<render::RenderingSession*> open_tool_page(ToolContext& ctx,
                                                                 std::string page,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height);

}  // namespace morvane::tools
