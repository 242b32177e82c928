/*
 * Builds the JSON descriptions of the tools an agent can call, each with a name, a description and
 * an input schema. catalogue_entries writes the full list: small builder calls shape each
 * argument's schema, and tool() joins them into one entry. tool_definitions then builds that list
 * and keeps just the entries named in kBuiltTools, so an entry can be written here before it is
 * offered. Nothing is cached or shared between calls, and no tool is run or argument checked here;
 * the schemas only tell the caller what to send.
 */
#include "mcp/catalogue.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace morvane::mcp {

namespace {

// The tools whose bodies this build carries. Only these are offered to the agent, so it never
// plans with a tool that can only fail; each body joins the list when it is built.
constexpr std::string_view kBuiltTools[] = {"screenshot", "inspect"};

// One argument schema. Members are written in the order the builder calls come, which is the
// wire order: type, items, enum, minimum, maximum, description, default.
class Arg {
 public:
  // The type is written in the constructor so that it comes first in every schema, whatever calls
  // follow.
  explicit Arg(const char* type) { schema_["type"] = type; }

  // Gives the element type of an array argument, so it belongs after Arg("array"). Like the other
  // setters it returns the same object, which lets the calls be chained.
  Arg& items_of(const char* type) {
    schema_["items"] = Json::object({{"type", type}});
    return *this;
  }
  // Limits the argument to a closed list of strings, kept in the order given.
  Arg& one_of(std::initializer_list<const char*> values) {
    Json list = Json::array();
    for (const char* v : values) list.push_back(v);
    schema_["enum"] = std::move(list);
    return *this;
  }
  // Both bounds are inclusive in JSON Schema, so between(4, 15) admits 4 and 15 themselves.
  Arg& between(int minimum, int maximum) {
    schema_["minimum"] = minimum;
    schema_["maximum"] = maximum;
    return *this;
  }
  Arg& about(const char* text) {
    schema_["description"] = text;
    return *this;
  }
  // Takes a Json so that one method serves text, numbers and booleans, as in "index.html", 1440
  // and true. The value is only advertised in the schema; nothing here fills it in when a call
  // omits the argument.
  Arg& fallback(Json value) {
    schema_["default"] = std::move(value);
    return *this;
  }

  // Moves the schema out, so this must be the last call on an Arg.
  Json take() { return std::move(schema_); }

 private:
  Json schema_ = Json::object();
};

using Props = std::initializer_list<std::pair<const char*, Arg>>;

// Puts one entry together. Properties keep the order in which the arguments are listed. Each name
// in `required` has to repeat a key from `props` exactly, since the two lists are not compared
// here.
Json tool(const char* name, const char* description, Props props,
          std::initializer_list<const char*> required = {}) {
  Json properties = Json::object();
  // Elements of an initializer list are const, and take() needs an object it can empty, so each
  // argument is copied first and the copy is drained.
  for (const auto& [key, arg] : props) properties[key] = Arg(arg).take();
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // The member is left out altogether when nothing is mandatory: "screenshot" has no "required",
  // while "inspect" gets ["script"].
  if (required.size() != 0) {
    Json list = Json::array();
    for (const char* r : required) list.push_back(r);
    schema["required"] = std::move(list);
  }
  Json entry = Json::object();
  entry["name"] = name;
  entry["description"] = description;
  entry["inputSchema"] = std::move(schema);
  return entry;
}

// These helpers return a fresh Arg by value. The setters chained on it return a reference to that
// temporary, which stays valid because the pair copies it within the same expression.
Arg text() { return Arg("string"); }
Arg integer() { return Arg("integer"); }
Arg number() { return Arg("number"); }
Arg boolean() { return Arg("boolean"); }

}  // namespace

// Builds the whole list anew on each call, in the order of the pushes below. Adding an entry here
// doesn't offer it to the agent; its name must also stand in kBuiltTools.
Json catalogue_entries() {
  Json tools = Json::array();

  // No argument is mandatory, so an empty call is valid. The selector has no default, because
  // leaving it out is what asks for the page instead of one element.
  tools.push_back(tool(
      "screenshot",
      "Render a page of this project in a real browser and look at it. Use it after building or "
      "changing a design to check the result the way the user will see it: layout, spacing, type, "
      "color, alignment, anything cut off or colliding. Full page by default; pass a selector to "
      "zoom in on one element (an artboard, a chart, a table).",
      {{"page", text()
                    .about("Project-relative HTML file, e.g. index.html; for a running app (--url), "
                           "a route like /checkout")
                    .fallback("index.html")},
       {"width", integer().about("Viewport width in CSS px (1440 desktop, 390 phone)").fallback(1440)},
       {"height", integer().fallback(900)},
       {"full_page", boolean().fallback(true)},
       {"selector", text().about("CSS selector to capture just that element")}}));

  // The page, width and height defaults equal those of "screenshot". Keep them in step, so that
  // measurements taken with defaults describe the same viewport as the picture.
  tools.push_back(tool(
      "inspect",
      "Run JavaScript in the rendered page and get JSON back, to measure what a screenshot can't "
      "show precisely: element boxes (getBoundingClientRect), computed styles, column edges, text "
      "overflow, which font actually rendered. The script is a function body; use `return` (await "
      "is allowed).",
      {{"page", text().fallback("index.html")},
       {"script", text()},
       {"width", integer().fallback(1440)},
       {"height", integer().fallback(900)}},
      {"script"}));

  // Repeats the 1440 by 900 viewport of the two entries above, so issues found with defaults refer
  // to the same layout.
  tools.push_back(tool(
      "check",
      "Run Morvane's design QA on a page: sideways overflow, text cut off by its box or artboard, "
      "colliding text, broken images, fonts that didn't load, low contrast, small tap targets, "
      "script errors and design system adherence. Returns a list of issues with selectors. Run it "
      "before you finish, fix what it finds, and run it again.",
      {{"page", text().fallback("index.html")},
       {"width", integer().fallback(1440)},
       {"height", integer().fallback(900)}}));

  // The enum repeats the kinds explained in the description, with "all" added; a new kind has to
  // be put in both places.
  tools.push_back(tool(
      "copy_starter",
      "Copy Morvane's starter components into the project (morvane-kit/) and get their usage "
      "guide: `canvas` (<design-canvas> with labeled <art-board>s for presenting several screens or "
      "directions on one page), `frames` (<device-frame> for iPhone, Android, iPad, watch, browser "
      "and desktop windows), `deck` (<deck-stage> for 1920\u00d71080 slides), `image-slot` "
      "(<image-slot> image placeholders the user can fill), or `all`.",
      {{"kind", text().one_of({"canvas", "frames", "deck", "image-slot", "all"})}},
      {"kind"}));

  // Six of the arguments are mandatory. The others carry no default, so the schema doesn't tell
  // the caller which value applies when one is left out. The spans for density and scale stand
  // only in the descriptions, not as a minimum and maximum, so the schema itself accepts numbers
  // outside them.
  tools.push_back(tool(
      "generate_design_system",
      "Generate a design system's foundations from a few parameters, so it starts consistent: "
      "writes theme.json, tokens.css (OKLCH color ramps 50\u2013900 for neutral, accent and second "
      "accent, semantic color roles with checked contrast, type scale, spacing scale, radii, "
      "shadows, motion), components.css (buttons, fields, tags, cards, nav, table, dialog, toast "
      "from tokens only), DESIGN.md and an overview index.html into the project folder. Call it "
      "first when creating a design system (and again after changing parameters), then refine by "
      "hand and build the remaining pages.",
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
       {"google_fonts", Arg("array").items_of("string").about(
                            "Google Fonts css2 family specs, e.g. "
                            "\"Fraunces:opsz,wght@9..144,500;600\"")},
       {"density", number().about("0.85 dense \u2026 1.25 airy")},
       {"radius", number().about("Base corner radius in px")},
       {"scale", number().about("Type ratio, 1.2 calm \u2026 1.5 dramatic")},
       {"heading_weight", integer()},
       {"heading_tracking", number().about("em, e.g. -0.02")},
       {"uppercase_labels", boolean()}},
      {"name", "bg", "text", "accent", "heading_font", "body_font"}));

  // The six enum values are the names the description explains, and the caller chooses by that
  // explanation, so the two must change together.
  tools.push_back(tool(
      "voice_preset",
      "Start a voice from one of Morvane's presets: writes voice/ (voice.yaml, VOICE.md, "
      "terms.yaml, rules.yaml, locale files for English, Danish and German, surfaces, patterns and "
      "examples) into the project folder. steward: calm, exact, accountable (finance, B2B, "
      "insurance, legal); maintainer: terse, specific, engineer to engineer (developer tools, "
      "APIs); host: warm, sensory, generous (food, travel, wellness, local shops); editor: sharp, "
      "curious, headline first (publications, newsletters, reports); guide: plain language, "
      "patient, step by step (public services, health); provocateur: loud, brief, opinionated "
      "(launches, events, campaigns). Then adapt it to the brand as voice-systems.md in the guides "
      "describes. Replaces an existing voice/ folder.",
      {{"preset", text().one_of({"steward", "maintainer", "host", "editor", "guide", "provocateur"})},
       {"brand", text().about("The brand name, used in the files")}},
      {"preset", "brand"}));

  // Just the query is mandatory; the count of 8 is stated as a default so the caller can ask for
  // more or fewer.
  tools.push_back(tool(
      "search_photos",
      "Find openly licensed photos (Wikimedia Commons) to fill image slots and hero images instead "
      "of empty boxes or made-up URLs. Returns direct 1600px image URLs with size, creator and "
      "license; credit the creator where the design shows photos prominently. Search in plain, "
      "concrete terms ('bicycle repair workshop', 'espresso cup top view'); try a broader query if "
      "nothing fits.",
      {{"query", text()}, {"count", integer().fallback(8)}},
      {"query"}));

  // The set is free text and not an enum, since the description offers far more sets than it
  // names. Leaving it out is allowed.
  tools.push_back(tool(
      "search_icons",
      "Find icons from real icon sets (Iconify: lucide, phosphor, tabler, heroicons, "
      "material-symbols, remix and 150 more) and get their SVG markup to inline. Pick ONE set per "
      "design and keep stroke width consistent; search by plain words ('arrow right', 'calendar', "
      "'bike').",
      {{"query", text()},
       {"set", text().about(
                   "Icon set prefix, e.g. lucide, ph (Phosphor), tabler, heroicons, material-symbols")},
       {"count", integer().fallback(8)}},
      {"query"}));

  // Unlike the photo and icon searches, this one doesn't require a query, because browsing by
  // category alone is a valid use.
  tools.push_back(tool(
      "search_fonts",
      "Search Google Fonts instead of guessing names from memory: filter by name or designer and "
      "by category (serif, sans-serif, display, handwriting, monospace), most popular first, with "
      "weights, variable axes and the CSS link to load each. Use it to find a characterful "
      "headline face and a contrasting text face; avoid the most overused picks unless the brief "
      "wants them.",
      {{"query", text().about("Part of a family or designer name; empty to browse")},
       {"category", text().one_of({"serif", "sans-serif", "display", "handwriting", "monospace"})},
       {"count", integer().fallback(20)}}));

  // The eight ratios are the seven that openai_size lists by name plus "1:1", which takes its
  // square fallback. A ratio added here without a matching entry there would also come out square
  // for OpenAI. The provider has no default, since image_provider_setting turns to the user's
  // setting when none is given.
  tools.push_back(tool(
      "generate_image",
      "Generate an image (illustration, hero art, product shot, texture) with the user's connected "
      "provider (Gemini/Nano Banana, OpenAI or fal) and save it under assets/. Use search_photos "
      "for real photography of real places and people; generate when you need something that "
      "doesn't exist. Describe subject, composition, lighting, palette (match the design's colors) "
      "and style. Costs money on the user's key, so generate only what the design uses.",
      {{"prompt", text()},
       {"aspect_ratio",
        text().one_of({"1:1", "16:9", "4:3", "3:2", "9:16", "3:4", "2:3", "21:9"}).fallback("1:1")},
       {"provider", text().one_of({"gemini", "openai", "fal"})}},
      {"prompt"}));

  // The two operation values are the same words that the edit_image error text in
  // image_generation.hpp names, so renaming one here alone would advertise a value that text
  // doesn't list.
  tools.push_back(tool(
      "edit_image",
      "Edit an image in the project (fal): remove its background, or upscale it 2\u00d7. Saves a new "
      "file under assets/ and returns its path.",
      {{"path", text().about("Project-relative image path")},
       {"operation", text().one_of({"remove_background", "upscale"})}},
      {"path", "operation"}));

  // The bounds 4 and 15 repeat the range that image_generation.hpp gives for clamping the
  // duration, so change both together. The ratio list is shorter than that of "generate_image":
  // "3:2" and "2:3" are absent.
  tools.push_back(tool(
      "generate_video",
      "Generate a short video clip with Seedance 2.0 (fal) for a looping hero background, a "
      "product moment or a shot in a video, saved under assets/. Pass `image` to animate a project "
      "image (a photo, a generated illustration, a screenshot) from that first frame. Expensive "
      "(about $1 for 5 seconds) and slow (1\u20133 minutes); use only when the brief asks for real "
      "footage, not for motion CSS can do.",
      {{"prompt", text().about("The shot: subject, action, camera move, light and style")},
       {"image", text().about("Optional project-relative image to start from")},
       {"aspect_ratio", text().one_of({"16:9", "9:16", "1:1", "4:3", "3:4", "21:9"}).fallback("16:9")},
       {"duration", integer().between(4, 15).fallback(5)},
       // This one schema writes its default before its description.
       {"audio", boolean().fallback(false).about(
                     "Generate sound too (only for clips meant to be heard)")}},
      {"prompt"}));

  tools.push_back(tool(
      "search_animations",
      "Find free Lottie animations on LottieFiles for loaders, empty states and success moments. "
      "Returns JSON URLs to play with the lottie-web player from a CDN.",
      {{"query", text()}, {"count", integer().fallback(8)}},
      {"query"}));

  // The domain is the sole argument and is mandatory, so there is no default to advertise.
  tools.push_back(tool(
      "brand_from_domain",
      "Pull a company's logo, colors and fonts from its domain (Brandfetch when connected, "
      "otherwise the website itself), saving the logo under assets/. Use it when the user names an "
      "existing company or product so the design starts on-brand.",
      {{"domain", text()}},
      {"domain"}));

  // The branch is optional because it matters only when the work sits on the default branch; title
  // and body must be supplied on every call.
  tools.push_back(tool(
      "open_pull_request",
      "Commit everything in this checkout, push its branch to GitHub with the user's Morvane "
      "GitHub sign-in, and open a pull request against the default branch. Returns the pull "
      "request URL. Pass `branch` when the work is on the default branch. Use it once the change "
      "builds and looks right; no git or gh needed.",
      {{"title", text().about("Pull request title, also the commit message")},
       {"body", text().about("What changed and why, with a link back to the design")},
       {"branch", text().about(
                      "A new branch to move the work to first, when it's on the default branch")}},
      {"title", "body"}));

  return tools;
}

// The result follows the order of the catalogue, not that of kBuiltTools. A name in kBuiltTools
// without a catalogue entry adds nothing and raises no error.
Json tool_definitions() {
  Json listed = Json::array();
  for (Json& entry : catalogue_entries()) {
    // Refers to the text inside the entry instead of copying it, so it must not be read once the
    // entry has been moved away.
    const std::string& name = entry["name"].get_ref<const std::string&>();
    for (std::string_view built : kBuiltTools) {
      if (name == built) {
        listed.push_back(std::move(entry));
        // Leaving the loop here keeps the moved entry from being compared or listed a second time.
        break;
      }
    }
  }
  return listed;
}

}  // namespace morvane::mcp
