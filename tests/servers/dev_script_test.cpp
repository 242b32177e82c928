/*
 * Writes small package.json files into temporary folders and checks what is worked out from them:
 * the script to run, the package manager that runs it, and the port flags its tool takes. The
 * first two come from one detect_dev_script call, the third from port_arguments, which is given
 * the run arguments and the port. Both look at the folder on disk, so each case writes its file
 * before asking.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "servers/dev_script.hpp"

namespace morvane::servers {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the text is flushed and closed by the end of the statement, before
// a caller reads it. Opening truncates, so a later case replaces the earlier file whole.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(DevScript, ChoosesTheScriptByNameNotByOrder) {
  files::TempDir dir;
  struct Case {
    const char* package;
    const char* command;  // nullptr: none
  } cases[] = {
      {R"({"scripts":{"start":"node s.js","dev":"vite"}})", "npm run dev"},
      {R"({"scripts":{"serve":"x","start":"y"}})", "npm run start"},
      {R"({"scripts":{"dev":null}})", "npm run dev"},
      {R"({"scripts":{"build":"vite build","test":"vitest"}})", nullptr},
      {R"({"scripts":["dev"]})", nullptr},
      {R"({"name":"x"})", nullptr},
      {R"([1,2])", nullptr},
      {R"({"scripts":{"dev":"vite"}} trailing)", nullptr},
  };
  // The key alone decides: a null dev is still picked, while text after the closing brace refuses
  // the whole file.
  for (const auto& c : cases) {
    write(dir.path() / "package.json", c.package);
    auto found = detect_dev_script(dir.path());
    if (c.command == nullptr) {
      EXPECT_FALSE(found) << c.package;
    } else {
      ASSERT_TRUE(found) << c.package;
      EXPECT_EQ(found->command, c.command);
      EXPECT_EQ(found->args.size(), 2u);
      EXPECT_EQ(found->args[0], "run");
    }
  }
  EXPECT_FALSE(detect_dev_script(dir.path() / "missing"));
}

TEST(DevScript, ChoosesTheManagerByLockFile) {
  struct Case {
    std::vector<const char*> locks;
    const char* manager;
  } cases[] = {
      {{"yarn.lock", "pnpm-lock.yaml"}, "pnpm"}, {{"bun.lock"}, "bun"}, {{"bun.lockb"}, "bun"},
      {{"package-lock.json"}, "npm"},           {{"yarn.lock"}, "yarn"}, {{}, "npm"},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps one case's lock files from deciding the next.
    files::TempDir dir;
    write(dir.path() / "package.json", R"({"scripts":{"dev":"vite"}})");
    for (const char* lock : c.locks) fs::create_directory(dir.path() / lock);  // existence counts
    auto found = detect_dev_script(dir.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->manager, c.manager);
    EXPECT_EQ(found->command, std::string(c.manager) + " run dev");
  }
}

TEST(DevScript, PortArgumentsFollowTheFirstWord) {
  files::TempDir dir;
  struct Case {
    const char* script;
    std::vector<std::string> want;
  } cases[] = {
      {"vite --host", {"--port", "5173"}}, {"next dev", {"-p", "5173"}},
      {"astro dev", {"--port", "5173"}},   {"nuxi dev", {"-p", "5173"}},
      {"nuxt", {"-p", "5173"}},            {"react-scripts start", {}},
      {"npx vite", {}},                    {"  \\t vite", {"--port", "5173"}},
      {"\xE3\x80\x80vite", {"--port", "5173"}},  // ideographic space
      {"vite.cmd", {}},                    {"", {}},
  };
  for (const auto& c : cases) {
    // The script is pasted in unescaped, so the backslash and t of one case reach the parser as a
    // JSON escape and become a tab.
    write(dir.path() / "package.json", std::string(R"({"scripts":{"dev":)") + "\"" + c.script + "\"}}");
    EXPECT_EQ(port_arguments(dir.path(), {"run", "dev"}, 5173), c.want) << c.script;
  }
  write(dir.path() / "package.json", R"({"scripts":{"dev":null}})");
  EXPECT_TRUE(port_arguments(dir.path(), {"run", "dev"}, 5173).empty());
  EXPECT_TRUE(port_arguments(dir.path(), {"run"}, 5173).empty());
}

}  // namespace
}  // namespace morvane::servers
