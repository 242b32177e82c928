// The real binary's window under a virtual display: the interface from the app scheme, the
// command channel through the real dispatcher, events in order in batches, frames kept off the
// channel, links handed to the default program. Each run is driven by a probe script
// (MORVANE_WINDOW_PROBE) that runs in the interface page and answers one JSON line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/keyring_lock.hpp"
#include "support/support.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Windowed tests write a probe script into a temporary home, start the program with its
// environment pointed there and check the JSON it prints. Scripts come from the probes folder,
// some with placeholders such as __PORT__ that are replaced before the run. Page servers, fake
// services and desktop entries must be ready before run_probe, because that call returns only once
// the program has ended or its time is up. The windowed tests skip without DISPLAY, while the last
// test runs without one on purpose. A missing fixture throws, which fails the test at once.
std::string fixture(const std::string& name) {
  auto text = files::read_file(fs::path(MORVANE_TEST_DIR) / "probes" / name);
  if (!text) throw std::runtime_error("missing fixture " + name);
  return *text;
}

// The search resumes after the inserted text, so `to` may contain `from`: replacing "a" with "aa"
// in "aba" gives "aabaa" and stops. `from` must not be empty, since an empty text is found at
// every position and the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A loopback HTTP server answering every path (frame.html with the attack page), remembering
// the paths it was asked for.
class LoopbackPages {
 public:
  LoopbackPages() {
    // Close-on-exec keeps the socket out of the programs the test starts.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen");
    }
    // sin_port was left at zero, so the system picked a free port; getsockname tells which one.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    frame_ = fixture("frame.html");
    // Started last, once the socket listens and frame_ is filled. Neither port_ nor frame_ changes
    // afterwards, so both are read without the lock.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPages() {
    // The order matters: the flag lets serve() leave its loop, the join waits for a request in
    // progress, and only then is the socket closed, so the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> paths() {
    // Returns a copy made under the lock, since the server thread may still be adding paths.
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms limit is what makes the loop look at stop_ again when nobody connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // Reads until the blank line that ends the request head. A client that stays silent for two
      // seconds or hangs up ends the wait, and whatever arrived is handled as the request.
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string path;
      auto sp = req.find(' ');
      // For "GET /frame.html HTTP/1.1" the spaces are at 3 and 15, so this takes 11 characters
      // from 4: "/frame.html". A query string stays part of the path.
      if (sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      {
        std::lock_guard lock(mu_);
        // Recorded before the answer is written, so a client that has its answer also has its path
        // in the list.
        paths_.push_back(path);
      }
      std::string body = path == "/frame.html" ? frame_ : "ok";
      std::string type = path == "/frame.html" ? "text/html" : "text/plain";
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                           "\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string frame_;
  std::atomic<bool> stop_{false};
  // Declared before mu_ and paths_, which serve() uses. Starting the thread in the constructor's
  // body, not in an initialiser, ensures they exist by then.
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// answer stays null when the run printed no probe line or one that isn't JSON; run_probe has then
// already recorded the failure.
struct ProbeRun {
  test::RunResult run;
  Json answer;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // Skipping in SetUp also skips the test body, so home_ is never used while it is still empty.
    // A DISPLAY set to nothing counts as missing.
    if (!display || !*display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    home_ = std::make_unique<files::TempDir>("morvane-window-");
    fs::create_directories(home_->path() / "config");
    fs::create_directories(home_->path() / "data");
  }

  fs::path home() const { return home_->path(); }

  // Runs the program with `script` as its probe and returns the run with the parsed answer.
  // Failures are recorded without being fatal, because the method returns a value; callers go on
  // with whatever was read.
  ProbeRun run_probe(const std::string& script, std::vector<std::string> extra_env = {}) {
    fs::path file = home() / "probe.js";
    // The temporary stream closes at the end of the statement, so the script is completely on disk
    // before the program starts.
    std::ofstream(file) << script;
    // Every folder variable points into the temporary home, which keeps the user's own settings
    // and projects out of the run. Entries without an equals sign name variables the program is to
    // run without.
    std::vector<std::string> env = {
        "HOME=" + home().string(),
        "XDG_DATA_HOME=" + (home() / "data").string(),
        "XDG_CONFIG_HOME=" + (home() / "config").string(),
        "XDG_CACHE_HOME=" + (home() / "cache").string(),
        "MORVANE_WINDOW_PROBE=" + file.string(),
        "MORVANE_PORT=0",
        "MORVANE_WEB_TOKEN",
        "WAYLAND_DISPLAY",
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    ProbeRun out;
    out.run = test::run_program({test::morvane_binary().string()}, "", env,
                                std::chrono::seconds(90));
    const std::string marker = "[morvane] probe: ";
    auto at = out.run.out.find(marker);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no probe answer; exit " << out.run.exit_code << "\nstdout: " << out.run.out
                    << "\nstderr: " << out.run.err;
      return out;
    }
    auto end = out.run.out.find('\n', at);
    // The marker is 17 characters long, so with the marker at 0 and the line break at 19 this
    // takes two characters from 17. Without a line break the length is far too large and substr
    // stops at the end of the output.
    auto parsed = json::parse(out.run.out.substr(at + marker.size(), end - at - marker.size()));
    if (!parsed) ADD_FAILURE() << "probe answer is not JSON: " << out.run.out;
    out.answer = parsed ? *parsed : Json();
    EXPECT_FALSE(out.answer.contains("probeError")) << out.answer.dump();
    return out;
  }

  std::unique_ptr<files::TempDir> home_;
};

// Moves the build's interface output aside for the life of the object: the window must not need it.
class DistAside {
 public:
  DistAside() : dist_(test::morvane_binary().parent_path() / "ui" / "dist") {
    // += extends the name itself, giving "dist.aside" next to "dist". The / operator would give a
    // path inside the folder, which it can't be renamed to.
    aside_ = dist_;
    aside_ += ".aside";
    // What a killed run left aside is older than the build's current output.
    if (fs::exists(dist_)) fs::remove_all(aside_);
    // If there is no current output, a folder left aside by an earlier run stays and the
    // destructor puts it back.
    if (fs::exists(dist_)) fs::rename(dist_, aside_);
  }
  ~DistAside() {
    // Removal and renaming report through ec, since an exception leaving a destructor ends the
    // process.
    std::error_code ec;
    if (!fs::exists(aside_)) return;
    // A build that made the output again meanwhile left the newer one: the one aside goes.
    if (fs::exists(dist_)) fs::remove_all(aside_, ec);
    else fs::rename(aside_, dist_, ec);
  }

 private:
  fs::path dist_, aside_;
};

std::string success_command() {
  // A command that answers without a project or outside services, once it exists.
  auto names = commands::command_names();
  // The first name the dispatcher knows wins, so the order of this list is the order of
  // preference.
  for (const char* c : {"preview_origin", "settings", "app_paths", "list_projects", "usage"}) {
    if (std::find(names.begin(), names.end(), c) != names.end()) return c;
  }
  // No candidate exists: the caller still makes its other checks and skips only the one on the
  // successful call.
  return "";
}

TEST_F(WindowTest, InterfaceLoadsFromTheAppSchemeAndCallReachesTheDispatcher) {
  // Held for the whole test, so the folder comes back even when an ASSERT returns early.
  DistAside aside;
  fs::path artifacts = test::morvane_binary().parent_path() / "artifacts";
  fs::create_directories(artifacts);
  fs::path snapshot = artifacts / "window.png";
  // Removes the picture of an earlier run; otherwise the check for the file could pass without a
  // new one.
  fs::remove(snapshot);
  std::string script = fixture("channel.js");
  std::string ok_cmd = success_command();
  replace_all(script, "__SUCCESS_CMD__", ok_cmd);
  replace_all(script, "__SNAPSHOT__", snapshot.string());
  auto probe = run_probe(script);
  const Json& a = probe.answer;
  EXPECT_EQ(probe.run.exit_code, 0) << probe.run.err;

  // Here and in the tests below, the default given to value() is a wrong answer, so a member
  // missing from the probe's answer fails the check instead of passing it.
  EXPECT_EQ(a.value("hasHost", false), true);
  EXPECT_EQ(a.value("href", ""), "morvane://localhost/");
  EXPECT_EQ(a.value("title", ""), "Morvane");
  EXPECT_EQ(a.value("version", ""), MORVANE_VERSION);
  EXPECT_TRUE(a.value("mode", "") == "light" || a.value("mode", "") == "dark");
  EXPECT_NE(a.value("text", "").find("Morvane"), std::string::npos);

  // Rejections are plain texts, word for word.
  const std::pair<const char*, const char*> rejections[] = {
      {"unknown", "unknown command x"},
      {"nullArgs", "unknown command x"},
      {"otherCommand", "Command list_projects not found"},
      {"noCmd", "invalid args `cmd` for command `call`: command call missing required key cmd"},
      {"numberCmd", "invalid args `cmd` for command `call`: invalid type: integer `5`, expected a string"},
      {"noArgs", "invalid args `args` for command `call`: command call missing required key args"},
  };
  for (const auto& [key, text] : rejections) {
    // Fatal because operator[] on a const Json must not be given a key that isn't there.
    ASSERT_TRUE(a.contains(key)) << key;
    EXPECT_EQ(a[key].value("err", ""), text) << key;
    // The page has to receive a plain string, not an error object that merely prints the same
    // text.
    EXPECT_EQ(a[key].value("type", ""), "string") << key;
  }

  // The content security policy arrives as a header and is enforced.
  std::string csp = a.value("csp", "");
  // The semicolon is part of the match: 'self' has to be the directive's last source, so a source
  // added after it fails here.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("frame-src 'self' http://127.0.0.1:* http://localhost:*"), std::string::npos);
  EXPECT_EQ(csp.find("ipc:"), std::string::npos);
  EXPECT_EQ(a.value("contentType", ""), "text/html; charset=utf-8");
  EXPECT_EQ(a.value("evalAllowed", true), false);

  EXPECT_EQ(a.value("snapshot", ""), "saved");
  EXPECT_TRUE(fs::exists(snapshot));
  EXPECT_GT(fs::file_size(snapshot), 1000u);

  // Placed after the other checks so that they count even when no suitable command exists.
  if (ok_cmd.empty()) GTEST_SKIP() << "no command that answers without a project exists yet";
  ASSERT_TRUE(a.contains("success"));
  EXPECT_TRUE(a["success"].contains("ok")) << a["success"].dump();
}

// Without a graphics processor the window paints its pages on the processor (set before the
// window's libraries load); WebGL and 2D canvases, which designs use in the project view, still
// draw and read back what they drew.
TEST_F(WindowTest, CanvasesAndWebGLDrawWhateverTheWindowPaintsWith) {
  auto probe = run_probe(fixture("canvases.js"));
  const Json& a = probe.answer;
  EXPECT_EQ(probe.run.exit_code, 0) << probe.run.err;
  EXPECT_EQ(a.value("webgl", false), true);
  // Opaque red here and opaque green below: different colours, so one result can't pass for the
  // other. A missing member is null and equals neither.
  EXPECT_EQ(a.value("webglPixel", Json()), Json::parse("[255,0,0,255]"));
  EXPECT_EQ(a.value("flatPixel", Json()), Json::parse("[0,255,0,255]"));
}

TEST_F(WindowTest, DesktopModeReachesHomeShortcutsAndSettingsThroughTheHost) {
  // An output stream doesn't create folders; without this the settings would silently not be
  // written.
  fs::create_directories(home() / "data" / "morvane");
  // The built-ins' version mark: the home this test expects holds no projects yet.
  std::ofstream(home() / "data" / "morvane" / "settings.json") << R"({"setupDone": true, "builtinSystems": "4"})";
  auto probe = run_probe(fixture("views.js"));
  const Json& a = probe.answer;
  EXPECT_EQ(a.value("hasHost", false), true);
  EXPECT_EQ(a.value("splashGone", false), true);
  EXPECT_EQ(a.value("home", false), true);
  EXPECT_EQ(a.value("empty", false), true);
  EXPECT_EQ(a.value("titlebar", ""), "native");
  EXPECT_EQ(a.value("shortcuts", false), true);
  // An exact count, so adding or removing a shortcut row means changing this number.
  EXPECT_EQ(a.value("shortcutRows", 0), 26);
  EXPECT_EQ(a.value("accountKnown", false), true);
  EXPECT_EQ(a.value("settings", false), true);
  EXPECT_EQ(a.value("defaultModel", ""), "opus");
}

// The built-ins are installed beside the window's start on a first run: the interface's calls wait
// for them, so Home's first list already counts every one of them.
TEST_F(WindowTest, FirstStartHomeCountsTheBuiltInsItsFirstListHolds) {
  // No settings are written beforehand, unlike in the test above, so the program starts on an
  // empty data folder.
  auto probe = run_probe(fixture("first_start.js"));
  const Json& a = probe.answer;
  ASSERT_EQ(a.value("home", false), true) << a.dump();
  // The counts come from the probe and only have to be above zero, so the test holds when
  // built-ins are added or removed.
  const int systems = a.value("systems", 0), voices = a.value("voices", 0);
  EXPECT_GT(systems, 0);
  EXPECT_GT(voices, 0);
  const std::string status = a.value("status", "");
  // Searching for the singular matches both forms: "12 design system" is also found in "12 design
  // systems".
  EXPECT_NE(status.find(std::to_string(systems) + " design system"), std::string::npos) << status;
  EXPECT_NE(status.find(std::to_string(voices) + " voice"), std::string::npos) << status;
  // The same mark the desktop-mode test writes as builtinSystems; the two have to change together.
  EXPECT_EQ(a.value("mark", ""), "4");
}

TEST_F(WindowTest, ThousandEventsArriveInOrderInBatches) {
  auto probe = run_probe(fixture("events.js"));
  const Json& a = probe.answer;
  EXPECT_EQ(a.value("count", 0), 1000);
  EXPECT_EQ(a.value("inOrder", false), true);
  // Zero is the expected count here, so the default is -1.
  EXPECT_EQ(a.value("removedGot", -1), 0);
  EXPECT_EQ(a.value("wrongName", -1), 0);
  int batches = a.value("batches", 0);
  EXPECT_GE(batches, 1);
  // Fewer than 100 batches for 1000 events means more than ten events per batch on average.
  EXPECT_LT(batches, 100) << "events should be delivered many at a time";
}

TEST_F(WindowTest, FrameFromALoopbackServerCannotReachTheChannel) {
  // Declared before the run so that its port can go into the script and it still answers while the
  // page loads the frame.
  LoopbackPages pages;
  std::string script = fixture("frames.js");
  replace_all(script, "__PORT__", std::to_string(pages.port()));
  auto probe = run_probe(script);
  const Json& a = probe.answer;
  ASSERT_FALSE(a.value("timedOut", false)) << "the frame never reported";
  EXPECT_EQ(a.value("hostVisible", true), false);
  EXPECT_EQ(a.value("deliverVisible", true), false);
  EXPECT_EQ(a.value("parentHost", ""), "blocked");
  // The message handler is reachable from every frame, but without the nonce nothing gets through.
  const std::string forbidden = R"({"ok":false,"error":"forbidden"})";
  for (const char* key : {"noNonce", "wrongNonce", "emptyNonce", "notText", "openUrl"}) {
    // When the frame reports no channel there are no replies to compare, and the loop ends at its
    // first key.
    if (!a.value("channel", false)) break;
    EXPECT_EQ(a.value(key, ""), forbidden) << key;
  }
}

TEST_F(WindowTest, BlankTargetLinkGoesToTheDefaultProgramAndTheMainFrameStays) {
  LoopbackPages pages;
  // A default program for http addresses that writes down what it was given.
  fs::path opened = home() / "opened.txt";
  fs::path tool = home() / "fake-browser.sh";
  // Appends one line per call, so a link handed over twice would give two lines and fail the exact
  // comparison below.
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(tool, fs::perms::owner_all);
  fs::create_directories(home() / "data" / "applications");
  // The data folder is the program's XDG_DATA_HOME, where desktop entries are looked up under
  // applications. %u in Exec is replaced by the address.
  std::ofstream(home() / "data" / "applications" / "morvane-fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << tool.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  // mimeapps.list in XDG_CONFIG_HOME is the user's own choice of default programs and comes before
  // the system's.
  std::ofstream(home() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=morvane-fake-browser.desktop\n"
      << "x-scheme-handler/https=morvane-fake-browser.desktop\n";

  std::string script = fixture("links.js");
  replace_all(script, "__PORT__", std::to_string(pages.port()));
  auto probe = run_probe(script);
  const Json& a = probe.answer;
  EXPECT_EQ(a.value("before", ""), "morvane://localhost/");
  EXPECT_EQ(a.value("after", ""), "morvane://localhost/");

  std::string got;
  // The default program runs as a separate process and may write its file after the window has
  // ended. The wait is at most 100 times 50 ms, five seconds.
  for (int i = 0; i < 100 && got.empty(); ++i) {
    got = files::read_file(opened).value_or("");
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string port = std::to_string(pages.port());
  EXPECT_EQ(got, "http://127.0.0.1:" + port + "/opened?from=blank\n");
  // The fake browser only writes down the address and requests nothing, so a request for it here
  // would have come from the window.
  for (const auto& p : pages.paths()) {
    EXPECT_NE(p, "/opened?from=blank") << "the link was loaded in the window";
    EXPECT_NE(p, "/handled");
  }
}

TEST_F(WindowTest, GitHubSignInCopiesTheCodeAndBringsTheWindowBack) {
  test::hold_keyring_lock();
  test::FakeServices fake;
  test::use_fake_endpoints(fake);
  // Scripted before the run, which blocks this thread until the program ends. The first reply
  // hands out the code with a polling interval of one second, and the token request is granted
  // without a pending reply, so sign-in finishes quickly.
  fake.script(Json::parse(R"([
    {"method": "POST", "path": "/github/login/device/code", "json":
      {"device_code": "dev-w", "user_code": "WXYZ-0042", "interval": 1, "expires_in": 60}},
    {"method": "POST", "path": "/github/login/oauth/access_token", "json": {"access_token": "good-window-token"}}
  ])"));
  auto probe = run_probe(fixture("github.js"));
  const Json& a = probe.answer;
  // A Json default returns the member as it is, so a null login fails the comparison and prints
  // the answer; a text default would throw on null.
  EXPECT_EQ(a.value("login", Json()), "octocat") << a.dump();
  ASSERT_TRUE(a["codes"].is_array()) << a.dump();
  // One entry exactly: the code must reach the page a single time.
  ASSERT_EQ(a["codes"].size(), 1u) << a.dump();
  const Json& code = a["codes"][0];
  EXPECT_EQ(code.value("code", Json()), "WXYZ-0042") << code.dump();
  EXPECT_EQ(code.value("url", Json()), fake.https_base() + "/github/login/device") << code.dump();
  EXPECT_EQ(code.value("copied", Json()), true) << code.dump();
  // Read back from the system clipboard; the window is shown and focused again.
  EXPECT_EQ(a["after"].value("clipboard", Json()), "WXYZ-0042") << a.dump();
  EXPECT_EQ(a["after"].value("iconified", true), false) << a.dump();
  EXPECT_EQ(a["after"].value("active", false), true) << a.dump();
}

// A plain TEST, so it doesn't go through WindowTest's SetUp and runs on machines without a display
// too.
TEST(WindowMode, WithoutADisplayTheCoreRunsHeadless) {
  files::TempDir home("morvane-headless-");
  // The program is expected to outlast the limit, so a passing run takes the full eight seconds.
  auto run = test::run_program({test::morvane_binary().string()}, "",
                               {"DISPLAY", "WAYLAND_DISPLAY", "HOME=" + home.path().string(),
                                "XDG_DATA_HOME=" + (home.path() / "data").string(), "MORVANE_PORT=0"},
                               std::chrono::seconds(8));
  // Still serving when the time ran out: killed, not ended with an error.
  EXPECT_EQ(run.exit_code, -1) << run.err;
  EXPECT_EQ(run.err.find("error while running"), std::string::npos) << run.err;
  // The folder shows that the core got as far as setting up its data, not merely that the process
  // stayed alive.
  EXPECT_TRUE(fs::exists(home.path() / "data" / "morvane" / "chats"));
}

}  // namespace
}  // namespace morvane
