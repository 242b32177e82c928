/*
 * Feeds a table of changed paths to watcher::project_relative_path under one root and compares the
 * answers, where nullopt means the change isn't reported. No watcher runs and no folder is made
 * for it.
 */
#include <gtest/gtest.h>

#include "watcher/watcher.hpp"

using namespace morvane;
namespace fs = std::filesystem;

TEST(ProjectRelativePath, KeepsPathsBelowTheRootAndDropsIgnoredNames) {
  fs::path root = "/home/u/dist/site";  // a root inside a folder named dist is watched normally
  struct Case {
    std::string changed;
    std::optional<std::string> expected;
  } cases[] = {
      {"/home/u/dist/site/index.html", "index.html"},
      {"/home/u/dist/site/pages/index.html", "pages/index.html"},
      {"/home/u/dist/site", std::nullopt},    // the root itself
      {"/home/u/dist/site/", std::nullopt},
      {"/home/u/dist/sites/x.html", std::nullopt},  // not below the root (whole components)
      {"/home/u/other/x.html", std::nullopt},
      {"/home/u/dist/site/.git/HEAD", std::nullopt},
      {"/home/u/dist/site/.git", std::nullopt},
      {"/home/u/dist/site/node_modules/a.js", std::nullopt},
      {"/home/u/dist/site/src/node_modules/x.js", std::nullopt},
      {"/home/u/dist/site/dist/app.js", std::nullopt},
      {"/home/u/dist/site/target/x", std::nullopt},
      {"/home/u/dist/site/.DS_Store", std::nullopt},
      {"/home/u/dist/site/a/.DS_Store", std::nullopt},
      {"/home/u/dist/site/dist2/app.js", "dist2/app.js"},
      {"/home/u/dist/site/.gitignore", ".gitignore"},
      {"/home/u/dist/site/Dist/a.html", "Dist/a.html"},
      {"/home/u/dist/site/targets/x", "targets/x"},
      {"/home/u/dist/site/bad\xFFname", "bad\xEF\xBF\xBDname"},
  };
  // In the last row the byte FF isn't valid UTF-8, so it comes back as the three bytes EF BF BD,
  // the replacement character, and the path can still go into JSON.
  for (const auto& c : cases) {
    EXPECT_EQ(watcher::project_relative_path(c.changed, root), c.expected) << c.changed;
  }
  // A root with a trailing slash has an empty last component in std::filesystem, which must not
  // stop the match.
  EXPECT_EQ(watcher::project_relative_path("/home/u/dist/site/a.html", "/home/u/dist/site/"), "a.html");
}
