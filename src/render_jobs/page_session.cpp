#include "render_jobs/page_session.hpp"

#include <exception>

namespace morvane::render_jobs {

boost::asio::awaitable<render::RenderingSession> open_job_page(std::string url, std::uint32_t width,
                                                               std::uint32_t height, double scale) {
  auto launch = render::launch_renderer();
  render::RenderingSession session = co_await std::move(launch);
  std::exception_ptr failure;
  try {
    auto open = render::open_page(session, url, width, height, scale);
    co_await std::move(open);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto end = end_job_session(session);
    co_await std::move(end);
    std::rethrow_exception(failure);
  }
  co_return session;
}

boost::asio::awaitable<void> end_job_session(render::RenderingSession& session) {
  if (!session.live()) co_return;
  try {
    auto close = render::close_browser_in_pool(session);
    co_await std::move(close);
  } catch (...) {
    render::close_browser(session);
  }
}

}  // namespace morvane::render_jobs
