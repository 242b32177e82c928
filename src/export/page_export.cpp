// The page formats: PDF, PNG and JPEG, SVG, standalone HTML and PowerPoint. Each opens its own
// page session through the job runner, works in the page over the DevTools channel and ends the
// session before it returns or throws.
#include <algorithm>
#include <exception>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/partial_file.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "export/export.hpp"
#include "export/page_script.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"
#include "render_jobs/page_session.hpp"

namespace morvane::exporting {

namespace {

constexpr std::uint32_t kPageHeight = 900;
constexpr double kMaxImageHeight = 16000;

double number_or(const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }

asio::awaitable<void> write_output(fs::path path, std::string bytes) {
  auto write = core::run_blocking(
      [path = std::move(path), bytes = std::move(bytes)] { files::write_output_file(path, bytes); });
  co_await std::move(write);
}

// Prepares a deck for printing with one sheet per slide: a forced break after the last slide
// would open one more, empty sheet (the browser breaks even when only an empty or hidden element
// follows); the body's default margin pushes every slide past the end of a sheet its own size,
// leaving a sliver on an otherwise empty sheet; the same happens when the top margin of a slide's
// first heading collapses through a plain block slide and moves the slide down, so such slides lay
// out their own margins (flow-root; flex and grid slides already do); the slide counter the
// deck shows on screen has no place on paper; and the starter kit's stage fits each slide to the
// window with an inline scale, which the copies of the stage that projects made before its print
// style undid it would carry onto the sheet: every slide of a stage prints at its own size.
constexpr std::string_view kDeckSheets = R"((() => {
  const forced = new Set(["page", "always", "left", "right", "recto", "verso"]);
  let last = null;
  for (const el of document.body ? document.body.querySelectorAll("*") : []) {
    const cs = getComputedStyle(el);
    if (!forced.has(cs.breakAfter) && !forced.has(cs.pageBreakAfter)) continue;
    last = el;
    if (cs.display === "block") el.setAttribute("data-morvane-sheet", "");
  }
  if (last) last.setAttribute("data-morvane-last-sheet", "");
  const style = document.createElement("style");
  style.textContent = "@media print{html,body{margin:0!important;padding:0!important}" +
    "[data-morvane-sheet]{display:flow-root!important}" +
    "[data-morvane-last-sheet]{break-after:auto!important;page-break-after:auto!important}" +
    ".deck-count{display:none!important}deck-stage>.slide{transform:none!important}}";
  document.head.appendChild(style);
  return true;
})())";

// The page's height in whole CSS pixels, rounded up: scrollHeight is rounded to the nearest
// pixel, so a page 1504.16 pixels tall reads 1504 and a sheet that tall would push the last
// fraction of a pixel (a footer's bottom edge) onto a second sheet. The root box's own fractional
// height, margins included, is taken when it is the larger.
constexpr std::string_view kContentHeight = R"((() => {
  const root = document.documentElement;
  const cs = getComputedStyle(root);
  const box = root.getBoundingClientRect().height + parseFloat(cs.marginTop) + parseFloat(cs.marginBottom);
  return Math.ceil(Math.max(root.scrollHeight, box || 0));
})())";

asio::awaitable<void> pdf_in(render::RenderingSession& session, fs::path path) {
  auto deck_test = page_value(
      session, "document.querySelector('meta[name=\"morvane:type\"]')?.getAttribute('content') === 'deck'");
  const bool deck = (co_await std::move(deck_test)) == Json(true);
  Json params = Json::object();
  if (deck) {
    auto sheets = page_value(session, std::string(kDeckSheets));
    co_await std::move(sheets);
    params["printBackground"] = true;
    params["preferCSSPageSize"] = true;
  } else {
    auto measure = page_value(session, std::string(kContentHeight));
    const double h = number_or(co_await std::move(measure), 900);
    params["printBackground"] = true;
    params["paperWidth"] = 15.0;  // the 1440-pixel viewport at 96 CSS pixels per inch
    params["paperHeight"] = std::min(h / 96.0, 200.0);
    params["marginTop"] = 0;
    params["marginBottom"] = 0;
    params["marginLeft"] = 0;
    params["marginRight"] = 0;
  }
  auto print = render::print_to_pdf(session, std::move(params));
  std::string pdf = co_await std::move(print);
  auto write = write_output(std::move(path), std::move(pdf));
  co_await std::move(write);
}

asio::awaitable<void> image_in(render::RenderingSession& session, fs::path path, std::string format,
                               std::optional<std::string> selector) {
  std::string script =
      selector ? "(() => { const el = document.querySelector(" + json_literal(*selector) +
                     "); if (!el) return null; const r = el.getBoundingClientRect(); "
                     "return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()"
               : "[0, 0, document.documentElement.scrollWidth, document.documentElement.scrollHeight]";
  auto measure = page_value(session, std::move(script));
  Json box = co_await std::move(measure);
  if (!box.is_array()) throw Error("the element to export wasn't found on the page");
  auto at = [&](std::size_t i) { return i < box.size() ? number_or(box[i], 0) : 0.0; };
  Json clip = Json::object();
  clip["x"] = at(0);
  clip["y"] = at(1);
  clip["width"] = std::max(at(2), 1.0);
  clip["height"] = std::min(std::max(at(3), 1.0), kMaxImageHeight);
  clip["scale"] = 1;
  Json params = Json::object();
  params["format"] = format;
  params["captureBeyondViewport"] = true;
  params["clip"] = std::move(clip);
  if (format == "jpeg") params["quality"] = 90;
  auto capture = render::capture_screenshot(session, std::move(params));
  std::string picture = co_await std::move(capture);
  auto write = write_output(std::move(path), std::move(picture));
  co_await std::move(write);
}

asio::awaitable<void> full_page_in(render::RenderingSession& session, fs::path path) {
  auto metrics_call = render::cdp_call(session, "Page.getLayoutMetrics", Json::object());
  Json metrics = co_await std::move(metrics_call);
  Json size = metrics.is_object() && metrics.contains("cssContentSize") ? metrics["cssContentSize"]
                                                                         : Json::object();
  const double width = size.is_object() && size.contains("width") ? number_or(size["width"], 1440) : 1440;
  const double height = size.is_object() && size.contains("height") ? number_or(size["height"], 900) : 900;
  Json clip = Json::object();
  clip["x"] = 0;
  clip["y"] = 0;
  clip["width"] = width;
  clip["height"] = std::min(height, kMaxImageHeight);
  clip["scale"] = 1;
  Json params = Json::object();
  params["format"] = "png";
  params["captureBeyondViewport"] = true;
  params["clip"] = std::move(clip);
  auto capture = render::capture_screenshot(session, std::move(params));
  std::string picture = co_await std::move(capture);
  auto write = write_output(std::move(path), std::move(picture));
  co_await std::move(write);
}

asio::awaitable<void> svg_in(render::RenderingSession& session, fs::path path,
                             std::optional<std::string> selector) {
  Json value;
  try {
    auto load = run_library(session, "export/dom-to-svg.js");
    co_await std::move(load);
    auto convert = page_value(session, call_script("export/svg-convert.js",
                                                   selector ? json_literal(*selector) : "null"));
    value = co_await std::move(convert);
  } catch (const Error& e) {
    if (is_connection_error(e)) throw;
    value = nullptr;
  }
  if (value.is_object() && value.contains("empty")) {
    throw Error("couldn't convert the page to SVG", {"it draws nothing (its drawn area has no width or no height)"});
  }
  if (!value.is_string()) throw Error("couldn't convert the page to SVG");
  // The serialiser writes the page's characters as they are, XML allows or not.
  auto write = write_output(std::move(path), xml_text(value.get_ref<const std::string&>()));
  co_await std::move(write);
}

asio::awaitable<void> html_in(render::RenderingSession& session, fs::path path) {
  auto build = page_value(session, std::string(page_script("export/standalone-html.js")));
  Json value = co_await std::move(build);
  if (!value.is_string()) throw Error("couldn't build the standalone file");
  auto write = write_output(std::move(path), value.get<std::string>());
  co_await std::move(write);
}

asio::awaitable<void> pptx_in(render::RenderingSession& session, fs::path path) {
  auto measure = page_value(session, std::string(page_script("export/pptx-measure.js")));
  Json regions = co_await std::move(measure);
  if (!regions.is_array()) throw Error("nothing to export");
  auto hide = page_value(session, std::string(page_script("export/pptx-hide-text.js")));
  co_await std::move(hide);
  Json pictures = Json::array();
  for (const auto& region : regions) {
    auto field = [&](const char* key) {
      return region.is_object() && region.contains(key) ? number_or(region[key], 0) : 0.0;
    };
    Json clip = Json::object();
    clip["x"] = field("x");
    clip["y"] = field("y");
    clip["width"] = field("w");
    clip["height"] = field("h");
    clip["scale"] = 1;
    Json params = Json::object();
    params["format"] = "png";
    params["captureBeyondViewport"] = true;
    params["clip"] = std::move(clip);
    auto capture = render::capture_screenshot(session, std::move(params));
    std::string picture = co_await std::move(capture);
    pictures.push_back(text::base64_encode(picture));
  }
  // The texts go into the slides' XML as they are: only characters XML allows travel.
  make_xml_text(regions);
  Json input = Json::object();
  input["regions"] = std::move(regions);
  input["pictures"] = std::move(pictures);
  Json value;
  try {
    auto load = run_library(session, "export/pptxgen.bundle.js");
    co_await std::move(load);
    auto write_deck = page_value(session, call_script("export/pptx-write.js", input.dump()));
    value = co_await std::move(write_deck);
  } catch (const Error& e) {
    if (is_connection_error(e)) throw;
    value = nullptr;
  }
  if (!value.is_string()) throw Error("couldn't build the PowerPoint file");
  std::string deck = text::base64_decode(value.get<std::string>());
  auto write = write_output(std::move(path), std::move(deck));
  co_await std::move(write);
}

// Opens the page, runs one of the operations above, ends the session on every way out.
enum class Op { pdf, image, full_page, svg, html, pptx };

asio::awaitable<void> in_session(Op op, std::string url, fs::path path, std::uint32_t width,
                                 double scale, LeftOut* left_out, std::string format = {},
                                 std::optional<std::string> selector = {}) {
  auto open = render_jobs::open_job_page(url, width, kPageHeight, scale);
  render::RenderingSession session = co_await std::move(open);
  if (left_out) *left_out = render::left_out_resources(session);
  std::exception_ptr failure;
  try {
    switch (op) {
      case Op::pdf: {
        auto run = pdf_in(session, path);
        co_await std::move(run);
        break;
      }
      case Op::image: {
        auto run = image_in(session, path, format, selector);
        co_await std::move(run);
        break;
      }
      case Op::full_page: {
        auto run = full_page_in(session, path);
        co_await std::move(run);
        break;
      }
      case Op::svg: {
        auto run = svg_in(session, path, selector);
        co_await std::move(run);
        break;
      }
      case Op::html: {
        auto run = html_in(session, path);
        co_await std::move(run);
        break;
      }
      case Op::pptx: {
        auto run = pptx_in(session, path);
        co_await std::move(run);
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  auto end = render_jobs::end_job_session(session);
  co_await std::move(end);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::string left_out_text(const LeftOut& left_out) {
  if (left_out.empty()) return {};
  std::string text = "left out what didn't arrive within 10 s: ";
  const std::size_t shown = std::min<std::size_t>(left_out.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += left_out[i];
  }
  if (left_out.size() > shown) text += " and " + std::to_string(left_out.size() - shown) + " more";
  return text;
}

asio::awaitable<void> export_pdf(std::string url, fs::path path, LeftOut* left_out) {
  auto run = in_session(Op::pdf, std::move(url), std::move(path), 1440, 1.0, left_out);
  co_await std::move(run);
}

asio::awaitable<void> export_image(std::string url, fs::path path, std::string format,
                                   std::optional<std::string> selector, LeftOut* left_out) {
  auto run = in_session(Op::image, std::move(url), std::move(path), 1440, 2.0, left_out, std::move(format),
                        std::move(selector));
  co_await std::move(run);
}

asio::awaitable<void> export_full_page_png(std::string url, fs::path path, LeftOut* left_out) {
  auto run = in_session(Op::full_page, std::move(url), std::move(path), 1440, 2.0, left_out);
  co_await std::move(run);
}

asio::awaitable<void> export_svg(std::string url, fs::path path, std::optional<std::string> selector,
                                 LeftOut* left_out) {
  auto run = in_session(Op::svg, std::move(url), std::move(path), 1440, 1.0, left_out, {}, std::move(selector));
  co_await std::move(run);
}

asio::awaitable<void> export_standalone_html(std::string url, fs::path path, LeftOut* left_out) {
  auto run = in_session(Op::html, std::move(url), std::move(path), 1440, 1.0, left_out);
  co_await std::move(run);
}

asio::awaitable<void> export_pptx(std::string url, fs::path path, LeftOut* left_out) {
  auto run = in_session(Op::pptx, std::move(url), std::move(path), 1280, 2.0, left_out);
  co_await std::move(run);
}

}  // namespace morvane::exporting
