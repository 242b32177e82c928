// The tools that look at a rendered page: `screenshot` (a JPEG of the viewport, the whole page or
// one element, with a caption), `inspect` (the agent's script run in the page, its value back) and
// `check` (the design check: the page checker and the machine-made look detector, as text).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "render/design_check.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"
#include "tools/args.hpp"
#include "tools/content.hpp"
#include "systems/voices.hpp"
#include "tools/page_opener.hpp"
#include "tools/page_tools.hpp"
#include "tools/schema.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

namespace morvane::tools {

namespace {

template <class T>
using Task = boost::asio::awaitable<T>;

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

// What the page puts before a thrown text it cut (see inspect_expression), after "Error: ": the
// text's size in bytes, a colon, then its beginning.
constexpr std::string_view kCutMark = "Error: \x01morvane-cut:";
// What the page throws instead of a value whose JSON is larger than a tool result may hold, after
// "Error: ": the JSON's size in bytes, and nothing after it.
constexpr std::string_view kBigMark = "Error: \x01morvane-big:";

std::string inspect_expression(std::string_view script) {
  // The script runs as the body of an async function. A thrown error whose text is longer than a
  // tool result may hold is cut in the page: the browser would send the whole text, twice over,
  // which takes it tens of seconds for some megabytes on a busy machine, for an answer that keeps
  // only its first kilobytes. Only its size and beginning cross (see restore_cut_error). A value
  // whose JSON (as the answer prints it, indented by two) is over the limit is measured in the
  // page in the same way and only its size crosses: the answer would refuse it anyway.
  const std::string limit = std::to_string(kMaxToolTextBytes);
  return "(async () => { let v; try { v = await (async () => { " + std::string(script) +
         " \n})(); } catch (e) { let t = null; try { if (e instanceof Error) t = String(e.stack || e).split('\\n', 1)[0]; }"
         " catch (_) {} if (t !== null && t.length > 262144) { const n = new TextEncoder().encode(t).length;"
         " if (n > " + limit + ") throw new Error('\\u0001morvane-cut:' + n + ':' + t.slice(0, 4096)); } throw e; }"
         " let n = 0; try { const s = JSON.stringify(v, null, 2); if (typeof s === 'string' && s.length > 262144)"
         " n = new TextEncoder().encode(s).length; } catch (_) {}"
         " if (n > " + limit + ") throw new Error('\\u0001morvane-big:' + n); return v; })()";
}

namespace {

// The refusal of a script's value whose JSON is `bytes` long.
Error oversized_result_error(std::uint64_t bytes) {
  return Error("the script's result is " + in_mebibytes(bytes) + " of JSON, more than the " +
               in_mebibytes(kMaxToolTextBytes) +
               " a tool result may hold; return only the values you need (a count, a slice, the "
               "fields that matter)");
}

// The digits of text[from, to) as a number; nothing when there are none, or others, or too many.
std::optional<std::uint64_t> size_digits(const std::string& text, std::size_t from, std::size_t to) {
  if (to <= from) return std::nullopt;
  std::uint64_t bytes = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9' || bytes > (std::uint64_t{1} << 40)) return std::nullopt;
    bytes = bytes * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return bytes;
}

}  // namespace

Error restore_cut_error(const Error& e) {
  const std::string text = error_text(e);
  if (const auto big = text.find(kBigMark); big != std::string::npos) {
    if (auto bytes = size_digits(text, big + kBigMark.size(), text.size())) return oversized_result_error(*bytes);
    return e;
  }
  const auto at = text.find(kCutMark);
  if (at == std::string::npos) return e;
  const std::size_t from = at + kCutMark.size();
  const std::size_t colon = text.find(':', from);
  if (colon == std::string::npos) return e;
  auto bytes = size_digits(text, from, colon);
  if (!bytes) return e;
  const std::string before = text.substr(0, at);
  return Error(oversized_error_text(before.size() + *bytes, before + text.substr(colon + 1)));
}

// The script's value as pretty-printed JSON, or an error naming its size and the limit.
std::string inspect_result_text(const Json& value) {
  std::string text = json::pretty(value);
  if (text.size() > kMaxToolTextBytes) throw oversized_result_error(text.size());
  return text;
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

namespace {

// The most of a dialog's text a tool result repeats.
constexpr std::size_t kMaxDialogTextBytes = 500;

// The dialogs the page opened during the call (each was dismissed: a headless page would wait
// for an answer for good), one text item each, after the tool's own items.
Json with_dismissed_dialogs(Json items, ToolContext& ctx) {
  if (!ctx.browser.live()) return items;
  for (const render::PageDialog& d : render::take_dismissed_dialogs(ctx.browser)) {
    std::string message = d.message;
    if (message.size() > kMaxDialogTextBytes) {
      std::size_t cut = kMaxDialogTextBytes;
      while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
      message = message.substr(0, cut) + "\u2026";
    }
    std::string answer = d.type == "beforeunload" ? "left the page"
                         : d.type == "alert"      ? "dismissed it"
                                                  : "dismissed it (as Cancel)";
    const char* article = d.type == "alert" ? "an " : "a ";
    items.push_back(text_item(std::string("The page opened ") + article + d.type +
                              " dialog and Morvane " + answer + ": " + json::compact(Json(message))));
  }
  return items;
}

// The page, viewport width and viewport height every page tool reads.
struct PageArgs {
  std::string page;
  std::uint32_t width = 1440;
  std::uint32_t height = 900;
};

PageArgs page_args(const Json& args) {
  return PageArgs{text_arg(args, "page", "index.html"), width_arg(args), height_arg(args)};
}

Task<Json> screenshot(ToolContext& ctx, PageArgs page, bool full_page,
                      std::optional<std::string> selector) {
  auto opening = open_tool_page(ctx, page.page, page.width, page.height);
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
    auto measuring = render::measure_page(*session, kMaxFullPageHeight);
    render::PageSize size = co_await std::move(measuring);
    box = capture_box(0, 0, size.width, size.height);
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

Task<Json> inspect(ToolContext& ctx, PageArgs page, std::string script) {
  auto opening = open_tool_page(ctx, page.page, page.width, page.height);
  render::RenderingSession* session = co_await std::move(opening);
  // A script that throws, or whose promise rejects, fails the call with the page's error text
  // instead of passing for a null result.
  auto running = render::evaluate(*session, inspect_expression(script));
  try {
    co_return co_await std::move(running);
  } catch (const Error& e) {
    throw restore_cut_error(e);
  }
}

Task<std::string> check(ToolContext& ctx, PageArgs page) {
  // The project's rules first: a project without a design system or voice simply has none, and
  // the writing rules apply either way.
  std::optional<Json> rules = systems::check_rules(ctx.dir);
  auto opening = open_tool_page(ctx, page.page, page.width, page.height);
  render::RenderingSession* session = co_await std::move(opening);
  Json options = Json::object();
  options["designSystem"] = rules ? std::move(*rules) : Json(nullptr);
  options["writing"] = systems::writing_rules();
  auto checking = render::run_design_check(*session, options);
  Json result = co_await std::move(checking);
  if (auto text = render::format_check_issues(page.page, result)) co_return std::move(*text);
  co_return page.page + ": no issues found at " + std::to_string(page.width) + "px.";
}

}  // namespace

void register_page_tools(ToolTable& table) {
  table.add(
      "screenshot",
      "Render a page of this project in a real browser and look at it. Use it after building or "
      "changing a design to check the result the way the user will see it: layout, spacing, type, "
      "color, alignment, anything cut off or colliding. Full page by default; pass a selector to "
      "zoom in on one element (an artboard, a chart, a table).",
      object_schema(
          {{"page", text()
                        .about("Project-relative HTML file, e.g. index.html; for a running app "
                               "(--url), a route like /checkout")
                        .fallback("index.html")},
           {"width",
            integer().about("Viewport width in CSS px (1440 desktop, 390 phone)").fallback(1440)},
           {"height", integer().fallback(900)},
           {"full_page", boolean().fallback(true)},
           {"selector", text().about("CSS selector to capture just that element")}}),
      [](ToolContext& ctx, const Json& args) -> Task<Json> {
        PageArgs page = page_args(args);
        bool full_page = true_unless_false_arg(args, "full_page");
        auto selector = optional_text_arg(args, "selector");
        auto taking = screenshot(ctx, std::move(page), full_page, std::move(selector));
        Json items = co_await std::move(taking);
        co_return with_dismissed_dialogs(std::move(items), ctx);
      });

  table.add(
      "inspect",
      "Run JavaScript in the rendered page and get JSON back, to measure what a screenshot can't "
      "show precisely: element boxes (getBoundingClientRect), computed styles, column edges, text "
      "overflow, which font actually rendered. The script is a function body; use `return` (await "
      "is allowed).",
      object_schema({{"page", text().fallback("index.html")},
                     {"script", text()},
                     {"width", integer().fallback(1440)},
                     {"height", integer().fallback(900)}},
                    {"script"}),
      [](ToolContext& ctx, const Json& args) -> Task<Json> {
        PageArgs page = page_args(args);
        std::string script = text_arg(args, "script", "return null");
        auto running = inspect(ctx, std::move(page), std::move(script));
        Json value = co_await std::move(running);
        co_return with_dismissed_dialogs(one_text(inspect_result_text(value)), ctx);
      });

  table.add(
      "check",
      "Run Morvane's design QA on a page: sideways overflow, text cut off by its box or artboard, "
      "colliding text, broken images, fonts that didn't load, low contrast, small tap targets, "
      "script errors and design system adherence. Returns a list of issues with selectors. Run it "
      "before you finish, fix what it finds, and run it again.",
      object_schema({{"page", text().fallback("index.html")},
                     {"width", integer().fallback(1440)},
                     {"height", integer().fallback(900)}}),
      [](ToolContext& ctx, const Json& args) -> Task<Json> {
        auto checking = check(ctx, page_args(args));
        std::string text = co_await std::move(checking);
        co_return with_dismissed_dialogs(one_text(std::move(text)), ctx);
      });
}

}  // namespace morvane::tools
