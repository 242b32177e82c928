/*
 * Follows an export from the chosen format, page and selection to a job that is ready to run, with
 * its page address and a reserved file in the download folder. The name and address helpers are
 * tested on their own first, and prepare_export then shows their results together. A reservation
 * lives in an object: its name is taken while the object exists, commit puts the file in place,
 * and giving it up uncommitted frees the name.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/partial_file.hpp"
#include "pages/export_start.hpp"
#include "projects/project.hpp"

namespace morvane::pages {
namespace {

namespace fs = std::filesystem;

// Slashes stay as separators and the rest is percent-encoded byte by byte, so the two UTF-8 bytes
// of the accented e become %C3%A9. The page's own question mark becomes %3F, which leaves the one
// before raw=1 as the only real one.
TEST(ExportNames, PageAddressesEncodeEachSegment) {
  // A page's name is a name, never a query, a fragment or an escape of the address.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "index.html"},
      {"deck/intro.html", "deck/intro.html"},
      {"Spring launch.html", "Spring%20launch.html"},
      {"q?a=1.html", "q%3Fa%3D1.html"},
      {"notes#2.html", "notes%232.html"},
      {"100%.html", "100%25.html"},
      {"caf\xc3\xa9/menu.html", "caf%C3%A9/menu.html"},
  };
  for (const auto& [page, encoded] : cases) {
    EXPECT_EQ(export_page_address("http://127.0.0.1:9/p/p1/", page),
              "http://127.0.0.1:9/p/p1/" + encoded + "?raw=1")
        << page;
  }
}

// The stem is the project name plus the page's path, with slashes turned into hyphens and each
// trailing .html removed, so intro.html.html gives intro. Only the exact page index.html adds
// nothing.
TEST(ExportNames, StemsAndExtensions) {
  struct Case {
    const char* name;
    std::optional<std::string> page;
    // With a selector the stem ends in "selection" whatever the page is, index.html included.
    bool selector;
    const char* stem;
  } cases[] = {
      {"Launch", "deck/intro.html", false, "Launch - deck-intro"},
      {"Launch", "index.html", false, "Launch"},
      {"Launch", "Index.html", false, "Launch - Index"},
      {"Launch", "sub/index.html", false, "Launch - sub-index"},
      {"Launch", "intro.html.html", false, "Launch - intro"},
      {"Acme: Q3/Q4", std::nullopt, false, "Acme- Q3-Q4"},
      {"Launch", "index.html", true, "Launch - selection"},
      {"Launch", std::nullopt, true, "Launch - selection"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_stem(c.name, c.page, c.selector), c.stem) << c.stem;
  EXPECT_EQ(export_extension("jpeg"), "jpg");
  EXPECT_EQ(export_extension("zip"), "zip");
  // Formats match in exact case, and jpg is refused because it is the extension of the jpeg format
  // and not a format itself.
  for (const char* unknown : {"PNG", "jpg", "webp", ""}) EXPECT_FALSE(export_extension(unknown)) << unknown;
}

TEST(ExportNames, FreeDownloadNames) {
  files::TempDir dir;
  EXPECT_EQ(unique_download_path(dir.path(), "Launch", "pdf"), dir.path() / "Launch.pdf");
  // A name being made is taken although nothing stands under it yet; a whole file takes it too.
  auto first = reserve_download(dir.path(), "Launch", "pdf");
  EXPECT_EQ(first->final_path(), dir.path() / "Launch.pdf");
  EXPECT_FALSE(fs::exists(first->final_path()));
  auto second = reserve_download(dir.path(), "Launch", "pdf");
  EXPECT_EQ(second->final_path(), dir.path() / "Launch 2.pdf");
  EXPECT_EQ(unique_download_path(dir.path(), "Launch", "pdf"), dir.path() / "Launch 3.pdf");
  // Committing turns the reservation into a real file, so the name goes on being taken.
  first->commit();
  EXPECT_TRUE(fs::exists(dir.path() / "Launch.pdf"));
  // This reservation is a temporary that ends with the statement, so it leaves no file to disturb
  // the count at the end.
  EXPECT_EQ(reserve_download(dir.path(), "Launch", "pdf")->final_path(), dir.path() / "Launch 3.pdf");
  // A reservation given up leaves nothing: its name is free again.
  second.reset();
  EXPECT_EQ(unique_download_path(dir.path(), "Launch", "pdf"), dir.path() / "Launch 2.pdf");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PrepareExport, AddressAndRefusals) {
  // Both variables point into a temporary folder, so the search for a download folder never
  // reaches the real home.
  files::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  projects::Project p;
  p.id = "p1";
  p.name = "Launch";
  p.path = home.path() / "site";
  // Counts calls to base, to show that an address is asked for only when there is a page to open.
  int asked = 0;
  auto base = [&](const std::string& id) {
    ++asked;
    return "http://127.0.0.1:9/p/" + id + "/";
  };
  // No Downloads folder: the home folder, and the export line says so.
  ExportJob job = prepare_export(p, "pdf", std::string("deck/intro.html"), std::nullopt, base);
  EXPECT_EQ(job.output_file, home.path() / "Launch - deck-intro.pdf");
  EXPECT_EQ(download_folder_name(job.output_file.parent_path()), "your home folder");
  EXPECT_EQ(job.page_address, "http://127.0.0.1:9/p/p1/deck/intro.html?raw=1");
  ASSERT_TRUE(job.partial);
  EXPECT_EQ(job.partial->final_path(), job.output_file);
  EXPECT_TRUE(fs::exists(job.partial->path()));
  EXPECT_FALSE(fs::exists(job.output_file));
  fs::create_directories(home.path() / "Downloads");
  // Downloads exists now, so the same project's export goes there. Without a page there is no
  // address, and asked stays at 1.
  job = prepare_export(p, "zip", std::nullopt, std::nullopt, base);
  EXPECT_EQ(job.output_file, home.path() / "Downloads" / "Launch.zip");
  EXPECT_EQ(download_folder_name(job.output_file.parent_path()), "Downloads");
  EXPECT_EQ(download_folder_name(p.path.parent_path() / "elsewhere"), (p.path.parent_path() / "elsewhere").string());
  EXPECT_FALSE(job.page_address);
  EXPECT_EQ(asked, 1);
  try {
    prepare_export(p, "PNG", std::string("index.html"), std::nullopt, base);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "unknown export format PNG");
  }
  // The refused format was caught before base was called.
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(home.path() / "Downloads" / "Launch.png"));
  EXPECT_EQ(json::compact(export_progress_payload(job, 0.0)),
            R"({"projectId":"p1","format":"zip","progress":0.0})");
}

}  // namespace
}  // namespace morvane::pages
