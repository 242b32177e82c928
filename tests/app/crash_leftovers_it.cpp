// A first start killed outright while it installs the built-ins, and the files other crashed
// writes left under the program's temporary names: the next start's steps (the clean-up, then the
// installer) list each built-in once and leave none of those names behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/setup.hpp"
#include "core/files.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"
#include "support/support.hpp"
#include "systems/builtin_systems.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {


std::vector<std::string> temporary_names_below(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (files::is_temporary_name(it->path().filename().string())) out.push_back(it->path().string());
  }
  return out;
}

TEST(CrashLeftovers, ABuiltinCutOffMidWriteIsListedOnceAfterTheNextStart) {
  files::TempDir home("crash-leftovers-home-");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  const fs::path data = home.path() / "data";
  const fs::path projects_folder = home.path() / "Morvane";
  const fs::path systems = projects_folder / "Design Systems";
  fs::create_directories(systems);

  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, systems.c_str(), IN_CREATE), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto reg = projects::open_project_store(data);
    reg->projects_folder = projects_folder;
    systems::install_builtin_projects(*reg);
    ::_exit(0);
  }
  // The first entry made for Harvest, then the first made inside it: the kill lands mid-write.
  std::optional<std::string> made;
  while ((made = test::next_inotify_name(in, std::chrono::seconds(60))) && made->find("harvest") == std::string::npos) {
  }
  ASSERT_TRUE(made.has_value());
  ASSERT_GE(::inotify_add_watch(in, (systems / *made).c_str(), IN_CREATE), 0);
  test::next_inotify_name(in, std::chrono::seconds(60));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(in);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Other writes that a crash cut off: the stores' and a project's temporary files.
  files::write_file_atomic(data / ".projects.json.tmp-Ab12Cd", "{\"half");
  files::write_file_atomic(data / ".settings.json.tmp-Zx98Yw", "{\"half");
  auto reg = projects::open_project_store(data);
  reg->projects_folder = projects_folder;
  projects::Project site = projects::make_project(*reg, "Site", projects::Kind::design, std::nullopt);
  fs::create_directories(site.path / "pages");
  files::write_file_atomic(site.path / "pages" / ".big.html.tmp-Q1w2E3", std::string(4096, 'x'));
  files::write_file_atomic(site.path / "pages" / "big.html", "<p>whole</p>");

  // The next start began after all of it.
  app::remove_crash_leftovers(data, std::chrono::system_clock::now() + std::chrono::seconds(1));
  systems::install_builtin_projects(*reg);

  int harvests = 0;
  for (const auto& p : reg->list_projects()) harvests += p.name == "Harvest" ? 1 : 0;
  EXPECT_EQ(harvests, 1);
  EXPECT_EQ(temporary_names_below(home.path()), std::vector<std::string>{});
  EXPECT_EQ(files::read_file(site.path / "pages" / "big.html"), "<p>whole</p>");
}

}  // namespace
