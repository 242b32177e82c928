// The asset tools: photos, icons, fonts and animations for a design, and a brand's logo, colours
// and fonts from its domain. Each reads its arguments, runs its search in the assets room and
// answers the result as one text item of pretty JSON.
#include <optional>

#include "assets/animations.hpp"
#include "assets/brand.hpp"
#include "assets/fonts.hpp"
#include "assets/icons.hpp"
#include "assets/photos.hpp"
#include "core/json.hpp"
#include "tools/args.hpp"
#include "tools/content.hpp"
#include "tools/schema.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

namespace morvane::tools {

namespace {

// The handlers' return type. An awaitable runs nothing until it is awaited, which matters for the
// lifetime of whatever is passed to it by reference.
template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace

// Adds one table entry per tool: name, description for the caller, argument schema and handler.
// The handlers capture nothing, so their coroutines don't depend on the lambda object staying
// alive. Each default count stands twice, in the schema and in the handler's count_arg call, and
// the two must be changed together.
void register_asset_tools(ToolTable& table) {
  table.add(
      "search_photos",
      "Find openly licensed photos (Wikimedia Commons) to fill image slots and hero images "
      "instead of empty boxes or made-up URLs. Returns direct 1600px image URLs with size, "
      "creator and license; credit the creator where the design shows photos prominently. Search "
      "in plain, concrete terms ('bicycle repair workshop', 'espresso cup top view'); try a "
      "broader query if nothing fits.",
      object_schema({{"query", text()}, {"count", integer().fallback(8)}}, {"query"}),
      [](ToolContext&, const Json& args) -> Task<Json> {
        // All arguments are read before the co_await, so args isn't touched once the handler has
        // suspended. The string from text_arg is a temporary that ends with this statement, before
        // the search is awaited, so a search coroutine has to take it by value. A missing query
        // arrives as an empty string, and the count is passed on unclamped, 0 included.
        auto searching = assets::search_photos(text_arg(args, "query"), count_arg(args, "count", 8));
        // An awaitable can't be copied, so the named one has to be moved into co_await. An error
        // thrown by the search surfaces here and passes on to whoever awaits the handler.
        co_return one_value(co_await std::move(searching));
      });

  table.add(
      "search_icons",
      "Find icons from real icon sets (Iconify: lucide, phosphor, tabler, heroicons, "
      "material-symbols, remix and 150 more) and get their SVG markup to inline. Pick ONE set per "
      "design and keep stroke width consistent; search by plain words ('arrow right', "
      "'calendar', 'bike').",
      object_schema(
          {{"query", text()},
           {"set", text().about("Icon set prefix, e.g. lucide, ph (Phosphor), tabler, heroicons, "
                                "material-symbols")},
           {"count", integer().fallback(8)}},
          {"query"}),
      [](ToolContext&, const Json& args) -> Task<Json> {
        // The set stays optional so that the search can tell "no set given" from a named one. An
        // empty string counts as given, because optional_text_arg keeps it.
        auto searching = assets::search_icons(text_arg(args, "query"),
                                              optional_text_arg(args, "set"),
                                              count_arg(args, "count", 8));
        co_return one_value(co_await std::move(searching));
      });

  table.add(
      "search_fonts",
      "Search Google Fonts instead of guessing names from memory: filter by name or designer and "
      "by category (serif, sans-serif, display, handwriting, monospace), most popular first, with "
      "weights, variable axes and the CSS link to load each. Use it to find a characterful "
      "headline face and a contrasting text face; avoid the most overused picks unless the brief "
      "wants them.",
      object_schema(
          {{"query", text().about("Part of a family or designer name; empty to browse")},
           {"category",
            text().one_of({"serif", "sans-serif", "display", "handwriting", "monospace"})},
           {"count", integer().fallback(20)}}),
      [](ToolContext&, const Json& args) -> Task<Json> {
        // Nothing is required here: the query may be absent, which the search sees as nullopt, not
        // as an empty string. The category is handed over as any string, since the handler doesn't
        // repeat the schema's list of choices.
        auto searching = assets::search_fonts(optional_text_arg(args, "query"),
                                              optional_text_arg(args, "category"),
                                              count_arg(args, "count", 20));
        co_return one_value(co_await std::move(searching));
      });

  table.add(
      "search_animations",
      "Find free Lottie animations on LottieFiles for loaders, empty states and success moments. "
      "Returns JSON URLs to play with the lottie-web player from a CDN.",
      object_schema({{"query", text()}, {"count", integer().fallback(8)}}, {"query"}),
      [](ToolContext&, const Json& args) -> Task<Json> {
        // Reads its arguments as the photo search does: a count such as "5" or 2.5 is not a whole
        // JSON number and becomes 8.
        auto searching =
            assets::search_animations(text_arg(args, "query"), count_arg(args, "count", 8));
        co_return one_value(co_await std::move(searching));
      });

  table.add(
      "brand_from_domain",
      "Pull a company's logo, colors and fonts from its domain (Brandfetch when connected, "
      "otherwise the website itself), saving the logo under assets/. Use it when the user names "
      "an existing company or product so the design starts on-brand.",
      object_schema({{"domain", text()}}, {"domain"}),
      [](ToolContext& ctx, const Json& args) -> Task<Json> {
        // The one handler here that uses its context: ctx.dir tells the brand lookup which
        // directory to work in.
        auto looking = assets::fetch_brand(ctx.dir, text_arg(args, "domain"));
        co_return one_value(co_await std::move(looking));
      });
}

}  // namespace morvane::tools
