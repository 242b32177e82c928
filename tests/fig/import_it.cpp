// import_fig on real files: a multi-page archive with image fills against its golden layer file
// and assets, the bare canvas, letter case, and broken files that must leave the folder as it was.
#include <gtest/gtest.h>

#include <set>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "fig/fig.hpp"
#include "fig_support.hpp"
#include "render/zip_writer.hpp"

namespace morvane::fig {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::fig::canvas_of;
using test::fig::canvas_from;
using test::fig::Packing;

const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

const std::string& golden_canvas() {
  static const std::string c = canvas_from(test::fig::encode(
      *json::parse(files::read_whole_file(test::fig::test_dir() / "golden/design.message.json"))));
  return c;
}

// Every file below the folder, as relative paths.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), folder).generic_string());
  return out;
}

std::string import_error(const fs::path& file) {
  try {
    import_fig(file);
  } catch (const Error& e) {
    return error_text(e);
  }
  return "(imported)";
}

TEST(FigImport, AMultiPageArchiveWithImageFillsGivesTheGoldenLayerFileAndItsAssets) {
  files::TempDir dir("morvane-fig-");
  fs::path fig = dir.path() / "design.fig";
  test::write_zip(fig, {
                           {"meta.json", test::Entry::file, 0644, R"({"file_name":"Design"})"},
                           {"Canvas.fig", test::Entry::file, 0644, "not the canvas"},
                           {"data/canvas.fig", test::Entry::file, 0644, "not the canvas either"},
                           {"canvas.fig", test::Entry::file, 0644, golden_canvas()},
                           {"thumbnail.png", test::Entry::file, 0644, kPng + "thumb"},
                           {"images/", test::Entry::dir},
                           {"images/0aff0012", test::Entry::file, 0644, kPng + "hero"},
                           {"images/abcdef", test::Entry::file, 0644, "\xff\xd8\xff\xe0 photo"s},
                           {"images/anim", test::Entry::file, 0644, "GIF89a..."},
                           {"images/webp12", test::Entry::file, 0644, "RIFF\0\0\0\0WEBP"s},
                           {"images/webp13", test::Entry::file, 0644, "RIFF\0\0\0\0WEBPV"s},
                           {"images/blob", test::Entry::file, 0644, "\xff"},
                           {"images/../escape", test::Entry::file, 0644, kPng},
                           {"images/sub/deeper", test::Entry::file, 0644, kPng},
                           {"notes.txt", test::Entry::file, 0644, "ignored"},
                       });

  fs::path layers = import_fig(fig);

  EXPECT_EQ(layers, dir.path() / "design.fig.json");
  // The layer file is the golden one, with the entries that became no asset listed at its end.
  const std::string golden = files::read_whole_file(test::fig::test_dir() / "golden/design.fig.json");
  Json layer_file = json::parse(files::read_whole_file(layers)).value_or(Json());
  const std::string why = "an image's name must be one file name after \"images/\"";
  EXPECT_EQ(json::compact(layer_file.value("leftOut", Json())),
            json::compact(Json::array({{{"entry", "images/../escape"}, {"why", why}},
                                       {{"entry", "images/sub/deeper"}, {"why", why}}})));
  layer_file.erase("leftOut");
  EXPECT_EQ(json::pretty(layer_file), golden);
  EXPECT_EQ(listing(dir.path() / "design-assets"),
            (std::set<std::string>{"meta.json", "thumbnail.png", "images/0aff0012.png", "images/abcdef.jpg",
                                   "images/anim.gif", "images/webp12.bin", "images/webp13.webp",
                                   "images/blob.bin"}));
  EXPECT_EQ(files::read_whole_file(dir.path() / "design-assets/images/abcdef.jpg"), "\xff\xd8\xff\xe0 photo"s);
  EXPECT_EQ(files::read_whole_file(dir.path() / "design-assets/meta.json"), R"({"file_name":"Design"})");
  EXPECT_EQ(listing(dir.path()).size(), 10u);  // the upload, the layer file and the 8 assets

  // A second import replaces what the first wrote.
  EXPECT_EQ(import_fig(fig), layers);
  layer_file = json::parse(files::read_whole_file(layers)).value_or(Json());
  layer_file.erase("leftOut");
  EXPECT_EQ(json::pretty(layer_file), golden);
}

// Image names beyond ASCII, marked as UTF-8 as Figma writes them, become assets of those names
// although the program runs in the C locale; a file with nothing left out has no `leftOut`.
TEST(FigImport, ImagesWithNamesBeyondAsciiAreAllWritten) {
  files::TempDir dir("morvane-fig-");
  fs::path fig = dir.path() / "names.fig";
  {
    const archives::Utf8EntryNames utf8;
    test::write_zip(fig, {{"canvas.fig", test::Entry::file, 0644, golden_canvas()},
                          {"images/plain", test::Entry::file, 0644, kPng + "a"},
                          {"images/caf\xc3\xa9", test::Entry::file, 0644, kPng + "b"},
                          {"images/\xe7\x94\xbb\xe5\x83\x8f", test::Entry::file, 0644, kPng + "c"}},
                    true);
  }
  fs::path layers = import_fig(fig);
  EXPECT_EQ(listing(dir.path() / "names-assets"),
            (std::set<std::string>{"images/plain.png", "images/caf\xc3\xa9.png",
                                   "images/\xe7\x94\xbb\xe5\x83\x8f.png"}));
  EXPECT_EQ(files::read_whole_file(dir.path() / "names-assets/images/caf\xc3\xa9.png"), kPng + "b");
  Json layer_file = json::parse(files::read_whole_file(layers)).value_or(Json());
  EXPECT_FALSE(layer_file.contains("leftOut"));
}

// The assets folder is swapped in whole: links standing at it or at its images folder lead
// nowhere outside, and a picture whose name is too long for the file system is listed in
// `leftOut` while the others are written.
TEST(FigImport, TheAssetsFolderIsSwappedInWholeAndNeverWrittenThroughALink) {
  const std::string long_name(300, 'n');
  for (const char* link_at : {"names-assets", "names-assets/images"}) {
    SCOPED_TRACE(link_at);
    files::TempDir dir("morvane-fig-");
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    if (std::string(link_at) == "names-assets") {
      fs::create_directory_symlink(outside, dir.path() / link_at);
    } else {
      fs::create_directories(dir.path() / "names-assets");
      fs::create_directory_symlink(outside, dir.path() / link_at);
    }
    fs::path fig = dir.path() / "names.fig";
    test::write_zip(fig, {{"canvas.fig", test::Entry::file, 0644, golden_canvas()},
                          {"images/plain", test::Entry::file, 0644, kPng + "a"},
                          {"images/" + long_name, test::Entry::file, 0644, kPng + "b"}});
    fs::path layers = import_fig(fig);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / "names-assets" / "images")));
    EXPECT_EQ(listing(dir.path() / "names-assets"), (std::set<std::string>{"images/plain.png"}));
    Json layer_file = json::parse(files::read_whole_file(layers)).value_or(Json());
    ASSERT_TRUE(layer_file.contains("leftOut"));
    EXPECT_EQ(layer_file["leftOut"].back()["why"], "its name is too long for the file system");
  }
}

TEST(FigImport, ABareCanvasIsDecodedWithoutAnAssetsFolderWhateverTheLetterCase) {
  files::TempDir dir("morvane-fig-");
  fs::path fig = dir.path() / "Design.FIG";
  files::write_file_atomic(fig, golden_canvas());
  EXPECT_EQ(import_fig(fig), dir.path() / "Design.FIG.json");
  auto doc = json::parse(files::read_whole_file(dir.path() / "Design.FIG.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["file"], "Design.FIG");
  EXPECT_EQ((*doc)["pages"].size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "Design-assets"));
}

TEST(FigImport, ABrokenFileFailsWithItsMessageAndWritesNothing) {
  std::string bad_canvas = canvas_of({"\x28\xb5\x2f\xfd\x00"s, "x"});
  struct Case {
    const char* what;
    std::vector<test::Entry> entries;  // a ZIP archive, unless `bytes` is set
    std::string bytes;
    std::string error;
  } cases[] = {
      {"an archive without canvas.fig",
       {{"meta.json", test::Entry::file, 0644, "{}"}, {"images/aa", test::Entry::file, 0644, kPng}},
       "",
       "no canvas.fig inside the .fig file"},
      {"an empty canvas.fig",
       {{"thumbnail.png", test::Entry::file, 0644, kPng}, {"canvas.fig", test::Entry::file, 0644, ""}},
       "",
       "no canvas.fig inside the .fig file"},
      {"a canvas.fig that isn't a canvas",
       {{"images/aa", test::Entry::file, 0644, kPng}, {"canvas.fig", test::Entry::file, 0644, "\x01\x02"s}},
       "",
       "not a Figma canvas"},
      {"a canvas.fig with a broken chunk",
       {{"images/aa", test::Entry::file, 0644, kPng}, {"canvas.fig", test::Entry::file, 0644, bad_canvas}},
       "",
       "incomplete frame"},
      {"PK but no archive", {}, "PK\x03\x04 and then nothing of a zip", ""},
      {"not a canvas either", {}, "\x89 hello, no Figma here"s, "not a Figma canvas"},
      {"a truncated archive", {}, "", ""},
  };
  // The truncated archive: the first half of a real one.
  {
    files::TempDir tmp("morvane-fig-");
    test::write_zip(tmp.path() / "a.zip", {{"canvas.fig", test::Entry::file, 0644, golden_canvas()},
                                           {"meta.json", test::Entry::file, 0644, "{}"}});
    std::string whole = files::read_whole_file(tmp.path() / "a.zip");
    cases[6].bytes = whole.substr(0, whole.size() / 2);
  }
  for (auto& c : cases) {
    files::TempDir dir("morvane-fig-");
    fs::path fig = dir.path() / "broken.fig";
    if (c.bytes.empty())
      test::write_zip(fig, c.entries);
    else
      files::write_file_atomic(fig, c.bytes);
    std::string error = import_error(fig);
    if (c.error.empty()) {
      // The ZIP reader's own text: never decoded as a bare canvas.
      EXPECT_NE(error, "(imported)") << c.what;
      EXPECT_NE(error, "not a Figma canvas") << c.what;
    } else {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"broken.fig"}) << c.what << ": " << error;
  }
}

// A small file that unpacks to far more than its size (a compression bomb) stops while it is
// unpacked, at the budget of its size, with the budget named, and leaves the folder as it was:
// whether the bulk is an archive entry, a chunk of a bare canvas, or a chunk of the archive's
// canvas.
TEST(FigImport, AFileThatUnpacksFarPastItsSizeStopsAtItsBudgetAndWritesNothing) {
  const std::string zeros(std::size_t{100} << 20, '\0');
  const auto e = test::fig::encode(
      *json::parse(files::read_whole_file(test::fig::test_dir() / "golden/design.message.json")));
  const std::string bomb_canvas = canvas_of({test::fig::pack(e.schema, Packing::zstd),
                                             test::fig::pack(zeros, Packing::zstd)});
  struct Case {
    const char* what;
    std::vector<test::Entry> entries;  // a ZIP archive, unless `bytes` is set
    std::string bytes;
  } cases[] = {
      {"an archive with a picture of 100 MiB of zeros",
       {{"canvas.fig", test::Entry::file, 0644, golden_canvas()},
        {"images/big", test::Entry::file, 0644, zeros}},
       ""},
      {"an archive with three pictures of 25 MiB each",
       {{"canvas.fig", test::Entry::file, 0644, golden_canvas()},
        {"images/a", test::Entry::file, 0644, zeros.substr(0, std::size_t{25} << 20)},
        {"images/b", test::Entry::file, 0644, zeros.substr(0, std::size_t{25} << 20)},
        {"images/c", test::Entry::file, 0644, zeros.substr(0, std::size_t{25} << 20)}},
       ""},
      {"a bare canvas whose message chunk is 100 MiB of zeros", {}, bomb_canvas},
      {"an archive whose canvas has that chunk", {{"canvas.fig", test::Entry::file, 0644, bomb_canvas}}, ""},
  };
  for (auto& c : cases) {
    files::TempDir dir("morvane-fig-");
    fs::path fig = dir.path() / "bomb.fig";
    if (c.bytes.empty())
      test::write_zip(fig, c.entries);
    else
      files::write_file_atomic(fig, c.bytes);
    const auto size = fs::file_size(fig);
    ASSERT_LT(size, std::uintmax_t{1} << 20) << c.what;
    char expected_size[32];
    std::snprintf(expected_size, sizeof expected_size, "%.1f KiB", static_cast<double>(size) / 1024);
    EXPECT_EQ(import_error(fig),
              "the .fig file unpacks to more than 64.0 MiB, the limit for a file of "s + expected_size)
        << c.what;
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"bomb.fig"}) << c.what;
  }
  // The budget grows with the file, a hundredfold, and stops at 512 MiB.
  EXPECT_EQ(UnpackBudget::for_file(100).limit(), std::size_t{64} << 20);
  EXPECT_EQ(UnpackBudget::for_file(std::size_t{2} << 20).limit(), std::size_t{200} << 20);
  EXPECT_EQ(UnpackBudget::for_file(std::size_t{50} << 20).limit(), std::size_t{512} << 20);
}

TEST(FigImport, ALaterCanvasEntryReplacesAnEarlierOne) {
  files::TempDir dir("morvane-fig-");
  fs::path fig = dir.path() / "two.fig";
  test::write_zip(fig, {{"canvas.fig", test::Entry::file, 0644, "broken"},
                        {"canvas.fig", test::Entry::file, 0644, golden_canvas()}});
  EXPECT_EQ(import_fig(fig), dir.path() / "two.fig.json");
}

}  // namespace
}  // namespace morvane::fig
