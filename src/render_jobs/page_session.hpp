// The job runner's page session, shared by the background renders (thumbnails) and export: one
// fresh rendering session per job, its page opened at the job's viewport, and the session ended on
// every way out with the browser's teardown done on the blocking pool.
//
//   auto open = render_jobs::open_job_page(url, 1440, 900, 2.0);
//   render::RenderingSession session = co_await std::move(open);
//   std::exception_ptr failure;
//   try { ... } catch (...) { failure = std::current_exception(); }
//   auto end = render_jobs::end_job_session(session);
//   co_await std::move(end);
//   if (failure) std::rethrow_exception(failure);
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "render/rendering_session.hpp"

namespace morvane::render_jobs {

// Launches a fresh browser and opens `url` in it at width × height CSS pixels and the scale. When
// opening fails the session is ended before the error is thrown; otherwise the caller owns it.
// A page the preview server doesn't have fails with "<page> doesn't exist in the project"; one it
// refuses with "couldn't open <page>" and the server's answer.
boost::asio::awaitable<render::RenderingSession> open_job_page(std::string url, std::uint32_t width,
                                                               std::uint32_t height, double scale);

// The same check on a session the caller launched itself (a job that needs its own browser
// options): opens `url` and throws as above. The caller still owns and ends the session.
// `settle` as for render::open_page_strict.
boost::asio::awaitable<void> open_job_page_in(render::RenderingSession& session, std::string url,
                                              std::uint32_t width, std::uint32_t height, double scale,
                                              bool settle = true);

// Ends a job's session (browser killed, profile folder deleted) without holding a run-time thread
// while the browser exits. Never fails.
boost::asio::awaitable<void> end_job_session(render::RenderingSession& session);

}  // namespace morvane::render_jobs
