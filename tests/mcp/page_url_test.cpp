/*
 * Checks how a page name becomes an address, when a name counts as a page of the project, and how
 * the scripts put before a page are wrapped. The address rows run one by one through a single
 * parameterized test, each with a fresh ToolContext that gets just the base and the explicit flag.
 * The page check needs real files instead, so it builds a temporary tree and then points the
 * context at it.
 */
#include <gtest/gtest.h>

#include "render/page_script.hpp"

#include <fstream>

#include "core/files.hpp"
#include "tools/page_opener.hpp"
#include "tools/tool_context.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct UrlCase {
  const char* base;
  bool explicit_url;
  const char* page;
  const char* url;
};

class PageUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(PageUrl, FormsTheAddress) {
  tools::ToolContext ctx;
  ctx.base = GetParam().base;
  ctx.explicit_url = GetParam().explicit_url;
  EXPECT_EQ(tools::page_url(ctx, GetParam().page), GetParam().url);
}

const char* kServer = "http://127.0.0.1:5000/";
const char* kApp = "http://127.0.0.1:3000//";

// With explicit_url false the name loses its leading "./" or "/", an empty one becomes index.html,
// a space turns into %20 and "+" into %2B while "%", "#" and "é" stay, and ?raw=1 is added. With
// it true "a b" keeps its space, no query is added, index.html means the root, and the double
// slash ending kApp shrinks to one.
INSTANTIATE_TEST_SUITE_P(
    Table, PageUrl,
    ::testing::Values(
        UrlCase{kServer, false, "index.html", "http://127.0.0.1:5000/index.html?raw=1"},
        UrlCase{kServer, false, "", "http://127.0.0.1:5000/index.html?raw=1"},
        UrlCase{kServer, false, "./", "http://127.0.0.1:5000/index.html?raw=1"},
        UrlCase{kServer, false, "/", "http://127.0.0.1:5000/index.html?raw=1"},
        UrlCase{kServer, false, "./about us.html", "http://127.0.0.1:5000/about%20us.html?raw=1"},
        UrlCase{kServer, false, "/a+b/c.html", "http://127.0.0.1:5000/a%2Bb/c.html?raw=1"},
        UrlCase{kServer, false, "100%#é.html", "http://127.0.0.1:5000/100%#é.html?raw=1"},
        UrlCase{"http://127.0.0.1:5123/p/abc/", false, "deck.html",
                "http://127.0.0.1:5123/p/abc/deck.html?raw=1"},
        UrlCase{kApp, true, "/checkout", "http://127.0.0.1:3000/checkout"},
        UrlCase{kApp, true, "index.html", "http://127.0.0.1:3000/"},
        UrlCase{kApp, true, "././pricing", "http://127.0.0.1:3000/pricing"},
        UrlCase{kApp, true, "a b", "http://127.0.0.1:3000/a b"}));

TEST(PageExists, ChecksThePageInsideTheProject) {
  files::TempDir tmp;
  fs::path dir = tmp.path() / "proj";
  fs::create_directories(dir / "sub");
  fs::create_directories(tmp.path() / "other");
  std::ofstream(dir / "index.html") << "x";
  std::ofstream(tmp.path() / "other" / "index.html") << "x";
  fs::create_directory_symlink(tmp.path() / "other", dir / "out");
  tools::ToolContext ctx;
  ctx.dir = dir;
  EXPECT_TRUE(tools::page_exists_in_project(ctx, "index.html"));
  EXPECT_TRUE(tools::page_exists_in_project(ctx, "/index.html"));
  EXPECT_TRUE(tools::page_exists_in_project(ctx, "./index.html?slide=2"));
  // An empty directory is enough; it needs no index.html.
  EXPECT_TRUE(tools::page_exists_in_project(ctx, "sub"));
  EXPECT_TRUE(tools::page_exists_in_project(ctx, ""));
  EXPECT_FALSE(tools::page_exists_in_project(ctx, "about.html"));
  // This file exists, so it is the path that is refused. The next one, "sub/../index.html", would
  // even end at proj/index.html inside the project, and still fails.
  EXPECT_FALSE(tools::page_exists_in_project(ctx, "../other/index.html"));
  EXPECT_FALSE(tools::page_exists_in_project(ctx, "sub/../index.html"));
  EXPECT_FALSE(tools::page_exists_in_project(ctx, "sub\\..\\index.html"));
  // The link leads to the sibling directory: the file can be opened through it but lies outside
  // the project.
  EXPECT_FALSE(tools::page_exists_in_project(ctx, "out/index.html"));
  EXPECT_FALSE(tools::page_exists_in_project(ctx, "C:/index.html"));
}

// The scripts put before every page's own are each one function run at once: what they declare
// stays theirs, and the page may declare any name (the page tools' test runs one that does).
TEST(ErrorCollector, TheScriptsBeforeThePagesDeclareNothingInItsScope) {
  for (std::string_view script : {render::kScriptErrorCollector, render::kPageHelpers}) {
    EXPECT_TRUE(script.starts_with("(() => {\n")) << script;
    EXPECT_TRUE(script.ends_with("\n})();")) << script;
  }
}

}  // namespace
