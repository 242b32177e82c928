#include "tools/page_opener.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "tools/tool_context.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"

namespace morvane::tools {


namespace {

// A new browser with the error collector installed and the page loaded; on any failure the new
// browser is ended (process and profile folder) before the error goes on.
boost::asio::awaitable<render::RenderingSession> start_browser(std::string url,
                                                               std::uint32_t width,
                                                               std::uint32_t height) {
  auto launch = render::launch_renderer();
  render::RenderingSession session = co_await std::move(launch);
  auto helpers = render::add_script_on_new_document(session, std::string(render::kPageHelpers));
  co_await std::move(helpers);
  auto install = render::add_script_on_new_document(session, std::string(render::kScriptErrorCollector));
  co_await std::move(install);
  auto open = render::open_page(session, std::move(url), width, height, 1.0);
  co_await std::move(open);
  co_return session;
}

}  // namespace

boost::asio::awaitable<render::RenderingSession*> open_tool_page(ToolContext& ctx,
                                                                 std::string page,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height) {
  // A NUL ends the name for the file system and the browser alike: each would open another page
  // than the one named.
  if (page.find('\0') != std::string::npos) {
    throw Error(json::compact(Json(page)) + " isn't a page name: it holds a NUL character");
  }
  std::string url = page_url(ctx, page);
  if (!ctx.explicit_url && !page_exists_in_project(ctx, page)) {
    throw Error(page + " doesn't exist in the project");
  }
  if (ctx.browser.live()) {
    // Dialogs Chrome reported before this call are not this call's page's.
    render::take_dismissed_dialogs(ctx.browser);
    // A failure here leaves the browser in place; the server ends it after the failed call.
    auto open = render::open_page(ctx.browser, std::move(url), width, height, 1.0);
    co_await std::move(open);
    co_return &ctx.browser;
  }
  auto started = start_browser(std::move(url), width, height);
  ctx.browser = co_await std::move(started);
  co_return &ctx.browser;
}

}  // namespace morvane::tools
