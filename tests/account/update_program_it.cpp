// Self-update of the real program: a copy of the built executable in a folder of its own checks
// the loopback update server, downloads a package signed with the real minisign, replaces itself
// and starts again on its fixed port; tampered and unsigned packages are refused and leave the
// executable as it was.
#include <gtest/gtest.h>

#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kToken = "update-token-0123456789";
const std::string kStartLine = "[morvane] web bridge on http://127.0.0.1:";

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = work.path();
    auto keys = test::run_program({"minisign", "-G", "-W", "-p", (dir / "k.pub").string(), "-s",
                                   (dir / "k.key").string()});
    ASSERT_EQ(keys.exit_code, 0) << keys.err;
    std::string pub = files::read_file(dir / "k.pub").value_or("");
    std::string key_line = pub.substr(pub.find('\n') + 1);
    while (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
    test::use_fake_endpoints(fake, {{"update_public_key", key_line}});

    // The installation: a copy of the program; the release: the same program with a marker added
    // (an executable with trailing bytes still runs). The copy leaves out the debugging sections,
    // which are two thirds of the test build and nothing a release carries: every install moves
    // the whole package through TLS and checks it, three times over, on what may be a busy machine.
    fs::create_directories(dir / "bin");
    installed = dir / "bin" / "morvane";
    auto copying = test::run_program({"objcopy", "--strip-debug", test::morvane_binary().string(), installed.string()});
    ASSERT_EQ(copying.exit_code, 0) << copying.err;
    original = files::read_file(installed).value();
    release = original + "\n#release-99\n";
    files::write_file_atomic(dir / "release", release);
    auto signing = test::run_program({"minisign", "-S", "-s", (dir / "k.key").string(), "-m",
                                      (dir / "release").string(), "-t", "morvane 99.0.0"});
    ASSERT_EQ(signing.exit_code, 0) << signing.err;
    signature = files::read_file(dir / "release.minisig").value();
    std::string tampered = release;
    tampered[tampered.size() / 2] ^= 0x20;
    files::write_file_atomic(dir / "tampered", tampered);

    port = test::free_loopback_port();
    run.binary = installed;
    run.start({"MORVANE_PORT=" + std::to_string(port), "MORVANE_WEB_TOKEN=" + kToken}, true);
    ASSERT_EQ(run.port, port);
  }

  void offer(const std::string& file, const std::string& sig) {
    fake.reset();
    Json manifest = {{"version", "99.0.0"},
                     {"notes", "the next one"},
                     {"url", fake.https_base() + "/update/package"},
                     {"signature", sig}};
    fake.script(Json::array({
        {{"path", "/update/morvane/linux-x86_64.json"}, {"json", manifest}},
        {{"path", "/update/package"}, {"file", (work.path() / file).string()}},
    }));
  }

  // An install downloads and checks the whole program (some 50 MB through the TLS fake) and a
  // busy machine takes far longer for that than for an ordinary call, so installs get a longer wait.
  test::HttpAnswer call(const std::string& cmd) {
    const auto wait = cmd == "install_update" ? std::chrono::milliseconds(180s) : std::chrono::milliseconds(20s);
    return run.call(cmd, "{}", {"x-morvane-token: " + kToken}, wait);
  }

  files::TempDir work{"morvane-update-run-"};
  test::FakeServices fake;
  test::ProgramRun run;
  fs::path installed;
  std::string original, release, signature;
  std::uint16_t port = 0;
};

TEST_F(UpdateProgram, RefusesBadPackagesThenInstallsTheSignedOneAndStartsAgain) {
  struct Bad {
    std::string file, signature, expected;
  } bad[] = {
      {"tampered", signature, "couldn't install the update: the update's signature does not match the package"},
      {"release", "", "couldn't install the update: the update's signature is not a minisign signature"},
  };
  for (const auto& b : bad) {
    offer(b.file, b.signature);
    auto check = call("check_update");
    EXPECT_EQ(check.status, 200) << check.body;
    EXPECT_EQ(json::parse(check.body).value_or(Json())["version"], "99.0.0") << check.body;
    auto install = call("install_update");
    EXPECT_EQ(install.status, 400);
    EXPECT_EQ(install.body, b.expected);
    EXPECT_EQ(files::read_file(installed), original) << b.file;
  }

  offer("release", signature);
  // No pending update now (the failed installs dropped it): the install checks by itself.
  try {
    call("install_update");  // the program ends the exchange by starting again
  } catch (const std::exception&) {
  }
  const std::string again = kStartLine + std::to_string(port) + "/__morvane/ui/?token=" + kToken + "\n";
  // The start again is a whole start of the program (longer on a busy machine).
  auto until = std::chrono::steady_clock::now() + 120s;
  while (count_of(run.proc->stderr_text(), again) < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(count_of(run.proc->stderr_text(), again), 2) << run.proc->stderr_text();
  EXPECT_EQ(files::read_file(installed), release);
  // The same process, started again from the new executable, answers on the same port.
  auto settings = call("settings");
  EXPECT_EQ(settings.status, 200) << settings.body;
  EXPECT_FALSE(run.proc->wait_exit(0ms));
  for (const auto& e : fs::directory_iterator(installed.parent_path())) {
    EXPECT_EQ(e.path().filename(), "morvane");
  }
}

}  // namespace
}  // namespace morvane
