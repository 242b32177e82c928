// Video export: the page's animations stepped to each frame's time (never timed by the clock),
// each frame a PNG screenshot at the video's own size, handed through the bounded frame channel to
// the encoder on the blocking pool. Capture and encoding overlap; at most four frames wait.
//
// The page is under the export's frame control: it draws a frame only when the export asks for
// one, and the request that draws it also captures it (HeadlessExperimental.beginFrame). That
// runs the frame's animation callbacks, draws the page as the seek left it and hands back its
// PNG in one step, instead of waiting for the page's next frame and then for a screenshot of
// it: a third of the time per frame. A page without morvaneSeek also seeks itself, between
// frames (the driver below), so each of its frames is that one request; a page with morvaneSeek
// is sought by its own request before each frame, since its seek may wait for anything.
//
// Every frame comes from the one page's timeline, in order: a page that picks something when it
// loads (a random colour, a shuffled list, a clock read once) shows it in every frame, and an
// animation driven by requestAnimationFrame advances frame by frame. The browser's work and the
// encoder's overlap instead: while the page seeks and draws frame i + 1, the encoder on the
// blocking pool decodes, encodes and writes frame i.
#include <boost/asio/post.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "export/export.hpp"
#include "export/page_script.hpp"
#include "export/video_encoder.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"
#include "render_jobs/page_session.hpp"

namespace morvane::exporting {

namespace {

constexpr std::string_view kNotAVideo =
    "this page isn't a video (it needs morvane:type \"video\" and a morvane:duration)";

// The fewest digits that read back to the same double, in plain decimal notation.
std::string plain_number(double v) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// A run of ASCII digits after an optional "+", at most 4294967295.
std::optional<std::uint32_t> size_number(std::string_view text) {
  std::string trimmed = text::trim_white_space(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4294967295ull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The encoder task running on the blocking pool, and its outcome.
struct Encoder {
  std::shared_ptr<FrameChannel> channel = std::make_shared<FrameChannel>();
  std::future<void> done;
};

Encoder start_encoder(fs::path path, std::uint32_t width, std::uint32_t height) {
  Encoder encoder;
  auto promise = std::make_shared<std::promise<void>>();
  encoder.done = promise->get_future();
  asio::post(core::blocking_pool(), [promise, channel = encoder.channel, path = std::move(path),
                                     width, height] {
    try {
      video_encoder_task(*channel, path, width, height);
      promise->set_value();
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return encoder;
}

// Seeking under frame control: every animation paused at the frame's time, then
// window.morvaneSeek(seconds) awaited when the page has one. The animation frame that the seek
// then waits for is the frame the capture draws. The seek answers whether it is done; a
// morvaneSeek that itself waits for frames (or for anything else) is left running and watched by
// kSeekDoneScript while frames are drawn for it. The function is put into the page once, after
// its load at the video's size, so that each frame's call is a short script of two numbers. The
// wait's timer goes once the seek is done, so it doesn't run in the page while the next frame is
// being drawn.
constexpr std::string_view kInstallSeek =
    "(() => { window.__morvaneSeekTo = async (ms, t) => { for (const a of document.getAnimations()) "
    "{ a.pause(); a.currentTime = ms; } const seek = (async () => { if (typeof window.morvaneSeek "
    "=== 'function') await window.morvaneSeek(t); })(); window.__morvaneSeek = seek; let timer; "
    "const late = new Promise((resolve) => { timer = setTimeout(() => resolve(false), 20); }); "
    "const done = await Promise.race([seek.then(() => true), late]); clearTimeout(timer); return "
    "done; }; return true; })()";

std::string seek_under_frame_control(std::uint32_t index) {
  const double t = static_cast<double>(index) / kVideoFrameRate;
  const double ms = t * 1000;
  return "window.__morvaneSeekTo(" + plain_number(ms) + ", " + plain_number(t) + ")";
}

constexpr std::string_view kSeekDoneScript =
    "Promise.race([window.__morvaneSeek.then(() => true), new Promise((resolve) => "
    "setTimeout(() => resolve(false), 20))])";

// How long a page's own seek may take before the export gives up on it.
constexpr auto kSeekLimit = std::chrono::seconds(60);

// The page stepping itself, for a page without morvaneSeek: the seek of each frame runs in the
// page between frames instead of in a DevTools round trip of its own, so each frame is one
// command (the frame that draws and captures it). The seek is the two-step seek's: every
// animation paused at the frame's time, before the frame that draws it begins, so that the
// frame's animation events, the page's own animation frame callbacks and its drawing all see
// that time, as they do after the two-step seek.
//
// The driver is put into every new document before the page's own scripts run, so its animation
// frame callback comes first in every frame (it asks for the next one before anything else can).
// Once armed with the frame count, that callback counts the frames drawn and queues the next
// frame's seek behind everything the page queued during the frame (two hops through message
// channels: the first runs after the frame, the second after what was already waiting then), so
// the page's own work after a frame (its timers, its observers' callbacks) still comes before the
// seek, as it did before the round trip's seek. A frame that begins before its seek has run (the
// browser's next frame can overtake the hops) is sought in that callback, first thing in the
// frame: its drawing and the page's callbacks then see the same time as after the two-step seek,
// and only the frame's animation events and a just started animation's start could differ, so
// the driver records a fault when that late seek found an animation not yet paused, or when
// animation or transition events are dispatched in the frame after it. It records as faults
// too a frame drawn twice or not at all (the count), a morvaneSeek the page defined after the
// start (only the two-step seek awaits it) and a seek that failed. The export asks for that
// record once, after the last frame, and makes the video again the two-step way if anything is
// in it. Arming answers false and takes the driver out when the page has a morvaneSeek.
constexpr std::string_view kDriver = R"((() => {
  if (window !== window.top || window.__morvaneVideoDriver) return;
  const raf = window.requestAnimationFrame.bind(window);
  const caf = window.cancelAnimationFrame.bind(window);
  const types = ['animationstart', 'animationiteration', 'animationend', 'animationcancel',
                 'transitionrun', 'transitionstart', 'transitionend', 'transitioncancel'];
  let armed = false, count = 0, rate = 30, drawn = 0, seeked = -1, fault = '', callback = 0;
  let events = 0, late = -1, eventsAtLate = 0;
  const counted = () => { events += 1; };
  for (const type of types) window.addEventListener(type, counted, true);
  const seek = (k, inFrame) => {
    if (!armed || fault || seeked >= k) return;
    try {
      if (typeof window.morvaneSeek === 'function') { fault = 'the page defined morvaneSeek'; return; }
      const ms = k / rate * 1000;
      for (const a of document.getAnimations()) {
        if (inFrame && a.playState !== 'paused' && !fault) fault = 'frame ' + k + ' began before its seek, with an animation just started';
        a.pause();
        a.currentTime = ms;
      }
      seeked = k;
    } catch (e) {
      fault = 'seek ' + k + ': ' + String(e);
    }
  };
  const after = new MessageChannel(), behind = new MessageChannel();
  after.port1.onmessage = (m) => behind.port2.postMessage(m.data);
  behind.port1.onmessage = (m) => seek(m.data, false);
  const frame = () => {
    callback = raf(frame);
    if (!armed) return;
    if (late >= 0 && late === drawn - 1 && events !== eventsAtLate && !fault) fault = 'animation events followed the late seek of frame ' + late;
    if (seeked !== drawn) {
      seek(drawn, true);
      late = drawn;
      eventsAtLate = events;
    }
    drawn += 1;
    if (drawn < count) after.port2.postMessage(drawn);
  };
  const standDown = () => {
    armed = false;
    caf(callback);
    for (const type of types) window.removeEventListener(type, counted, true);
  };
  callback = raf(frame);
  window.__morvaneVideoDriver = {
    arm: (frames, perSecond) => {
      if (typeof window.morvaneSeek === 'function') { standDown(); return false; }
      count = frames;
      rate = perSecond;
      armed = true;
      seek(0, false);
      if (fault) { standDown(); return false; }
      return true;
    },
    report: () => ({ armed, drawn, fault }),
  };
})())";

std::string arm_driver(std::uint32_t count) {
  return "window.__morvaneVideoDriver.arm(" + std::to_string(count) + ", " +
         std::to_string(kVideoFrameRate) + ")";
}

// The driver's record, asked for once after the last frame.
constexpr std::string_view kDriverReport = "window.__morvaneVideoDriver.report()";

// Draws one frame of the page. With `capture`, the frame's PNG (the viewport, which is the
// video's size at scale 1) as the Base64 text the browser sends, which the encoder decodes on its
// own thread; without it the frame runs (animation callbacks, layout) but isn't drawn, for a seek
// that waits for frames.
asio::awaitable<std::string> draw_frame(render::RenderingSession& session, bool capture) {
  Json params = Json::object();
  if (capture) {
    Json shot = Json::object();
    shot["format"] = "png";
    shot["optimizeForSpeed"] = true;  // the PNG is as lossless; only its compression is lighter
    params["screenshot"] = std::move(shot);
  } else {
    params["noDisplayUpdates"] = true;
  }
  auto call = render::cdp_call(session, "HeadlessExperimental.beginFrame", std::move(params));
  Json result = co_await std::move(call);
  if (!capture) co_return std::string();
  auto data = result.find("screenshotData");  // the end for a reply that isn't an object
  if (data == result.end() || !data->is_string()) {
    throw Error("HeadlessExperimental.beginFrame: Chrome drew no picture of the frame");
  }
  co_return std::move(data->get_ref<std::string&>());
}

// Steps the page to frame `index` and captures it, in one step under frame control.
asio::awaitable<std::string> capture_frame(render::RenderingSession& session, std::uint32_t index) {
  auto seek = render::evaluate(session, seek_under_frame_control(index));
  Json done = co_await std::move(seek);
  const auto give_up = std::chrono::steady_clock::now() + kSeekLimit;
  while (done != Json(true)) {
    if (std::chrono::steady_clock::now() >= give_up) {
      throw Error("the page's morvaneSeek didn't finish within " +
                  std::to_string(kSeekLimit.count()) + " s");
    }
    auto step = draw_frame(session, false);
    co_await std::move(step);
    auto check = render::evaluate(session, std::string(kSeekDoneScript));
    done = co_await std::move(check);
  }
  auto draw = draw_frame(session, true);
  co_return co_await std::move(draw);
}

// Steps the page to frame `index` and captures it where the engine has no frame control (a full
// browser instead of the headless shell): the seek script waits for the page's next animation
// frame, then a screenshot of the video's rectangle is taken.
asio::awaitable<std::string> capture_frame_by_screenshot(render::RenderingSession& session,
                                                         std::uint32_t index, std::uint32_t width,
                                                         std::uint32_t height) {
  auto seek = render::evaluate(session, video_seek_script(index));
  co_await std::move(seek);
  Json clip = Json::object();
  clip["x"] = 0;
  clip["y"] = 0;
  clip["width"] = width;
  clip["height"] = height;
  clip["scale"] = 1;
  Json params = Json::object();
  params["format"] = "png";
  params["clip"] = std::move(clip);
  auto capture = render::capture_screenshot(session, std::move(params));
  co_return co_await std::move(capture);
}

// The export's browser: one whose page is under frame control where the engine offers it (the
// headless shell does), else a plain one. `one_step` says which.
asio::awaitable<render::RenderingSession> launch_video_browser(bool& one_step) {
  auto launch = render::launch_renderer_with_frame_control();
  render::RenderingSession session = co_await std::move(launch);
  bool controlled = false;
  try {
    auto probe = draw_frame(session, false);
    co_await std::move(probe);
    controlled = true;
  } catch (const Error&) {
    // The engine doesn't draw frames on request.
  }
  one_step = controlled;
  if (controlled) co_return session;
  auto end = render_jobs::end_job_session(session);
  co_await std::move(end);
  auto plain = render::launch_renderer();
  co_return co_await std::move(plain);
}

// After a load: one frame lays the page out, so that the fonts it uses start loading, then they
// are awaited (the load's own wait for fonts saw a page that had not been laid out yet).
asio::awaitable<void> settle_fonts(render::RenderingSession& session) {
  auto layout = draw_frame(session, false);
  co_await std::move(layout);
  auto fonts = render::evaluate(session, "document.fonts.ready.then(() => true)");
  co_await std::move(fonts);
  auto install = render::evaluate(session, std::string(kInstallSeek));
  co_await std::move(install);
}

// Loads the video's page afresh at its own size in a browser (and settles its fonts
// under frame control).
asio::awaitable<void> reopen_at_size(render::RenderingSession& session, bool one_step, std::string url,
                                     std::uint32_t width, std::uint32_t height) {
  auto reopen = render::open_page(session, url, width, height, 1.0);
  co_await std::move(reopen);
  if (one_step) {
    auto settle = settle_fonts(session);
    co_await std::move(settle);
  }
}

// Hands a frame to the encoder: false when the encoder has stopped. Waiting for room happens on
// the blocking pool, never on a run-time worker.
asio::awaitable<bool> hand_over(std::shared_ptr<FrameChannel> channel, std::string frame) {
  auto refused = channel->try_send(std::move(frame));
  if (!refused) co_return true;
  if (channel->receiver_closed()) co_return false;
  auto wait = core::run_blocking([channel, frame = std::move(*refused)]() mutable {
    return !channel->send(std::move(frame)).has_value();
  });
  co_return co_await std::move(wait);
}

// Hands frame `i` of `count` to the encoder and reports it; false once the encoder has stopped
// (its outcome then decides).
asio::awaitable<bool> deliver(std::shared_ptr<FrameChannel> channel, std::string frame, std::uint32_t i,
                              std::uint32_t count, const FrameProgress& progress) {
  auto send = hand_over(std::move(channel), std::move(frame));
  if (!(co_await std::move(send))) co_return false;
  if (progress) progress(i, count);
  co_return true;
}

// How the page is stepped from frame to frame.
enum class Stepping {
  screenshot,  // no frame control: a seek that waits for the page's next frame, then a screenshot
  two_step,    // under frame control: a seek, then the frame that draws and captures it
  driven,      // under frame control, the seek run by the page itself between frames
};

// The encoder's outcome to wait for, and whether the encoder stopped taking frames early.
struct Captured {
  std::shared_ptr<std::future<void>> encoded;
  bool encoder_stopped = false;
};

// Captures every frame into a new encoder writing `path`; gives the encoder's outcome to wait for
// once the session has ended. A failed browser call ends the encoder before it goes on.
asio::awaitable<Captured> capture_frames(render::RenderingSession& session, Stepping stepping,
                                         fs::path path, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t count, const FrameProgress& progress) {
  std::optional<Encoder> encoder;
  std::exception_ptr failure;
  bool stopped = false;
  try {
    encoder = start_encoder(path, width, height);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string frame;
      if (stepping == Stepping::driven) {
        auto capture = draw_frame(session, true);
        frame = co_await std::move(capture);
      } else if (stepping == Stepping::two_step) {
        auto capture = capture_frame(session, i);
        frame = co_await std::move(capture);
      } else {
        auto capture = capture_frame_by_screenshot(session, i, width, height);
        frame = co_await std::move(capture);
      }
      auto send = deliver(encoder->channel, std::move(frame), i, count, progress);
      if (!(co_await std::move(send))) {
        stopped = true;
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (encoder) encoder->channel->close_sender();
  std::shared_ptr<std::future<void>> encoded;
  if (encoder) encoded = std::make_shared<std::future<void>>(std::move(encoder->done));
  if (failure) {
    // The encoder has ended before the failure goes on (its own outcome no longer counts): the
    // export's hidden file is removed once the export has failed, and an encoder still opening it
    // by its name then would make it anew, for no one to remove.
    if (encoded) {
      auto wait = core::run_blocking([encoded] { encoded->wait(); });
      co_await std::move(wait);
    }
    std::rethrow_exception(failure);
  }
  co_return Captured{std::move(encoded), stopped};
}

// Whether the page's driver stepped every one of `count` frames as the two-step seek would have:
// armed throughout, each frame drawn once, no fault.
bool driven_as_asked(const Json& report, std::uint32_t count) {
  if (!report.is_object() || json::member(report, "armed") == nullptr ||
      *json::member(report, "armed") != Json(true)) {
    return false;
  }
  const Json* drawn = json::member(report, "drawn");
  const Json* fault = json::member(report, "fault");
  return drawn != nullptr && drawn->is_number_unsigned() && drawn->get<std::uint64_t>() == count &&
         fault != nullptr && fault->is_string() && fault->get_ref<const std::string&>().empty();
}

// Captures every frame; gives the encoder's outcome to wait for once the session has ended.
asio::awaitable<std::shared_ptr<std::future<void>>> capture_in(render::RenderingSession& session,
                                                               bool one_step, std::string url,
                                                               fs::path path,
                                                               FrameProgress progress) {
  auto read = page_value(session, std::string(page_script("export/video-declaration.js")));
  Json declaration = co_await std::move(read);
  const bool is_video = declaration.is_object() && declaration.contains("type") &&
                        declaration["type"] == Json("video");
  const double duration = declaration.is_object() && declaration.contains("duration") &&
                                  declaration["duration"].is_number()
                              ? declaration["duration"].get<double>()
                              : 0.0;
  if (!is_video || !(duration > 0)) throw Error(std::string(kNotAVideo));
  std::uint32_t width = 1920, height = 1080;
  if (declaration.contains("size") && declaration["size"].is_string()) {
    const std::string text = declaration["size"].get<std::string>();
    if (auto size = parse_video_size(text)) {
      width = size->first & ~1u;
      height = size->second & ~1u;
      // Both sides are made even for the encoder, so a side of 1 pixel (or 0) leaves nothing.
      if (width == 0 || height == 0) {
        throw Error("this video is too small to make: its morvane:size \"" + text +
                    "\" needs to be at least 2x2 pixels");
      }
    }
  }
  const std::uint32_t count = video_frame_count(duration);
  // A fresh load at the video's own size, with the driver in it under frame control.
  std::string driver;
  if (one_step) {
    auto add = render::add_script_on_new_document(session, std::string(kDriver));
    driver = co_await std::move(add);
  }
  auto reopen = reopen_at_size(session, one_step, url, width, height);
  co_await std::move(reopen);

  Stepping stepping = one_step ? Stepping::two_step : Stepping::screenshot;
  if (one_step) {
    auto arm = page_value(session, arm_driver(count));
    Json armed = co_await std::move(arm);
    if (armed == Json(true)) stepping = Stepping::driven;
  }
  auto run = capture_frames(session, stepping, path, width, height, count, progress);
  Captured captured = co_await std::move(run);
  if (stepping != Stepping::driven || captured.encoder_stopped) co_return captured.encoded;

  auto ask = page_value(session, std::string(kDriverReport));
  Json report = co_await std::move(ask);
  if (driven_as_asked(report, count)) co_return captured.encoded;
  // The page stepped itself differently than the two-step seek would have (it defined
  // morvaneSeek late, skipped or doubled a frame, or a seek came too late or failed): the whole
  // video is made again from a fresh load, seeking before every frame. The first encoder has
  // finished its file before the second one replaces it.
  auto first = captured.encoded;
  auto wait = core::run_blocking([first] { first->wait(); });
  co_await std::move(wait);
  Json without = Json::object();
  without["identifier"] = driver;
  auto remove = render::cdp_call(session, "Page.removeScriptToEvaluateOnNewDocument", std::move(without));
  co_await std::move(remove);
  auto again = reopen_at_size(session, one_step, url, width, height);
  co_await std::move(again);
  auto redo = capture_frames(session, Stepping::two_step, path, width, height, count, progress);
  Captured redone = co_await std::move(redo);
  co_return redone.encoded;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_video_size(std::string_view text) {
  auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = size_number(text.substr(0, x));
  auto h = size_number(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::make_pair(*w, *h);
}

std::uint32_t video_frame_count(double seconds) {
  const double n = std::ceil(seconds * kVideoFrameRate);
  if (!(n > 0)) return 0;
  if (n >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(n);
}

std::string video_seek_script(std::uint32_t index) {
  const double t = static_cast<double>(index) / kVideoFrameRate;
  const double ms = t * 1000;
  return "(async () => { for (const a of document.getAnimations()) { a.pause(); a.currentTime = " +
         plain_number(ms) +
         "; } if (typeof window.morvaneSeek === 'function') await window.morvaneSeek(" +
         plain_number(t) +
         "); await new Promise((resolve) => requestAnimationFrame(() => resolve())); return true; "
         "})()";
}

asio::awaitable<void> export_video_frames(std::string url, fs::path path, FrameProgress progress) {
  bool one_step = false;
  auto launch = launch_video_browser(one_step);
  render::RenderingSession session = co_await std::move(launch);
  std::exception_ptr failure;
  std::shared_ptr<std::future<void>> encoded;
  try {
    // Opened through the job's page check, so a page that is missing or refused fails here.
    // This load only gives the declaration (the frames come from the load at the video's size),
    // so it doesn't wait for the page to settle.
    auto open = render_jobs::open_job_page_in(session, url, 1920, 1080, 1.0, false);
    co_await std::move(open);
    auto run = capture_in(session, one_step, url, path, std::move(progress));
    encoded = co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // In this order: the sender is closed (above), the browser ended, then the encoder awaited.
  auto end = render_jobs::end_job_session(session);
  co_await std::move(end);
  if (failure) std::rethrow_exception(failure);
  auto wait = core::run_blocking([encoded] {
    try {
      encoded->get();
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw Error("the video encoder failed", {e.what()});
    }
  });
  co_await std::move(wait);
}

}  // namespace morvane::exporting
