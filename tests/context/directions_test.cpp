// Art directions: the built-in catalogue, the picks drawn from a project id, the brief's text and
// the web fonts read out of a project's pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "context/directions.hpp"
#include "core/files.hpp"

using namespace morvane;
using namespace morvane::context;

namespace {

void write_direction_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

// The line of the brief that begins with `label` in direction block `block` (0, 1, 2).
std::string brief_line(const std::string& brief, int block, std::string_view label) {
  std::size_t at = 0;
  for (int i = 0; i <= block; ++i) at = brief.find("**Direction ", at + 1);
  at = brief.find(std::string("\n- ") + std::string(label) + ": ", at);
  std::size_t end = brief.find('\n', at + 1);
  return brief.substr(at + 5 + label.size(), end - at - 5 - label.size());
}

}  // namespace

TEST(Directions, CatalogueAsBuilt) {
  const Catalog& c = directions_catalog();
  EXPECT_EQ(c.reference.size(), 40u);
  EXPECT_EQ(c.type.size(), 20u);
  EXPECT_EQ(c.color.size(), 20u);
  EXPECT_EQ(c.layout.size(), 20u);
  EXPECT_EQ(c.material.size(), 15u);
  EXPECT_EQ(c.moment.size(), 27u);
  for (const auto& g : c.type) {
    EXPECT_GE(g.candidates.size(), 4u) << g.genre;
    EXPECT_LE(g.candidates.size(), 5u) << g.genre;
  }
  EXPECT_EQ(c.reference[2], "Russian Constructivism: diagonals, red and black, photomontage, type as structure");
  EXPECT_EQ(c.type[11].genre, "stencil or industrial display");
  EXPECT_EQ(c.type[11].candidates,
            (std::vector<std::string>{"Saira Stencil One", "Stardos Stencil", "Allerta Stencil", "Black Ops One"}));
  EXPECT_EQ(c.reference.back().substr(0, 7), "Op art:");
  // Every text stands on one line after a label in a bullet, each entry distinct.
  for (const auto* list : {&c.reference, &c.color, &c.layout, &c.material, &c.moment}) {
    std::set<std::string> seen;
    for (const auto& entry : *list) {
      EXPECT_GE(entry.size(), 25u) << entry;
      EXPECT_LE(entry.size(), 114u) << entry;
      EXPECT_EQ(entry.find('\n'), std::string::npos) << entry;
      EXPECT_TRUE(seen.insert(entry).second) << entry;
    }
  }
  for (const auto& r : c.reference) EXPECT_NE(r.find(": "), std::string::npos) << r;
}

TEST(Directions, ParsedOnceForConcurrentCallers) {
  const Catalog* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &directions_catalog(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, &directions_catalog());
}

TEST(Directions, PicksAreSpacedAThirdApart) {
  EXPECT_EQ(fnv1a(""), 0x811C9DC5u);
  EXPECT_EQ(fnv1a("a"), 0xE40C292Cu);
  // Stride 5 for 15 entries, 13 for 40, 9 for 27, and 1 below three entries.
  for (auto [count, stride] : {std::pair<std::size_t, std::size_t>{15, 5}, {40, 13}, {27, 9}, {2, 1}}) {
    std::size_t first = pick_catalog_entry("p", "material", count, 0);
    EXPECT_EQ(pick_catalog_entry("p", "material", count, 1), (first + stride) % count) << count;
    EXPECT_EQ(pick_catalog_entry("p", "material", count, 2), (first + 2 * stride) % count) << count;
  }
  // Each category is hashed on its own.
  EXPECT_EQ(pick_catalog_entry("abc", "reference", 40, 0), (fnv1a("abc:reference")) % 40);
}

TEST(Directions, BriefOfProjectAbc) {
  const Catalog& c = directions_catalog();
  const std::string brief = write_art_direction("abc", {});
  EXPECT_EQ(brief, write_art_direction("abc", {}));
  EXPECT_EQ(brief.rfind("\n# Art direction for this project\n\n", 0), 0u);
  EXPECT_NE(brief.find("Anything the user specifies (a style, brand, reference, colors, fonts) wins."),
            std::string::npos);
  EXPECT_NE(brief.find("Use direction A for a single design."), std::string::npos);

  // Positions counted from 1 in catalogue order, for directions A, B and C.
  const int types[] = {12, 18, 4}, refs[] = {33, 6, 19}, colors[] = {7, 13, 19},
            layouts[] = {14, 20, 6}, materials[] = {4, 9, 14}, moments[] = {14, 23, 5};
  const char* fonts[] = {"Saira Stencil One", "Archivo Black", "Mulish"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(brief_line(brief, i, "Reference"), c.reference[refs[i] - 1]);
    EXPECT_EQ(brief_line(brief, i, "Type"), c.type[types[i] - 1].genre + " (for example " + fonts[i] +
                                                ", or another face in that genre)");
    EXPECT_EQ(brief_line(brief, i, "Color"), c.color[colors[i] - 1]);
    EXPECT_EQ(brief_line(brief, i, "Layout"), c.layout[layouts[i] - 1]);
    EXPECT_EQ(brief_line(brief, i, "Material"), c.material[materials[i] - 1]);
    EXPECT_EQ(brief_line(brief, i, "Moment"), c.moment[moments[i] - 1]);
  }
  // The blocks in order, each opened by a blank line; without fonts the brief ends with C's moment.
  const std::string c_block = "\n\n**Direction C**\n- Reference: " + c.reference[18] + "\n- Type: " +
                              c.type[3].genre + " (for example Mulish, or another face in that genre)" +
                              "\n- Color: " + c.color[18] + "\n- Layout: " + c.layout[5] +
                              "\n- Material: " + c.material[13] + "\n- Moment: " + c.moment[4] + "\n";
  EXPECT_TRUE(brief.ends_with(c_block));
  EXPECT_LT(brief.find("**Direction A**"), brief.find("**Direction B**"));

  // The agent's brief adds only the recent-fonts line.
  const std::string with_fonts = write_art_direction("abc", {"Inter", "Space Grotesk"});
  EXPECT_EQ(with_fonts, brief +
                            "\nThe user's recent projects already used these fonts; don't lead with "
                            "them again: Inter, Space Grotesk.\n");
  EXPECT_NE(write_art_direction("abd", {}), brief);
}

TEST(Directions, FontFamiliesOfPages) {
  files::TempDir dir("fonts-");
  const auto& d = dir.path();
  write_direction_file(d / "index.html",
        "<link href=\"https://fonts.example/css2?family=Space+Grotesk:wght,700&family=Inter&display=swap\">"
        "<link href='x?family=Roboto|Open+Sans'>"
        "<p style=\"font-family='Inter'\"></p><p style='font-family=\"Lora\"'></p>"
        "family=Playfair%20Display) family=  + ; family=" + std::string(60, 'L') + "&");
  write_direction_file(d / "about.html", "family=Inter&family=Caveat;");
  write_direction_file(d / "old.htm", "family=Old");
  write_direction_file(d / "UPPER.HTML", "family=Upper");
  write_direction_file(d / "sub" / "deep.html", "family=Deep");
  write_direction_file(d / "binary.html", std::string("family=Bin\xff\xfe", 12));
  // What another project's folder may hold in a page's place is not read: a link (here to a page
  // outside it), a FIFO, a page over the 64 MiB the program reads pages within.
  files::TempDir outside("fonts-outside-");
  write_direction_file(outside.path() / "page.html", "family=Linked");
  std::filesystem::create_symlink(outside.path() / "page.html", d / "linked.html");
  ASSERT_EQ(::mkfifo((d / "pipe.html").c_str(), 0644), 0);
  write_direction_file(d / "huge.html", "family=Huge;");
  std::filesystem::resize_file(d / "huge.html", (std::uintmax_t{64} << 20) + 1);
  auto families = page_font_families(d);
  std::set<std::string> got(families.begin(), families.end());
  EXPECT_EQ(got, (std::set<std::string>{"Space Grotesk", "Inter", "Roboto", "Playfair Display", "Caveat"}));
  EXPECT_EQ(families.size(), got.size());  // each once
  // Within one page, in order of appearance.
  files::TempDir one("fonts-one-");
  write_direction_file(one.path() / "p.html", "family=B&family=A&family=B");
  EXPECT_EQ(page_font_families(one.path()), (std::vector<std::string>{"B", "A"}));
  EXPECT_TRUE(page_font_families(d / "missing").empty());
}

namespace {

// The bytes this process has read through system calls so far (/proc/self/io "rchar").
std::uint64_t bytes_read_by_process() {
  auto io = files::read_file("/proc/self/io");
  if (!io) return 0;
  auto at = io->find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io->substr(at + 7));
}

}  // namespace

// Pages of other projects may be large and may name thousands of fonts: a few dozen names are
// kept, and of each page only the head is read, no further than the names need.
TEST(Directions, FontFamiliesAreBoundedInNamesAndInBytesRead) {
  files::TempDir dir("fonts-bound-");
  const auto& d = dir.path();
  std::string many = "<html><head><link href=\"https://fonts.example/css2?";
  for (int i = 0; i < 45000; ++i) many += "family=Face+" + std::to_string(i) + "&";
  many += "\"></head><body>";
  write_direction_file(d / "many.html", many);
  std::filesystem::resize_file(d / "many.html", std::uintmax_t{60} << 20);  // the rest: NULs
  struct Case {
    std::size_t limit;
    std::size_t names;
  };
  for (Case c : {Case{kMaxFontFamilies, kMaxFontFamilies}, Case{5, 5}, Case{50000, 45000}}) {
    const std::uint64_t before = bytes_read_by_process();
    auto families = page_font_families(d, c.limit);
    const std::uint64_t read = bytes_read_by_process() - before;
    ASSERT_EQ(families.size(), c.names) << c.limit;
    EXPECT_EQ(families.front(), "Face 0");
    EXPECT_EQ(families.back(), "Face " + std::to_string(c.names - 1));
    // The names take about 700 KiB; nothing past the body is read.
    EXPECT_LT(read, (c.names == 45000 ? std::uint64_t{1} << 20 : std::uint64_t{128} << 10)) << c.limit;
  }
  // A big page whose head names one font: the body is not read, nor are the names in it.
  files::TempDir big("fonts-body-");
  std::string page = "<!doctype html><head><link href='x?family=Inter&display=swap'></head>\n<BODY class=a>"
                     "<link href='x?family=Late'>";
  write_direction_file(big.path() / "index.html", page);
  std::filesystem::resize_file(big.path() / "index.html", std::uintmax_t{60} << 20);
  const std::uint64_t before = bytes_read_by_process();
  EXPECT_EQ(page_font_families(big.path()), (std::vector<std::string>{"Inter"}));
  EXPECT_LT(bytes_read_by_process() - before, std::uint64_t{128} << 10);
}
