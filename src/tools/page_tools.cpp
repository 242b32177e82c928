// The tools that look at a rendered page: `screenshot` (a JPEG of the viewport, the whole page or
// one element, with a caption) and `inspect` (the agent's script run in the page, its value back).
#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "tools/page_opener.hpp"
#include "tools/tool_context.hpp"
#include "render/rendering_session.hpp"
#include "tools/bodies.hpp"
#include "tools/dispatch.hpp"
#include "tools/page_tools.hpp"

namespace morvane::tools {

namespace {

constexpr int kJpegQuality = 82;
constexpr double kMaxImageWidth = 1600;
constexpr double kMaxImageHeight = 2560;
constexpr double kMaxFullPageHeight = 7000;

double number_or(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

}  // namespace

std::string element_box_script(std::string_view selector) {
  return "(() => { const e = document.querySelector(" + json::compact(Json(std::string(selector))) +
         "); if (!e) return null; e.scrollIntoView({block:'center'}); const r = "
         "e.getBoundingClientRect(); return {x: r.x + scrollX, y: r.y + scrollY, w: r.width, h: "
         "r.height}; })()";
}

std::string inspect_expression(std::string_view script) {
  return "(async () => { " + std::string(script) + " \n})()";
}

CaptureBox capture_box(double x, double y, double w, double h) {
  CaptureBox box{x, y, w, h, 1.0};
  box.scale = std::min({1.0, kMaxImageWidth / std::max(w, 1.0), kMaxImageHeight / std::max(h, 1.0)});
  return box;
}

std::string size_label(const CaptureBox& box) {
  return std::to_string(std::llround(box.width)) + "\xc3\x97" +
         std::to_string(std::llround(box.height)) + " CSS px";
}

Json capture_params(const std::optional<CaptureBox>& box) {
  Json params = Json::object();
  params["format"] = "jpeg";
  params["quality"] = kJpegQuality;
  if (box) {
    params["captureBeyondViewport"] = true;
    Json clip = Json::object();
    clip["x"] = box->x;
    clip["y"] = box->y;
    clip["width"] = box->width;
    clip["height"] = box->height;
    clip["scale"] = box->scale;
    params["clip"] = std::move(clip);
  }
  return params;
}

Task<Json> screenshot(tools::ToolContext& ctx, PageArgs page, bool full_page,
                      std::optional<std::string> selector) {
  auto opening = tools::open_tool_page(ctx, page.page, page.width, page.height);
  render::RenderingSession* session = co_await std::move(opening);

  std::optional<CaptureBox> box;
  std::string label = "viewport";
  if (selector) {
    auto measuring = render::evaluate(*session, element_box_script(*selector));
    Json r = co_await std::move(measuring);
    if (r.is_null()) throw Error("no element matches " + *selector);
    box = capture_box(number_or(r, "x", 0), number_or(r, "y", 0), number_or(r, "w", 1),
                      number_or(r, "h", 1));
  } else if (full_page) {
    auto metrics_call = render::cdp_call(*session, "Page.getLayoutMetrics", Json::object());
    Json metrics = co_await std::move(metrics_call);
    Json size = metrics.is_object() ? metrics.value("cssContentSize", Json()) : Json();
    double w = number_or(size, "width", 1440);
    double h = std::min(number_or(size, "height", 900), kMaxFullPageHeight);
    box = capture_box(0, 0, w, h);
  }
  if (box) label = size_label(*box);

  auto capturing = render::capture_screenshot(*session, capture_params(box));
  std::string jpeg = co_await std::move(capturing);

  Json items = Json::array();
  items.push_back(image_item(text::base64_encode(jpeg)));
  items.push_back(text_item(page.page + " at " + std::to_string(page.width) + "px wide (" + label +
                            ")"));
  co_return items;
}

Task<Json> inspect(tools::ToolContext& ctx, PageArgs page, std::string script) {
  auto opening = tools::open_tool_page(ctx, page.page, page.width, page.height);
  render::RenderingSession* session = co_await std::move(opening);
  // A script that throws, or whose promise rejects, fails the call with the page's error text
  // instead of passing for a null result.
  auto running = render::evaluate(*session, inspect_expression(script));
  co_return co_await std::move(running);
}

}  // namespace morvane::tools
