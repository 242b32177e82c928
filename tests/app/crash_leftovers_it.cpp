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

// A first start's installer in a child of its own, killed while a built-in's folder is half made
// (the folder stands under its temporary name and has some of its files). The installer is
// stopped the moment the folder appears and looked at: a folder already renamed into place (the
// child was quicker than the look) means another try in a fresh home. The child never outlives
// the test.
struct InstallerCutOff {
  fs::path home, data, projects_folder;
};

bool cut_off_an_installer_mid_write(const InstallerCutOff& at) {
  const fs::path systems = at.projects_folder / "Design Systems";
  fs::create_directories(systems);
  test::InotifyEvents in;
  EXPECT_GE(in.watch(systems, IN_CREATE), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto reg = projects::open_project_store(at.data);
    reg->projects_folder = at.projects_folder;
    systems::install_builtin_projects(*reg);
    ::_exit(0);
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  std::optional<std::string> made;
  while ((made = in.next_name(std::chrono::seconds(60))) && made->find("harvest") == std::string::npos) {
  }
  ::kill(child, SIGSTOP);
  const int inside = made && files::is_temporary_name(*made) ? in.watch(systems / *made, IN_CREATE) : -1;
  bool mid_write = inside >= 0;
  if (mid_write) {
    // The first entry made inside it: the kill lands with the folder half filled.
    ::kill(child, SIGCONT);
    mid_write = in.next_name(std::chrono::seconds(60), inside).has_value();
  }
  in.close();
  return mid_write;
}

TEST(CrashLeftovers, ABuiltinCutOffMidWriteIsListedOnceAfterTheNextStart) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  std::optional<files::TempDir> home;
  InstallerCutOff at;
  bool cut = false;
  for (int attempt = 0; attempt < 10 && !cut; ++attempt) {
    home.emplace("crash-leftovers-home-");
    ::setenv("HOME", home->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home->path() / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home->path() / "share").c_str(), 1);
    at = {home->path(), home->path() / "data", home->path() / "Morvane"};
    cut = cut_off_an_installer_mid_write(at);
  }
  ASSERT_TRUE(cut) << "the installer was never caught with a built-in half made";
  const fs::path& data = at.data;

  // Other writes that a crash cut off: the stores' temporary files of the program's earlier
  // versions, in its data folder.
  files::write_file_atomic(data / ".projects.json.tmp-Ab12Cd", "{\"half");
  files::write_file_atomic(data / ".settings.json.tmp-Zx98Yw", "{\"half");
  auto reg = projects::open_project_store(data);
  reg->projects_folder = at.projects_folder;
  projects::Project site = projects::make_project(*reg, "Site", projects::Kind::design, std::nullopt);
  fs::create_directories(site.path / "pages");
  // A user's file in a project under a name like those: the user's, never taken.
  files::write_file_atomic(site.path / "pages" / ".big.html.tmp-Q1w2E3", std::string(4096, 'x'));
  files::write_file_atomic(site.path / "pages" / "big.html", "<p>whole</p>");

  // The next start began after all of it.
  app::remove_crash_leftovers(data, std::chrono::system_clock::now() + std::chrono::seconds(1));
  systems::install_builtin_projects(*reg);

  int harvests = 0;
  for (const auto& p : reg->list_projects()) harvests += p.name == "Harvest" ? 1 : 0;
  EXPECT_EQ(harvests, 1);
  EXPECT_EQ(temporary_names_below(at.home), std::vector<std::string>{});
  EXPECT_FALSE(files::entry_exists(data / ".projects.json.tmp-Ab12Cd"));
  EXPECT_FALSE(files::entry_exists(data / ".settings.json.tmp-Zx98Yw"));
  EXPECT_EQ(files::read_file(site.path / "pages" / "big.html"), "<p>whole</p>");
  EXPECT_EQ(files::read_file(site.path / "pages" / ".big.html.tmp-Q1w2E3"), std::string(4096, 'x'));
}

}  // namespace
