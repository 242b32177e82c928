// The compiled-in interface table and the theme step's colour rule.
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "app/ui_files.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane {
namespace {

TEST(UiFiles, EntryPageIsCompiledInAndDecodes) {
  const app::UiFile* index = app::find_ui_file("index.html");
  // ASSERT rather than EXPECT, because the lines below dereference the pointer and a failed lookup
  // has to end the test here.
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  std::string html = app::decode_ui_file(*index);
  // The recorded size is the length after decoding, not the length of the stored bytes.
  EXPECT_EQ(html.size(), index->size);
  EXPECT_NE(html.find("<title>Morvane</title>"), std::string::npos);
  EXPECT_NE(html.find("boot.js"), std::string::npos);
  EXPECT_LT(index->compressed.size(), html.size());
}

TEST(UiFiles, EveryFileDecodesToItsSizeAndNamesResolve) {
  auto files = app::ui_files();
  ASSERT_GE(files.size(), 4u);
  bool script = false;
  for (const auto* f : files) {
    EXPECT_EQ(app::decode_ui_file(*f).size(), f->size) << f->path;
    // Compares addresses, so lookup must return the table's own entry. Two entries sharing a path
    // would fail here, since one lookup cannot return both.
    EXPECT_EQ(app::find_ui_file(f->path), f);
    if (f->path.starts_with("assets/") && f->path.ends_with(".js")) {
      script = true;
      EXPECT_EQ(f->mime, "text/javascript; charset=utf-8");
    }
  }
  EXPECT_TRUE(script);
  // Lookup takes the exact path: an empty name does not fall back to the index page, slashes are
  // not trimmed, and a bare folder name matches nothing.
  for (const char* missing : {"", "/index.html", "nope.html", "assets", "index.html/"}) {
    EXPECT_EQ(app::find_ui_file(missing), nullptr) << missing;
  }
}

TEST(UiFiles, CorruptStreamIsAnError) {
  app::UiFile bad{"x.js", "text/javascript", "\x1b\x03\x00garbage", 10};
  EXPECT_THROW(app::decode_ui_file(bad), Error);
}

TEST(ThemeStep, OnlyExactDarkOrLightOverrideTheSystem) {
  constexpr std::uint32_t dark = 0x1b1b1b, light = 0xf0f0f0;
  struct Case {
    const char* settings;
    std::optional<bool> system_dark;
    std::uint32_t want;
  };
  // Rows where the setting wins pair it with the opposite or an unknown system value, so the
  // system cannot produce the expected colour. "Dark" with a light system gives light, because
  // matching is case-sensitive.
  const Case cases[] = {
      {R"({"theme":"dark"})", false, dark},
      {R"({"theme":"light"})", true, light},
      {R"({"theme":"Dark"})", false, light},
      {R"({"theme":"LIGHT"})", true, dark},
      {R"({"theme":""})", false, light},
      {R"({"theme":"system"})", true, dark},
      {R"({"theme":1})", false, light},
      {R"({"other":"dark"})", false, light},
      {"null", false, light},
      {"null", true, dark},
      {"null", std::nullopt, dark},  // the system cannot be asked
      {R"([1,2])", std::nullopt, dark},
      {R"({"theme":"light"})", std::nullopt, light},
  };
  for (const auto& c : cases) {
    auto settings = json::parse(c.settings);
    // Checks that parsing succeeded, not that the value is truthy, so the "null" rows pass.
    ASSERT_TRUE(settings) << c.settings;
    EXPECT_EQ(app::theme_background(*settings, c.system_dark), c.want) << c.settings;
  }
}

}  // namespace
}  // namespace morvane
