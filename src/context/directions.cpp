#include "context/directions.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/text.hpp"

namespace morvane::context {

namespace fs = std::filesystem;

namespace {

// The largest page read for its font families: the limit the program reads pages within. A page
// of another project is read as a regular file within it, not through a link (the folder is the
// user's or a teammate's, who may have placed anything there).
constexpr std::size_t kMaxFontScanPageBytes = std::size_t{64} << 20;

constexpr std::string_view kOpening =
    "\n# Art direction for this project\n"
    "\n"
    "Morvane picked these starting points for this project at random, so that designs don't all "
    "drift toward the same look. They are the art direction for whatever the user leaves open: "
    "interpret them for this product and its audience the way a designer takes a reference, as a "
    "source of decisions about type, colour, structure and motion, never as a costume worn over "
    "the content. Anything the user specifies (a style, brand, reference, colors, fonts) wins.\n"
    "\n"
    "Use direction A for a single design. When the user asks for several directions, options or "
    "variations, give each its own direction, A, B and C, and keep them clearly different from "
    "each other rather than three takes on one idea.\n";

std::vector<std::string> text_list(const Json& doc, const char* key) {
  std::vector<std::string> out;
  for (const auto& v : doc.at(key)) out.push_back(v.get<std::string>());
  return out;
}

// Reads the catalogue text; throws the parser's or the reader's exception on any defect.
Catalog parse_catalog(std::string_view text) {
  const Json doc = Json::parse(text.begin(), text.end());
  if (!doc.is_object()) throw std::runtime_error("the catalogue is not a JSON object");
  Catalog c;
  c.reference = text_list(doc, "reference");
  for (const auto& g : doc.at("type")) {
    TypeGenre genre;
    genre.genre = g.at("genre").get<std::string>();
    genre.candidates = g.at("candidates").get<std::vector<std::string>>();
    c.type.push_back(std::move(genre));
  }
  c.color = text_list(doc, "color");
  c.layout = text_list(doc, "layout");
  c.material = text_list(doc, "material");
  c.moment = text_list(doc, "moment");
  return c;
}

}  // namespace

const Catalog& directions_catalog() {
  // A function-local static: concurrent first callers wait for the one parse.
  static const Catalog catalog = [] {
    std::string_view text = resources::find("directions.json").value_or(std::string_view{});
    try {
      return parse_catalog(text);
    } catch (const std::exception& e) {
      // Part of the program itself: a catalogue that doesn't read is a broken build.
      std::fprintf(stderr, "directions.json is valid: %s\n", e.what());
      std::abort();
    }
  }();
  return catalog;
}

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t hash = 0x811C9DC5u;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 16777619u;
  }
  return hash;
}

std::size_t pick_catalog_entry(std::string_view project_id, std::string_view category,
                               std::size_t count, std::size_t pick) {
  if (count == 0) return 0;
  std::string input(project_id);
  input += ':';
  input += category;
  const std::uint64_t stride = std::max<std::uint64_t>(count / 3, 1);
  const std::uint64_t hash = fnv1a(input);
  return static_cast<std::size_t>((hash + pick * stride) % count);
}

std::string write_art_direction(std::string_view project_id,
                                const std::vector<std::string>& recent_fonts) {
  const Catalog& c = directions_catalog();
  auto entry = [&](const std::vector<std::string>& list, std::string_view category, std::size_t pick) {
    return list[pick_catalog_entry(project_id, category, list.size(), pick)];
  };
  std::string out(kOpening);
  const char* labels[] = {"A", "B", "C"};
  for (std::size_t pick = 0; pick < 3; ++pick) {
    const TypeGenre& genre = c.type[pick_catalog_entry(project_id, "type", c.type.size(), pick)];
    std::string font_input(project_id);
    font_input += ":font:" + std::to_string(pick);
    const std::string& font = genre.candidates[fnv1a(font_input) % genre.candidates.size()];
    out += "\n**Direction ";
    out += labels[pick];
    out += "**";
    out += "\n- Reference: " + entry(c.reference, "reference", pick);
    out += "\n- Type: " + genre.genre + " (for example " + font + ", or another face in that genre)";
    out += "\n- Color: " + entry(c.color, "color", pick);
    out += "\n- Layout: " + entry(c.layout, "layout", pick);
    out += "\n- Material: " + entry(c.material, "material", pick);
    out += "\n- Moment: " + entry(c.moment, "moment", pick) + "\n";
  }
  if (!recent_fonts.empty()) {
    out += "\nThe user's recent projects already used these fonts; don't lead with them again: ";
    for (std::size_t i = 0; i < recent_fonts.size(); ++i) {
      if (i > 0) out += ", ";
      out += recent_fonts[i];
    }
    out += ".\n";
  }
  return out;
}

namespace {

constexpr std::string_view kFamilyKey = "family=";

// Where the document's body starts in `text` ("<body" followed by white space, "/" or ">", in
// any case), searching from `from`; npos when it doesn't within the text.
std::size_t body_start(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 6 > text.size()) return std::string_view::npos;
    if (!text::ascii_iequals(text.substr(at + 1, 4), "body")) continue;
    const char after = text[at + 5];
    if (after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' ||
        after == '\r' || after == '\f') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Where a scan of a text that grows stands: the key whose value is not taken yet (npos: none
// found yet) and where the search for the next key goes on, so that each byte is searched once.
struct FamilyScan {
  std::size_t key = std::string_view::npos;
  std::size_t search_from = 0;
  bool done = false;
};

// Adds the families named in `text` from where `scan` stands to `found`, unless `known` says the
// name was seen already, until `found` holds `limit`. A value that may still go on past the end
// of the text is left for later unless the text is `whole`.
void scan_families(std::string_view text, FamilyScan& scan, bool whole, std::vector<std::string>& found,
                   const std::function<bool(const std::string&)>& known, std::size_t limit) {
  auto searched_up_to_end = [&] {
    const std::size_t keep = kFamilyKey.size() - 1;  // a key cut by the end is found next time
    scan.search_from = std::max(scan.search_from, text.size() > keep ? text.size() - keep : 0);
  };
  while (!scan.done && found.size() < limit) {
    const std::size_t next = text.find(kFamilyKey, scan.search_from);
    if (next == std::string_view::npos && !whole) {
      searched_up_to_end();
      return;
    }
    if (next != std::string_view::npos) scan.search_from = next + kFamilyKey.size();
    if (scan.key != std::string_view::npos) {
      const std::size_t start = scan.key + kFamilyKey.size();
      std::string_view part = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
      part = part.substr(0, part.find_first_of("\"&:;'|)"));
      std::string name = text::replace_all(text::replace_all(std::string(part), "+", " "), "%20", " ");
      name = text::trim_white_space(name);
      if (!name.empty() && name.size() < 60 && !known(name)) found.push_back(std::move(name));
    }
    scan.key = next;
    if (next == std::string_view::npos) scan.done = true;
  }
}

}  // namespace

std::vector<std::string> page_font_families(const fs::path& folder, std::size_t limit) {
  std::vector<std::string> families;
  std::unordered_set<std::string> seen;
  std::optional<files::UserFolder> pages;
  try {
    pages.emplace(files::UserFolder::open(folder));
  } catch (const Error&) {
    return families;
  }
  // Listed and read through the one handle: a folder renamed or replaced meanwhile is read whole
  // as it was opened, never half from one and half from another.
  std::vector<std::string> names;
  try {
    names = pages->list();
  } catch (const Error&) {
    return families;
  }
  for (const auto& name : names) {
    if (families.size() >= limit) break;
    if (fs::path(name).extension() != ".html") continue;
    // A page's web fonts are loaded in its head: the page is read up to the start of its body,
    // or until the names wanted are found, never further.
    std::vector<std::string> found;
    std::unordered_set<std::string> found_here;
    auto known = [&](const std::string& name) {
      return seen.count(name) != 0 || !found_here.insert(name).second;
    };
    FamilyScan scan;
    std::size_t body_at = std::string_view::npos;
    std::size_t searched = 0;
    const std::size_t wanted = limit - families.size();
    auto more = [&](std::string_view text) {
      body_at = body_start(text, searched > 5 ? searched - 5 : 0);
      searched = text.size();
      if (body_at != std::string_view::npos) return false;
      scan_families(text, scan, false, found, known, wanted);
      return found.size() < wanted;
    };
    auto bytes = pages->read_while(name, kMaxFontScanPageBytes, more);
    if (!bytes) continue;
    std::string_view head = *bytes;
    if (body_at != std::string_view::npos) head = head.substr(0, body_at);
    // The search may have gone a few bytes past the body's start: never into it.
    scan.search_from = std::min(scan.search_from, head.size());
    if (scan.key != std::string_view::npos && scan.key >= head.size()) scan.done = true;
    scan_families(head, scan, true, found, known, wanted);
    // A page that isn't text (as far as it was read) names no fonts.
    if (!text::is_valid_utf8(head)) continue;
    for (auto& name : found) {
      seen.insert(name);
      families.push_back(std::move(name));
    }
  }
  return families;
}

}  // namespace morvane::context
