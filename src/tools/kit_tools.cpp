// The tools that seed a project with built-in material: `copy_starter` (the starter kit's page
// scripts and their guide) and `voice_preset` (a writing voice started from a preset).
#include <system_error>

#include "core/error.hpp"
#include "core/json.hpp"
#include "systems/starter_kit.hpp"
#include "systems/voice_presets.hpp"
#include "tools/args.hpp"
#include "tools/content.hpp"
#include "tools/schema.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

namespace morvane::tools {

namespace {

// Joins names with ", " for the answer's sentence. The first name finds `out` empty and gets no
// separator, so one name comes back unchanged and an empty list gives an empty string.
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

// Adds two independent entries; their order carries no meaning for the handlers. Both handlers are
// coroutines without a co_await: they do their file work in one go when resumed, and an error
// thrown by it reaches the awaiting caller in place of an answer.
void register_kit_tools(ToolTable& table) {
  // The literal is split after the multiplication sign's bytes because a hex escape would
  // otherwise run on into the digits of 1080.
  table.add(
      "copy_starter",
      "Copy Morvane's starter components into the project (morvane-kit/) and get their usage "
      "guide: `canvas` (<design-canvas> with labeled <art-board>s for presenting several screens "
      "or directions on one page), `frames` (<device-frame> for iPhone, Android, iPad, watch, "
      "browser and desktop windows), `deck` (<deck-stage> for 1920\xc3\x97" "1080 slides), "
      "`image-slot` (<image-slot> image placeholders the user can fill), or `all`.",
      object_schema({{"kind", text().one_of({"canvas", "frames", "deck", "image-slot", "all"})}}, {"kind"}),
      [](ToolContext& ctx, const Json& args) -> boost::asio::awaitable<Json> {
        // The schema requires `kind`, yet the handler still names a fallback, so a call without it
        // copies everything.
        const std::string kind = text_arg(args, "kind", "all");
        auto written = systems::starter_files(ctx.dir, kind);
        // The files are written before this line, so the answer lists what the copy reported. The
        // guide follows after a blank line, which gives the agent the usage text in the same
        // answer; it is converted to a std::string so that it can be appended.
        co_return one_text("Copied " + join(written) + ".\n\n" + std::string(systems::starter_guide()));
      });

  // The preset names are listed twice, in the description with their character and in the schema
  // as the allowed values; a new preset needs both.
  table.add(
      "voice_preset",
      "Start a voice from one of Morvane's presets: writes voice/ (voice.yaml, VOICE.md, "
      "terms.yaml, rules.yaml, locale files for English, Danish and German, surfaces, patterns "
      "and examples) into the project folder. steward: calm, exact, accountable (finance, B2B, "
      "insurance, legal); maintainer: terse, specific, engineer to engineer (developer tools, "
      "APIs); host: warm, sensory, generous (food, travel, wellness, local shops); editor: sharp, "
      "curious, headline first (publications, newsletters, reports); guide: plain language, "
      "patient, step by step (public services, health); provocateur: loud, brief, opinionated "
      "(launches, events, campaigns). Then adapt it to the brand as voice-systems.md in the "
      "guides describes. Replaces an existing voice/ folder.",
      object_schema({{"preset", text().one_of({"steward", "maintainer", "host", "editor", "guide", "provocateur"})},
                     {"brand", text().about("The brand name, used in the files")}},
                    {"preset", "brand"}),
      [](ToolContext& ctx, const Json& args) -> boost::asio::awaitable<Json> {
        // Both values are kept as named constants because the preset is used twice: to write the
        // voice and again in the answer.
        const std::string preset = text_arg(args, "preset", "guide");
        const std::string brand = text_arg(args, "brand", "The brand");
        // The preset replaces the voice as a whole, swapped in once written; an unknown preset
        // leaves the project's voice exactly as it was.
        auto written = systems::replace_voice_with_preset(ctx.dir, preset, brand);
        // Gives the number of files instead of their names, unlike the starter tool: 12 files from
        // the host preset would read "Wrote 12 files into voice/ from the host preset."
        co_return one_text("Wrote " + std::to_string(written.size()) + " files into voice/ from the " + preset +
                           " preset. Now make it the brand's own: run the voice interview from "
                           "voice-systems.md, then fill in Purpose, Audience and Messaging, add the "
                           "brand's terms and rewrite the examples.");
      });
}

}  // namespace morvane::tools
