/*
 * Runs the tool that a name selects and gives its answer as a list of content items. `call_tool`
 * compares the name with a fixed chain of tool names; the matching branch reads its arguments,
 * awaits the tool's body and wraps what comes back, as plain text or as a JSON value printed into
 * text. The screenshot body is the exception: its result is returned unwrapped. Errors aren't
 * caught on the way, so they reach whoever awaits the call. What the bodies share travels in the
 * `ToolContext` passed to them.
 */
#include "tools/dispatch.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "tools/args.hpp"
#include "tools/bodies.hpp"

namespace morvane::tools {

// Takes the text by value and moves it in, so a caller that hands over a temporary pays for no
// copy of a long text.
Json text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

// The data must already be Base64 and must come from a JPEG: the type is fixed here and nothing
// looks at the bytes.
Json image_item(std::string base64_jpeg) {
  Json item = Json::object();
  item["type"] = "image";
  item["data"] = std::move(base64_jpeg);
  item["mimeType"] = "image/jpeg";
  return item;
}

namespace {

// `Json::array` is spelled out so that a single item still comes back inside a list, the shape
// callers of `call_tool` expect.
Json one_text(std::string text) { return Json::array({text_item(std::move(text))}); }

// A null value still gives one item, whose text is the printed null, so the list isn't empty.
Json one_value(const Json& value) { return one_text(json::pretty(value)); }

}  // namespace

// `name` and `arguments` are taken by value so that they live in the coroutine's frame across
// suspensions; `ctx` is a reference and must outlive the call. The compared names are all
// different, so the order of the branches doesn't affect which one runs.
boost::asio::awaitable<Json> call_tool(std::string name, Json arguments, tools::ToolContext& ctx) {
  const Json& a = arguments;
  // The page arguments are read for every call, whatever the name.
  PageArgs page{text_arg(a, "page", "index.html"), width_arg(a), height_arg(a)};

  // The body's result is passed on as it is, since it is already the list of items.
  if (name == "screenshot") {
    bool full_page = true_unless_false_arg(a, "full_page");
    auto selector = optional_text_arg(a, "selector");
    co_return co_await screenshot(ctx, std::move(page), full_page, std::move(selector));
  }
  if (name == "inspect") {
    std::string script = text_arg(a, "script", "return null");
    co_return one_value(co_await inspect(ctx, std::move(page), std::move(script)));
  }
  if (name == "check") {
    co_return one_text(co_await check(ctx, std::move(page)));
  }
  if (name == "copy_starter") {
    co_return one_text(co_await copy_starter(ctx, text_arg(a, "kind", "all")));
  }
  // The whole argument value goes to the body, because the tool's parameters together form one
  // theme.
  if (name == "generate_design_system") {
    co_return one_text(co_await generate_design_system(ctx, arguments));
  }
  if (name == "voice_preset") {
    std::string preset = text_arg(a, "preset", "guide");
    std::string brand = text_arg(a, "brand", "The brand");
    co_return one_text(co_await voice_preset(ctx, std::move(preset), std::move(brand)));
  }
  if (name == "search_photos") {
    std::string query = text_arg(a, "query");
    std::uint64_t count = count_arg(a, "count", 8);
    co_return one_value(co_await search_photos(ctx, std::move(query), count));
  }
  if (name == "search_icons") {
    std::string query = text_arg(a, "query");
    auto set = optional_text_arg(a, "set");
    std::uint64_t count = count_arg(a, "count", 8);
    co_return one_value(co_await search_icons(ctx, std::move(query), std::move(set), count));
  }
  // The default count is 20 here, against 8 for photos, icons and animations.
  if (name == "search_fonts") {
    auto query = optional_text_arg(a, "query");
    auto category = optional_text_arg(a, "category");
    std::uint64_t count = count_arg(a, "count", 20);
    co_return one_value(co_await search_fonts(ctx, std::move(query), std::move(category), count));
  }
  if (name == "generate_image") {
    std::string prompt = text_arg(a, "prompt");
    std::string aspect = text_arg(a, "aspect_ratio", "1:1");
    auto provider = optional_text_arg(a, "provider");
    co_return one_value(
        co_await generate_image(ctx, std::move(prompt), std::move(aspect), std::move(provider)));
  }
  if (name == "edit_image") {
    std::string path = text_arg(a, "path");
    std::string operation = text_arg(a, "operation");
    co_return one_value(co_await edit_image(ctx, std::move(path), std::move(operation)));
  }
  if (name == "generate_video") {
    std::string prompt = text_arg(a, "prompt");
    std::string aspect = text_arg(a, "aspect_ratio", "16:9");
    auto image = optional_nonempty_text_arg(a, "image");
    std::uint64_t duration = count_arg(a, "duration", 5);
    bool audio = false_unless_true_arg(a, "audio");
    co_return one_value(co_await generate_video(ctx, std::move(prompt), std::move(aspect),
                                                std::move(image), duration, audio));
  }
  if (name == "search_animations") {
    std::string query = text_arg(a, "query");
    std::uint64_t count = count_arg(a, "count", 8);
    co_return one_value(co_await search_animations(ctx, std::move(query), count));
  }
  if (name == "brand_from_domain") {
    co_return one_value(co_await brand_from_domain(ctx, text_arg(a, "domain")));
  }
  if (name == "open_pull_request") {
    std::string title = text_arg(a, "title", "Design handoff");
    std::string body = text_arg(a, "body");
    auto branch = optional_text_arg(a, "branch");
    co_return one_text(
        co_await open_pull_request(ctx, std::move(title), std::move(body), std::move(branch)));
  }
  // Reached only when no name matched, which includes a difference in case: "Screenshot" gives
  // "unknown tool Screenshot". As this is a coroutine, the error surfaces when the call is
  // awaited.
  throw Error("unknown tool " + name);
}

}  // namespace morvane::tools
