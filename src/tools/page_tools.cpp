// The tools that look at a rendered page: `screenshot` (a JPEG of the viewport, the whole page or
// one element, with a caption), `inspect` (the agent's script run in the page, its value back) and
// `check` (the design check: the page checker and the machine-made look detector, as text).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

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
// The most Base64 text a screenshot's image may take in the answer: well within the line the
// agent's client reads, beside the answer's other items.
constexpr std::size_t kMaxImageBase64Bytes = std::size_t{4} << 20;

// The size of the Base64 text of `bytes` bytes.
std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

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
  //
  // The sizes are measured with the encoder the page helpers took before the page's scripts ran,
  // so a page that replaced TextEncoder still gets its own error back; without the helpers, with
  // the page's, and when that fails too the error or value goes on unmeasured.
  const std::string limit = std::to_string(kMaxToolTextBytes);
  const std::string utf8_length =
      "((t) => { try { const h = window." + std::string(render::kPageHelpersName) +
      "; if (h && typeof h.utf8Length === 'function') return h.utf8Length(t); } catch (_) {}"
      " try { return new TextEncoder().encode(t).length; } catch (_) { return 0; } })";
  return "(async () => { let v; try { v = await (async () => { " + std::string(script) +
         " \n})(); } catch (e) { let t = null; try { if (e instanceof Error) t = String(e.stack || e).split('\\n', 1)[0]; }"
         " catch (_) {} if (t !== null && t.length > 262144) { const n = " + utf8_length + "(t);"
         " if (n > " + limit + ") throw new Error('\\u0001morvane-cut:' + n + ':' + t.slice(0, 4096)); } throw e; }"
         " let n = 0; try { const s = JSON.stringify(v, null, 2); if (typeof s === 'string' && s.length > 262144)"
         " n = " + utf8_length + "(s); } catch (_) {}"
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

// How long the dialogs the page answered itself are asked for once the tool's work is done.
constexpr auto kDialogReadLimit = std::chrono::seconds(5);

// "3,000".
std::string counted(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The address without its fragment.
std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// One note per kind of dialog the call's page opened: the dialog and its text, or how many there
// were with the first one's text.
Json dialog_notes(const std::vector<render::PageDialog>& dialogs) {
  std::vector<render::PageDialog> kinds;
  for (const render::PageDialog& d : dialogs) {
    auto same = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.type == d.type; });
    if (same == kinds.end()) kinds.push_back(d);
    else same->count += d.count;
  }
  Json items = Json::array();
  for (const render::PageDialog& d : kinds) {
    std::string message = std::string(text::utf8_prefix(d.message, kMaxDialogTextBytes));
    if (message.size() < d.message.size()) message += "\u2026";
    const bool leave = d.type == "beforeunload";
    const char* article = d.type == "alert" ? "an " : "a ";
    std::string note;
    if (d.count == 1) {
      note = std::string("The page opened ") + article + d.type + " dialog and Morvane " +
             (leave ? "left the page" : d.type == "alert" ? "dismissed it" : "dismissed it (as Cancel)") + ": ";
    } else {
      note = "The page opened " + counted(d.count) + " " + d.type + " dialogs and Morvane " +
             (leave ? "left the page each time" : d.type == "alert" ? "dismissed each" : "dismissed each (as Cancel)") +
             "; the first: ";
    }
    items.push_back(text_item(note + json::compact(Json(message))));
  }
  return items;
}

// The dialogs the call's own page opened during the call, after the tool's own items: those the
// page helpers answered in the page (alert, confirm, prompt), and those Chrome reported and
// Morvane dismissed (a leave-page question of this page; a dialog the helpers didn't reach).
// A headless page would wait for an answer for good, so none is left open.
Task<Json> with_dismissed_dialogs(Json items, ToolContext& ctx, std::string url) {
  if (!ctx.browser.live()) co_return items;
  std::vector<render::PageDialog> dialogs;
  std::optional<Json> answered;
  try {
    const std::string take = "(() => { const h = window." + std::string(render::kPageHelpersName) +
                             "; return h && typeof h.takeDialogs === 'function' ? h.takeDialogs() : []; })()";
    auto reading = render::evaluate_outcome(ctx.browser, take, kDialogReadLimit);
    render::ScriptOutcome out = co_await std::move(reading);
    if (!out.error) answered = std::move(out.value);
  } catch (const Error&) {
    // A page too busy to answer: the tool's own answer stands, without the notes.
  }
  if (answered && answered->is_array()) {
    for (const Json& entry : *answered) {
      render::PageDialog d;
      d.type = json::text_member(entry, "type").value_or("");
      d.message = json::text_member(entry, "first").value_or("");
      const Json* count = json::member(entry, "count");
      d.count = count != nullptr && count->is_number_unsigned() ? count->get<std::size_t>() : 1;
      if (d.type == "alert" || d.type == "confirm" || d.type == "prompt") dialogs.push_back(std::move(d));
    }
  }
  for (render::PageDialog& d : render::take_dismissed_dialogs(ctx.browser)) {
    // The leave-page question of the page before, asked as this call navigated away from it.
    if (d.type == "beforeunload" && without_fragment(d.url) != without_fragment(url)) continue;
    dialogs.push_back(std::move(d));
  }
  for (Json& note : dialog_notes(dialogs)) items.push_back(std::move(note));
  co_return items;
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
    const double w = number_or(r, "w", 1);
    const double h = number_or(r, "h", 1);
    // Chrome refuses a capture without area in its own terse words.
    if (!(w >= 0.5 && h >= 0.5)) {
      throw Error(*selector + " has no area to capture: it is " + std::to_string(std::llround(w)) + "\xc3\x97" +
                  std::to_string(std::llround(h)) + " CSS px");
    }
    box = capture_box(number_or(r, "x", 0), number_or(r, "y", 0), w, h);
  } else if (full_page) {
    auto measuring = render::measure_page(*session, kMaxFullPageHeight);
    render::PageSize size = co_await std::move(measuring);
    box = capture_box(0, 0, size.width, size.height);
  }
  if (box) label = size_label(*box);

  std::string jpeg;
  try {
    auto capturing = render::capture_screenshot(*session, capture_params(box));
    jpeg = co_await std::move(capturing);
    // A picture whose Base64 is over the budget (a large viewport of fine grain or noise) is
    // taken again smaller, until it fits.
    double shown = 1.0;
    for (int attempt = 0; attempt < 4 && base64_size(jpeg.size()) > kMaxImageBase64Bytes; ++attempt) {
      const double factor = std::sqrt(static_cast<double>(kMaxImageBase64Bytes) /
                                      static_cast<double>(base64_size(jpeg.size()))) * 0.9;
      if (!box) {
        // The viewport as a clip of itself, where the page stands scrolled.
        auto scrolling = render::evaluate(*session, "[scrollX, scrollY]");
        Json at = co_await std::move(scrolling);
        box = CaptureBox{at.is_array() && at.size() == 2 && at[0].is_number() ? at[0].get<double>() : 0,
                         at.is_array() && at.size() == 2 && at[1].is_number() ? at[1].get<double>() : 0,
                         static_cast<double>(page.width), static_cast<double>(page.height), 1.0};
      }
      box->scale *= factor;
      shown *= factor;
      Json params = capture_params(box);
      if (label == "viewport") params["captureBeyondViewport"] = false;
      auto again = render::capture_screenshot(*session, std::move(params));
      jpeg = co_await std::move(again);
    }
    if (shown < 1.0) {
      label += ", shown at " + std::to_string(std::max<long long>(1, std::llround(shown * 100))) +
               "% of its size to keep the image within " + in_mebibytes(kMaxImageBase64Bytes);
    }
  } catch (const Error& e) {
    throw Error::wrap("Chrome couldn't take the screenshot", e);
  }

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
        std::string url = page_url(ctx, page.page);
        auto taking = screenshot(ctx, std::move(page), full_page, std::move(selector));
        Json items = co_await std::move(taking);
        co_return co_await with_dismissed_dialogs(std::move(items), ctx, std::move(url));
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
        std::string url = page_url(ctx, page.page);
        auto running = inspect(ctx, std::move(page), std::move(script));
        Json value = co_await std::move(running);
        co_return co_await with_dismissed_dialogs(one_text(inspect_result_text(value)), ctx, std::move(url));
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
        PageArgs page = page_args(args);
        std::string url = page_url(ctx, page.page);
        auto checking = check(ctx, std::move(page));
        std::string text = co_await std::move(checking);
        co_return co_await with_dismissed_dialogs(one_text(std::move(text)), ctx, std::move(url));
      });
}

}  // namespace morvane::tools
