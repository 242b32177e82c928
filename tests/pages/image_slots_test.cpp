/*
 * Checks the rewriting of the src of one image-slot tag, picked by its position in the page
 * source. The source is scanned as plain text and not parsed as HTML, which explains several of
 * the expected results. set_image_slot_src gives the new page or nothing, and has_settable_slot
 * must give the matching answer. page_relative_src turns a path from the project root into one
 * that works from the page.
 */
#include <gtest/gtest.h>

#include "pages/image_slots.hpp"

namespace morvane::pages {
namespace {

// A tag ends at its first closing bracket, even inside a quoted value. For the alt text a>b, the
// tag is cut after a, no src is found in it, and the new one is inserted right there.
TEST(ImageSlots, SetSrc) {
  struct Case {
    const char* name;
    std::string page;
    // Counts from zero in source order, including slots inside comments.
    std::uint64_t index;
    std::string src;
    // nullopt covers a src that is present but can't be read, such as an empty or unclosed one; no
    // second src is added beside it.
    std::optional<std::string> out;
  } cases[] = {
      {"double-quoted src", R"(<image-slot id="a" src="old.png" alt="x"></image-slot>)", 0, "new.png",
       R"(<image-slot id="a" src="new.png" alt="x"></image-slot>)"},
      {"single-quoted src", R"(<image-slot src='old.png' class=c>)", 0, "n.png",
       R"(<image-slot src="n.png" class=c>)"},
      {"unquoted src", R"(<image-slot src=old.png hidden>)", 0, "n.png", R"(<image-slot src="n.png" hidden>)"},
      {"unquoted src before a self-closing slash", R"(<image-slot src=old.png/>)", 0, "n.png",
       R"(<image-slot src="n.png"/>)"},
      {"unquoted src up to a non-breaking space", "<image-slot src=old.png\u00a0x>", 0, "n.png",
       "<image-slot src=\"n.png\"\u00a0x>"},
      {"no src, self-closing", R"(<image-slot class="c"  />)", 0, "n.png",
       R"(<image-slot class="c" src="n.png" />)"},
      {"no src", R"(<image-slot class="c">)", 0, "n.png", R"(<image-slot class="c" src="n.png">)"},
      {"second slot", "<image-slot a><image-slot b>", 1, "n.png", R"(<image-slot a><image-slot b src="n.png">)"},
      {"slot in a comment counts", "<!-- <image-slot> --><image-slot>", 1, "n.png",
       R"(<!-- <image-slot> --><image-slot src="n.png">)"},
      {"data-src is not src", R"(<image-slot data-src="d">)", 0, "n.png",
       R"(<image-slot data-src="d" src="n.png">)"},
      {"' src=' inside another value is taken", R"(<image-slot alt="a src=x">)", 0, "n.png",
       R"(<image-slot alt="a src="n.png">)"},
      {"> inside a value ends the tag", R"(<image-slot alt="a>b" src="o">)", 0, "n.png",
       R"(<image-slot alt="a src="n.png">b" src="o">)"},
      {"only the double quote is escaped", "<image-slot>", 0, R"(a"b&c<d>.png)",
       R"(<image-slot src="a&quot;b&c<d>.png">)"},
      {"index past the last slot", "<image-slot>", 1, "n.png", std::nullopt},
      {"no slot at all", "<img src=x>", 0, "n.png", std::nullopt},
      {"tag without >", "<image-slot src=x", 0, "n.png", std::nullopt},
      {"src without a value", "<image-slot src=>", 0, "n.png", std::nullopt},
      {"unclosed quote", R"(<image-slot src="x>)", 0, "n.png", std::nullopt},
      {"case matters", "<IMAGE-SLOT>", 0, "n.png", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_image_slot_src(c.page, c.index, c.src), c.out) << c.name;
    EXPECT_EQ(has_settable_slot(c.page, c.index), c.out.has_value()) << c.name;
  }
}

// The CRLF line ends must come through unchanged.
TEST(ImageSlots, KeepsEverythingAroundTheSlot) {
  const std::string page = "<p>before</p>\r\n<image-slot src=\"o\">inner</image-slot>\r\n<p>after</p>";
  EXPECT_EQ(set_image_slot_src(page, 0, "n"),
            "<p>before</p>\r\n<image-slot src=\"n\">inner</image-slot>\r\n<p>after</p>");
}

// Each forward slash in the page's path adds one step up, so a/b/c.html needs two. A backslash
// isn't counted as a separator here.
TEST(ImageSlots, PathFromThePage) {
  EXPECT_EQ(page_relative_src("index.html", "assets/a.png"), "assets/a.png");
  EXPECT_EQ(page_relative_src("decks/a.html", "assets/a.png"), "../assets/a.png");
  EXPECT_EQ(page_relative_src("a/b/c.html", "assets/a.png"), "../../assets/a.png");
  EXPECT_EQ(page_relative_src("a\\b.html", "x.png"), "x.png");
}

}  // namespace
}  // namespace morvane::pages
