// The engine's download path against the loopback HTTPS fake: the version list and a ZIP whose
// chrome-headless-shell is a small launcher for Debian's headless shell, so that an installation
// ends in a real running browser. The system's package is switched off for these tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "account/tools.hpp"
#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "render/install.hpp"
#include "render/rendering_session.hpp"
#include "render/zip_writer.hpp"
#include "support/background_process.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kChildVariable = "MORVANE_TEST_INSTALL_CHILD";
constexpr const char* kListPath = "/cft/chrome-for-testing/last-known-good-versions-with-downloads.json";
constexpr const char* kArchiveName = "chrome-headless-shell-linux64.zip";

// Debian's headless shell (found before the system lookup is switched off).
fs::path system_shell() {
  static const fs::path shell = [] {
    ::unsetenv(std::string(render::kNoSystemRendererVariable).c_str());
    return render::find_system_renderer().value_or(fs::path());
  }();
  return shell;
}

// A child process of the three-process test: needs the engine once, uses it, reports, exits.
// It runs before any test of its process.
class ChildJob : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* cache = std::getenv(kChildVariable);
    if (cache == nullptr) return;
    // The variable names the local data folder to share (other environments may have set theirs).
    ::setenv("XDG_CACHE_HOME", cache, 1);
    core::start_runtime(2);
    int code = 0;
    try {
      auto session = core::block_on(render::launch_renderer());
      Json two = core::block_on(render::evaluate(session, "1+1"));
      std::printf("child-result %s %s\n", json::compact(two).c_str(),
                  render::find_installed_renderer().value_or(fs::path()).c_str());
      render::close_browser(session);
    } catch (const Error& e) {
      std::printf("child-error %s\n", error_text(e).c_str());
      code = 1;
    }
    std::fflush(stdout);
    std::_Exit(code);
  }
};
[[maybe_unused]] ::testing::Environment* child_job = ::testing::AddGlobalTestEnvironment(new ChildJob);

class RendererDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(system_shell().empty()) << "Debian's chromium-headless-shell is needed";
    core::start_runtime(4);
    static test::FakeServices* shared = new test::FakeServices();
    fake = shared;
    fake->reset();
    test::use_fake_endpoints(*fake);
    cache = std::make_unique<files::TempDir>("morvane-install-cache-");
    if (const char* old = std::getenv("XDG_CACHE_HOME")) old_cache = old;
    ::setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
    ::setenv(std::string(render::kNoSystemRendererVariable).c_str(), "1", 1);
    work = std::make_unique<files::TempDir>("morvane-install-zip-");
    archive = work->path() / kArchiveName;
    test::write_zip(archive, {{"chrome-headless-shell-linux64/", test::Entry::dir, 0755, ""},
                              {"chrome-headless-shell-linux64/chrome-headless-shell",
                               test::Entry::file, 0755, launcher()},
                              {"chrome-headless-shell-linux64/LICENSE", test::Entry::file, 0644, "x"}});
  }
  void TearDown() override {
    ::unsetenv(std::string(render::kNoSystemRendererVariable).c_str());
    if (old_cache) ::setenv("XDG_CACHE_HOME", old_cache->c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
  }

  static std::string launcher() {
    return "#!/bin/sh\nexec '" + system_shell().string() + "' \"$@\"\n";
  }
  std::string archive_url() const {
    return fake->https_base() + "/cft-dl/121.0.1/linux64/" + kArchiveName;
  }
  // The version list naming `url` for linux64 (after a build for another platform).
  static Json version_list(const std::string& url, const char* platform = "linux64") {
    Json builds = Json::array();
    builds.push_back(Json{{"platform", "mac-arm64"}, {"url", "https://127.0.0.1:1/mac.zip"}});
    builds.push_back(Json{{"platform", platform}, {"url", url}});
    Json list;
    list["timestamp"] = "2026-12-01T00:00:00.000Z";
    list["channels"]["Stable"]["channel"] = "Stable";
    list["channels"]["Stable"]["version"] = "121.0.1";
    list["channels"]["Stable"]["downloads"]["chrome"] = Json::array();
    list["channels"]["Stable"]["downloads"]["chrome-headless-shell"] = builds;
    return list;
  }
  void serve(Json list, int list_status = 200, int delay_ms = 0) {
    fake->script(Json::array({Json{{"method", "GET"}, {"path", kListPath}, {"status", list_status},
                                   {"json", std::move(list)}},
                              Json{{"method", "GET"}, {"path", "/cft-dl/*"}, {"delayMs", delay_ms},
                                   {"file", archive.string()}}}));
  }
  int requests_to(const std::string& prefix) const {
    int n = 0;
    for (const auto& r : fake->log()) {
      if (r["path"].get<std::string>().rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }
  // Only installed engines are left in the renderer folder: no lock file, no work folder.
  void expect_no_leftovers() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(render::renderer_dir(), ec)) {
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
  }
  std::string install_error() {
    try {
      core::block_on(render::ensure_renderer());
    } catch (const Error& e) {
      return error_text(e);
    }
    return "";
  }

  test::FakeServices* fake = nullptr;
  std::unique_ptr<files::TempDir> cache, work;
  std::optional<std::string> old_cache;
  fs::path archive;
};

TEST_F(RendererDownload, TheFirstLaunchDownloadsTheEngineAndRunsIt) {
  serve(version_list(archive_url()));
  ASSERT_FALSE(render::find_renderer());
  auto session = core::block_on(render::launch_renderer());
  EXPECT_EQ(core::block_on(render::evaluate(session, "1+1")), Json(2));
  render::close_browser(session);

  const fs::path exe = render::renderer_dir() / "chrome-headless-shell-linux64" / "chrome-headless-shell";
  EXPECT_EQ(render::find_renderer(), exe);
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(requests_to("/cft/"), 1);
  EXPECT_EQ(requests_to("/cft-dl/"), 1);
  expect_no_leftovers();

  // Installed: later launches make no request and take no lock.
  EXPECT_EQ(core::block_on(render::ensure_renderer()), exe);
  EXPECT_EQ(requests_to("/cft"), 2);
  expect_no_leftovers();
}

TEST_F(RendererDownload, InstallingOnRequestReportsItsProgress) {
  serve(version_list(archive_url()));
  auto events = events::subscribe_events();
  core::block_on(account::tool_install("renderer", "/usr/bin:/bin"));
  std::vector<std::string> lines;
  while (auto item = events->try_next()) {
    Json e = Json::parse(item->text);
    ASSERT_EQ(e["name"], "tool-progress");
    EXPECT_EQ(e["payload"]["tool"], "renderer");
    lines.push_back(e["payload"]["line"].get<std::string>());
  }
  const std::vector<std::string> expected = {
      "Finding the latest Chrome for Testing\u2026", std::string("Downloading ") + kArchiveName,
      "Unpacking\u2026", "Rendering engine ready."};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(render::find_installed_renderer());
  expect_no_leftovers();
}

TEST_F(RendererDownload, FailuresLeaveNoLockAndNoWorkFolder) {
  struct Case {
    const char* what;
    std::function<void()> script;
    std::string error;  // "" : the installation succeeds
  };
  const std::string url = archive_url();
  const std::string plain = fake->http_base() + "/cft-dl/121.0.1/linux64/" + kArchiveName;
  auto list_rule = [&](Json list, int status = 200) {
    return Json{{"method", "GET"}, {"path", kListPath}, {"status", status}, {"json", std::move(list)}};
  };
  auto archive_rule = [&](Json rule) {
    rule["method"] = "GET";
    rule["path"] = "/cft-dl/*";
    return rule;
  };
  Json no_url = version_list(url);
  no_url["channels"]["Stable"]["downloads"]["chrome-headless-shell"][1].erase("url");
  no_url["channels"]["Stable"]["downloads"]["chrome-headless-shell"].push_back(
      Json{{"platform", "linux64"}, {"url", url}});
  files::TempDir zips("morvane-install-bad-");
  const fs::path flat = zips.path() / "flat.zip";
  test::write_zip(flat, {{"chrome-headless-shell", test::Entry::file, 0755, launcher()}});
  const fs::path escaping = zips.path() / "escaping.zip";
  test::write_zip(escaping, {{"../outside", test::Entry::file, 0644, "x"}});

  const Case cases[] = {
      {"a list served with status 500 is used",
       [&] { fake->script(Json::array({list_rule(version_list(url), 500),
                                       archive_rule(Json{{"file", archive.string()}})})); },
       ""},
      {"a list that is not JSON",
       [&] { fake->script(Json::array({Json{{"path", kListPath}, {"body", "<html>"}}})); },
       "no Chrome for Testing build for Linux"},
      {"the first linux64 build has no address",
       [&] { fake->script(Json::array({list_rule(no_url)})); }, "no Chrome for Testing build for Linux"},
      {"platform names are matched exactly",
       [&] { fake->script(Json::array({list_rule(version_list(url, "Linux64"))})); },
       "no Chrome for Testing build for Linux"},
      {"an archive address that is not https",
       [&] { fake->script(Json::array({list_rule(version_list(plain))})); },
       "no Chrome for Testing build for Linux"},
      {"an archive that redirects to plain http",
       [&] { fake->script(Json::array({list_rule(version_list(url)),
                                       archive_rule(Json{{"status", 302}, {"headers", {{"Location", plain}}}})})); },
       "redirect to an unsupported address from "},
      {"an archive answered 404 with a message",
       [&] { fake->script(Json::array({list_rule(version_list(url)),
                                       archive_rule(Json{{"status", 404}, {"json", {{"message", "Not Found"}}}})})); },
       "download failed: Not Found"},
      {"an archive answered 404 without JSON",
       [&] { fake->script(Json::array({list_rule(version_list(url)),
                                       archive_rule(Json{{"status", 404}, {"body", "gone"}})})); },
       "download failed: HTTP 404"},
      {"an archive that is no ZIP file",
       [&] { fake->script(Json::array({list_rule(version_list(url)),
                                       archive_rule(Json{{"body", "not a zip at all"}})})); },
       "not a zip file"},
      {"an archive entry that leads outside",
       [&] { fake->script(Json::array({list_rule(version_list(url)),
                                       archive_rule(Json{{"file", escaping.string()}})})); },
       "couldn't unpack the zip"},
      {"an executable at the archive's top level",
       [&] { fake->script(Json::array({list_rule(version_list(url)),
                                       archive_rule(Json{{"file", flat.string()}})})); },
       "the download didn't contain chrome-headless-shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->reset();
    files::TempDir fresh("morvane-install-case-");
    ::setenv("XDG_CACHE_HOME", fresh.path().c_str(), 1);
    c.script();
    const std::string error = install_error();
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(render::find_installed_renderer());
    } else {
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
      EXPECT_FALSE(render::find_installed_renderer());
    }
    expect_no_leftovers();
    EXPECT_FALSE(fs::exists(render::renderer_dir() / "outside"));
    EXPECT_FALSE(fs::exists(render::renderer_dir().parent_path() / "outside"));
  }
}

// A lock file nobody holds is abandoned and replaced, whatever its age (300 s, a time in the
// future); one whose holder keeps its flock is waited for, however old it is (a slow download).
TEST_F(RendererDownload, AnAbandonedLockIsReplacedAndAFreshOneWaitedFor) {
  serve(version_list(archive_url()));
  const fs::path dir = render::renderer_dir();
  fs::create_directories(dir);
  const fs::path lock = dir / ".installing";
  for (auto age : {std::chrono::seconds(300), std::chrono::seconds(-120)}) {
    std::ofstream(lock).flush();
    fs::last_write_time(lock, fs::file_time_type::clock::now() - age);
    EXPECT_EQ(install_error(), "");
    EXPECT_FALSE(fs::exists(lock));
    fs::remove_all(dir / "chrome-headless-shell-linux64");
  }
  EXPECT_EQ(requests_to("/cft-dl/"), 2);

  // Held by another installation for longer than 300 s: the call waits and, as soon as that
  // installation's folder appears, returns it while the lock file is still there.
  std::ofstream(lock).flush();
  const int holder = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::seconds(400));
  std::optional<fs::path> found;
  std::thread waiter([&] { found = core::block_on(render::ensure_renderer()); });
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(found);
  const fs::path other = dir / "from-another-process" / "chrome-headless-shell";
  fs::create_directories(other.parent_path());
  std::ofstream(other) << launcher();
  waiter.join();
  EXPECT_EQ(found, other);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(requests_to("/cft-dl/"), 2);

  // A partner that fails (its lock goes, no engine): the waiting call fails and installs nothing.
  fs::remove_all(other.parent_path());
  fs::last_write_time(lock, fs::file_time_type::clock::now());
  std::string error;
  std::thread failing([&] { error = install_error(); });
  std::this_thread::sleep_for(700ms);
  fs::remove(lock);
  ::close(holder);
  failing.join();
  EXPECT_EQ(error, "the rendering engine couldn't be downloaded; check the connection and try again");
  EXPECT_EQ(requests_to("/cft-dl/"), 2);
}

// A process killed in the middle of its download leaves its lock and a partial file behind: the
// next launch takes the lock at once (its holder is gone), deletes the partial download and
// installs, instead of waiting for the lock to age.
TEST_F(RendererDownload, ALockWhoseHolderWasKilledIsTakenAtOnce) {
  fake->script(Json::array(
      {Json{{"method", "GET"}, {"path", kListPath}, {"json", version_list(archive_url())}},
       // The first download trickles in (it would take half a minute); later ones are quick.
       Json{{"method", "GET"}, {"path", "/cft-dl/*"}, {"times", 1}, {"chunks", 2000},
            {"file", archive.string()}},
       Json{{"method", "GET"}, {"path", "/cft-dl/*"}, {"file", archive.string()}}}));
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  test::BackgroundProcess child(
      {self, "--gtest_filter=RendererDownload.ALockWhoseHolderWasKilledIsTakenAtOnce"},
      {std::string(kChildVariable) + "=" + cache->path().string(),
       std::string(render::kNoSystemRendererVariable) + "=1",
       std::string("MORVANE_ENDPOINTS=") + std::getenv("MORVANE_ENDPOINTS"),
       "TMPDIR=" + work->path().string()});
  const fs::path dir = render::renderer_dir();
  const fs::path work_folder = dir / (".download-" + std::to_string(child.pid()));
  auto partial = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(work_folder, ec)) {
      if (e.is_regular_file() && e.file_size() > 0) return true;
    }
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !partial() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
  }
  ASSERT_TRUE(partial()) << child.stderr_text();
  ASSERT_TRUE(fs::exists(dir / ".installing"));
  ::kill(child.pid(), SIGKILL);
  ASSERT_TRUE(child.wait_exit(10s));

  std::optional<fs::path> found;
  std::string error;
  std::atomic<bool> done{false};
  std::thread next([&] {
    try {
      found = core::block_on(render::ensure_renderer());
    } catch (const Error& e) {
      error = error_text(e);
    }
    done = true;
  });
  const auto started = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - started < 30s) std::this_thread::sleep_for(10ms);
  const bool in_time = done;
  // A call still waiting for the lock to age is let go, so that the test ends.
  if (!in_time) fs::last_write_time(dir / ".installing", fs::file_time_type::clock::now() - 400s);
  next.join();
  EXPECT_TRUE(in_time) << "the launch waited for the killed process's lock";
  EXPECT_EQ(error, "");
  EXPECT_EQ(found, dir / "chrome-headless-shell-linux64" / "chrome-headless-shell");
  EXPECT_EQ(requests_to("/cft-dl/"), 2);
  expect_no_leftovers();
}

// Three processes need the engine at the same moment: one downloads, the others wait for its
// lock and then use what it installed.
TEST_F(RendererDownload, ThreeProcessesAtOnceDownloadOnce) {
  serve(version_list(archive_url()), 200, 1500);
  const std::vector<std::string> env = {
      std::string(kChildVariable) + "=" + cache->path().string(),
      std::string(render::kNoSystemRendererVariable) + "=1",
      std::string("MORVANE_ENDPOINTS=") + std::getenv("MORVANE_ENDPOINTS"),
      // The child ends with _Exit, so what its environments made goes where this test removes it.
      "TMPDIR=" + work->path().string()};
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Any one test to run makes the child's environments start; the child ends before it runs.
  const std::vector<std::string> argv = {self, "--gtest_filter=RendererDownload.ThreeProcessesAtOnceDownloadOnce"};
  std::vector<test::RunResult> results(3);
  std::vector<std::thread> children;
  for (int i = 0; i < 3; ++i) {
    children.emplace_back([&, i] { results[i] = test::run_program(argv, "", env, 90s); });
  }
  for (auto& t : children) t.join();
  const fs::path exe =
      cache->path() / "morvane" / "renderer" / "chrome-headless-shell-linux64" / "chrome-headless-shell";
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("child-result 2 " + exe.string() + "\n"), std::string::npos) << r.out << r.err;
  }
  EXPECT_EQ(requests_to("/cft-dl/"), 1);
  EXPECT_EQ(requests_to("/cft/"), 1);
  expect_no_leftovers();
}

}  // namespace
