// The tool that writes a design system's foundations from a theme: `generate_design_system`.
#include "core/json.hpp"
#include "systems/design_system.hpp"
#include "tools/content.hpp"
#include "tools/schema.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

namespace morvane::tools {

namespace {

// Gives the names separated by ", " and an empty string for an empty list. The separator is chosen
// by whether anything has been written yet: {"theme.json", "tokens.css"} first adds "theme.json",
// then ", tokens.css". It has internal linkage, so a function of the same name in another source
// file doesn't clash.
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

// Adds one entry and then sets a flag on `table.entries.back()`, so nothing may be added between
// the two. The handler is a coroutine that takes `ctx` and `args` by reference: whoever runs it
// must keep both alive until it has finished.
void register_design_system_tools(ToolTable& table) {
  // The en dash's bytes end their literal before "900" because a hex escape takes every hex digit
  // that follows it; joined up, \x93 would swallow the 900.
  table.add(
      "generate_design_system",
      "Generate a design system's foundations from a few parameters, so it starts consistent: "
      "writes theme.json, tokens.css (OKLCH color ramps 50\xe2\x80\x93" "900 for neutral, accent and "
      "second accent, semantic color roles with checked contrast, type scale, spacing scale, "
      "radii, shadows, motion), components.css (buttons, fields, tags, cards, nav, table, dialog, "
      "toast from tokens only), DESIGN.md and an overview index.html into the project folder. "
      "Call it first when creating a design system (and again after changing parameters), then "
      "refine by hand and build the remaining pages.",
      object_schema(
          {{"name", text()},
           {"character", text().about("Two sentences on the system's personality")},
           {"band", text().one_of({"light", "dark"})},
           {"bg", text().about("Background hex; neutrals are tinted toward it")},
           {"text", text()},
           {"accent", text()},
           {"accent2", text()},
           {"heading_font", text()},
           {"body_font", text()},
           {"mono_font", text()},
           {"google_fonts",
            Arg("array").items_of("string").about(
                "Google Fonts css2 family specs, e.g. \"Fraunces:opsz,wght@9..144,500;600\"")},
           {"density", number().about("0.85 dense \xe2\x80\xa6 1.25 airy")},
           {"radius", number().about("Base corner radius in px")},
           {"scale", number().about("Type ratio, 1.2 calm \xe2\x80\xa6 1.5 dramatic")},
           {"heading_weight", integer()},
           {"heading_tracking", number().about("em, e.g. -0.02")},
           {"uppercase_labels", boolean()}},
          {"name", "bg", "text", "accent", "heading_font", "body_font"}),
      [](ToolContext& ctx, const Json& args) -> boost::asio::awaitable<Json> {
        // The whole argument value is the theme; nothing is written when it can't be read.
        systems::Theme theme = systems::theme_from_json(args);
        // There is no co_await in this handler, so the files are written in one go on the thread
        // that resumes it, and the answer is built only after the write has returned.
        auto written = systems::write_design_system(ctx.dir, theme);
        co_return one_text("Wrote " + join(written) +
                           ". Look at index.html with screenshot, then refine and build the "
                           "remaining pages.");
      });
  // A theme that names a field twice is refused, so the tool sees the repeat.
  table.entries.back().reads_repeated_keys = true;
}

}  // namespace morvane::tools
