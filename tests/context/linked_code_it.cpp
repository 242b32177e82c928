// Fetching linked code from the loopback GitHub fake (tarballs, with and without the stored
// token) and from git repositories with the real git program.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "account/credentials.hpp"
#include "context/linked_code.hpp"
#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/user_folder.hpp"
#include "support/background_process.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/keyring_lock.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace morvane::context;

namespace {

// Makes missing parent folders first, so the tests can write straight into folders that don't
// exist yet, such as the code folder.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

// A GitHub-style tarball: everything under one top folder.
void make_tarball(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& files) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The ASSERT is allowed because the function returns nothing. It leaves only this function, so
  // the caller goes on without a tarball.
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& [path, data] : files) {
    archive_entry* e = archive_entry_new();
    // The top folder stands for the one GitHub wraps around a repository. Fetching has to strip
    // it: "octo-site-0a1b2c3/README.md" must end up as README.md at the root of the copy.
    archive_entry_set_pathname(e, ("octo-site-0a1b2c3/" + path).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size is part of the tar header, so it must be set before the header is written, and the
    // data that follows can't exceed it.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Runs git in the given folder and returns its output without the last newline, so that a count
// can be compared with "1". The identity is passed on the command line because a commit fails
// where no user is configured.
std::string run_git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string(), "-c", "user.name=T",
                                   "-c", "user.email=t@example.com"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv);
  // A failing command marks the test as failed and shows git's error text, but the test goes on.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Tries one connection and closes it at once. On loopback a port without a listener refuses
// immediately, so polling with this doesn't stall.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// `git daemon` serving every repository below `base` on a loopback port (git:// addresses).
struct GitDaemon {
  explicit GitDaemon(const fs::path& base) : port(test::free_loopback_port()) {
    core::ChildOptions opt;
    // The path in an address is looked up below the base path. --export-all serves repositories
    // that lack git's export marker file, which the test's bare clone doesn't have.
    opt.argv = {"git", "daemon", "--reuseaddr", "--export-all", "--listen=127.0.0.1",
                "--port=" + std::to_string(port), "--base-path=" + base.string(), base.string()};
    opt.kill_on_drop = true;
    process = core::ChildProcess::spawn(opt);
    // Spawning returns before git listens, so the port is polled up to 200 times, 50 ms apart,
    // about ten seconds in all. If it never opens, the constructor still returns and the later
    // fetch fails.
    for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string url(const std::string& path) const {
    return "git://127.0.0.1:" + std::to_string(port) + "/" + path;
  }
  int port;
  core::ChildProcess process;
};

// The runtime, the fake server and the tarball are made once for the suite, while each test has
// its own folder. The server's script and the stored token outlive a test, so SetUp clears both
// before the next one.
class LinkedCodeFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held from before the first test, since all of them work on the same stored "github" secret.
    test::hold_keyring_lock();
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Must come before any block_on, which SetUp already uses to delete the secret.
    core::start_runtime(2);
    fake_ = new test::FakeServices();
    test::use_fake_endpoints(*fake_);
    tarball_ = &morvane::test::lasting_temp_dir("linked-tarballs-");
    // Made to exercise the code map: package.json gives the name and React, and the three .tsx
    // files are the ones counted as source files and listed as components.
    make_tarball(tarball_->path() / "site.tar.gz",
                 {{"README.md", "# Site"},
                  {"package.json", R"({"name":"octo-site","dependencies":{"react":"18"}})"},
                  {"packages/ui/Button.tsx", ""},
                  {"packages/ui/Card.tsx", ""},
                  {"packages/ui/Menu.tsx", ""}});
  }
  void SetUp() override {
    fake_->reset();
    core::block_on(account::delete_secret("github"));
  }
  // Answers a set number of requests, one by default, so that a further request for the same path
  // moves on to the next scripted answer.
  void serve_tarball(const std::string& path, int times = 1) {
    fake_->script(Json::array({Json{{"method", "GET"},
                                    {"path", path},
                                    {"times", times},
                                    {"file", (tarball_->path() / "site.tar.gz").string()}}}));
  }
  // Calls add to the script in order. An error scripted before serve_tarball for the same path
  // therefore plays a first attempt that fails and a second that succeeds.
  void answer(const std::string& path, int status, Json body, int times = 1) {
    fake_->script(Json::array({Json{{"path", path}, {"times", times}, {"status", status}, {"json", body}}}));
  }
  projects::Codebase fetch(const std::string& source) {
    return core::block_on(fetch_codebase(source, code()));
  }
  // Gives the error's text, or "fetched" when nothing was thrown, so an unexpected success shows
  // up as a mismatch in the comparison.
  std::string failure(const std::string& source) {
    try {
      fetch(source);
    } catch (const Error& e) {
      return error_text(e);
    }
    return "fetched";
  }
  // The fixture doesn't create this folder; either the fetch does or a test makes it beforehand.
  fs::path code() const { return dir_.path() / "code"; }
  // Only the copies themselves are left in the code folder: no temporary folder, no tarball.
  std::vector<std::string> code_entries() const {
    // Iterating throws if the folder doesn't exist, so this is called after a fetch has made it.
    // The names are sorted because directory order isn't defined.
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(code())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static test::FakeServices* fake_;
  static files::TempDir* tarball_;
  files::TempDir dir_{"linked-code-"};
};
test::FakeServices* LinkedCodeFetch::fake_ = nullptr;
files::TempDir* LinkedCodeFetch::tarball_ = nullptr;

TEST_F(LinkedCodeFetch, GithubTarballWithTheStoredToken) {
  core::block_on(account::set_secret("github", "good-gh"));
  serve_tarball("/github-api/repos/octo/site/tarball");
  // Spaces, the trailing slash and ".git" are all removed, which leaves "octo/site". The folder
  // name then has "__" in place of the slash.
  auto cb = fetch(" octo/site.git/ ");
  EXPECT_EQ(cb.source, "octo/site");
  EXPECT_EQ(cb.path, code() / "octo__site");
  EXPECT_EQ(files::read_file(cb.path / "README.md"), "# Site");
  EXPECT_EQ(cb.map, std::optional<std::string>(
                        "Package: octo-site\nSize: about 3 source files\nStack: React\n"
                        "Components in packages/ui/ (3): Button, Card, Menu\n"));
  auto log = fake_->log();
  // Exactly one request: with a token that is accepted, no attempt is made without it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer good-gh");
  EXPECT_EQ(log[0]["headers"]["accept"], "application/vnd.github+json");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Morvane");
  EXPECT_EQ(code_entries(), std::vector<std::string>{"octo__site"});

  // The web address of a branch and a subfolder: the branch in the address, the subfolder kept.
  fake_->reset();
  serve_tarball("/github-api/repos/octo/site/tarball/dev");
  // The part after "tree" splits into the branch "dev", which goes into the tarball address, and
  // the subfolder "packages/ui", which goes into the source and the folder name. The branch itself
  // appears in neither.
  auto sub = fetch(fake_->https_base() + "/github/octo/site/tree/dev/packages/ui");
  EXPECT_EQ(sub.source, "octo/site/packages/ui");
  EXPECT_EQ(sub.path, code() / "octo__site__packages_ui" / "packages" / "ui");
  // Only the subfolder is kept, at its original depth. package.json lies outside it too, which is
  // why the map below has no package or stack line.
  EXPECT_FALSE(fs::exists(code() / "octo__site__packages_ui" / "README.md"));
  // The linked folder is itself a component folder.
  EXPECT_EQ(sub.map, std::optional<std::string>(
                         "Size: about 3 source files\nComponents in / (3): Button, Card, Menu\n"));
  EXPECT_EQ(code_entries(), (std::vector<std::string>{"octo__site", "octo__site__packages_ui"}));
}

TEST_F(LinkedCodeFetch, ExpiredTokenIsRetriedWithoutIt) {
  core::block_on(account::set_secret("github", "stale"));
  // Scripted first, so the attempt with the stale token gets the 401 and the retry gets the
  // tarball.
  answer("/github-api/repos/octo/site/tarball", 401, {{"message", "Bad credentials"}});
  serve_tarball("/github-api/repos/octo/site/tarball");
  auto cb = fetch("octo/site");
  EXPECT_EQ(files::read_file(cb.path / "README.md"), "# Site");
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer stale");
  EXPECT_FALSE(log[1]["headers"].contains("authorization"));

  fake_->reset();
  // Two 401 answers are ready, so leaving the token out can't rescue the fetch, and the user is
  // told to connect again.
  answer("/github-api/repos/octo/site/tarball", 401, {{"message", "Bad credentials"}}, 2);
  EXPECT_EQ(failure("octo/site"),
            "couldn't fetch the code; your GitHub sign-in has expired, so connect GitHub again");
  EXPECT_EQ(files::read_file(cb.path / "README.md"), "# Site");  // the old copy stays
  EXPECT_EQ(code_entries(), std::vector<std::string>{"octo__site"});
}

TEST_F(LinkedCodeFetch, FailuresKeepTheOldCopy) {
  serve_tarball("/github-api/repos/octo/site/tarball");
  fetch("octo/site");
  answer("/github-api/repos/octo/private/tarball", 404, {{"message", "Not Found"}});
  EXPECT_EQ(failure("octo/private"),
            "couldn't fetch the code: octo/private doesn't exist, or it's private; connect GitHub "
            "in Settings → Integrations");
  // Index 1 because the successful fetch of octo/site above was request 0. No token is stored yet,
  // so the message suggests connecting GitHub.
  EXPECT_FALSE(fake_->log()[1]["headers"].contains("authorization"));
  // From here on a token is stored. The same 404 now means that the account can't see the
  // repository, so the advice to connect is dropped.
  core::block_on(account::set_secret("github", "good-gh"));
  answer("/github-api/repos/octo/private/tarball", 404, {{"message", "Not Found"}});
  EXPECT_EQ(failure("octo/private"),
            "couldn't fetch the code: octo/private doesn't exist, or your GitHub account can't see it");
  answer("/github-api/repos/acme/app/tarball", 403,
         {{"message", "Although you appear to have the correct authorization credentials, the `acme` "
                      "organization has enabled OAuth App access restrictions"}});
  // Only the first 59 characters are compared, which cuts the text off in the middle of "GitHub";
  // the rest of the message isn't pinned down.
  EXPECT_EQ(failure("acme/app").substr(0, 59),
            "couldn't fetch the code: acme hasn't approved Morvane on Gi");
  answer("/github-api/repos/octo/site/tarball", 500, {{"message", "boom"}});
  EXPECT_EQ(failure("octo/site"), "couldn't fetch the code: download failed: boom");
  serve_tarball("/github-api/repos/octo/site/tarball");
  // The download succeeds but holds no such folder, so nothing is put in place. README.md further
  // down does exist in the tarball, so there a copy remains although linking fails.
  EXPECT_EQ(failure("octo/site/nope"), "nope isn't a folder in octo/site");
  EXPECT_FALSE(fs::exists(code() / "octo__site__nope"));
  EXPECT_EQ(files::read_file(code() / "octo__site" / "README.md"), "# Site");
  // A subfolder that names a file: the new copy is in place, but it links nothing.
  serve_tarball("/github-api/repos/octo/site/tarball");
  EXPECT_EQ(failure("octo/site/README.md"), "README.md isn't a folder in octo/site");
  EXPECT_TRUE(fs::exists(code() / "octo__site__README.md" / "README.md"));
  EXPECT_EQ(code_entries(), (std::vector<std::string>{"octo__site", "octo__site__README.md"}));
}

TEST_F(LinkedCodeFetch, GitUrlsAreClonedWithOneCommit) {
  fs::path origin = dir_.path() / "work" / "app";
  fs::create_directories(origin);
  // Naming the branch makes the later push to "main" independent of the default branch configured
  // on the machine.
  run_git(origin, {"init", "-q", "-b", "main"});
  write(origin / "index.ts", "1");
  run_git(origin, {"add", "."});
  run_git(origin, {"commit", "-q", "-m", "one"});
  write(origin / "index.ts", "2");
  // A second commit is needed so that the count of one below proves a shallow clone.
  run_git(origin, {"commit", "-q", "-am", "two"});
  const fs::path served = dir_.path() / "served";
  fs::create_directories(served / "group");
  // The daemon serves a bare copy, so commits in the working repository stay invisible to a fetch
  // until they are pushed.
  run_git(dir_.path(), {"clone", "-q", "--bare", origin.string(), (served / "group" / "app.git").string()});
  GitDaemon daemon(served);

  // A leftover temporary folder of an interrupted attempt doesn't stand in the way.
  write(code() / ".fetch-group__app" / "stale.txt", "x");
  auto cb = fetch(daemon.url("group/app.git") + "/");
  EXPECT_EQ(cb.source, daemon.url("group/app"));  // without ".git" and the trailing slash
  EXPECT_EQ(cb.path, code() / "group__app");
  EXPECT_EQ(files::read_file(cb.path / "index.ts"), "2");
  EXPECT_FALSE(fs::exists(cb.path / "stale.txt"));
  // The origin has two commits and the copy's file holds the text of the second, so only the
  // newest one was fetched.
  EXPECT_EQ(run_git(cb.path, {"rev-list", "--count", "HEAD"}), "1");
  EXPECT_EQ(cb.map, std::optional<std::string>("Size: about 1 source files\n"));

  // Linking again replaces the copy once the new clone is there.
  write(origin / "index.ts", "3");
  run_git(origin, {"commit", "-q", "-am", "three"});
  run_git(origin, {"push", "-q", (served / "group" / "app.git").string(), "main"});
  // Fetches by the cleaned source, without ".git", so the form handed back to the caller must
  // itself be a usable address.
  auto again = fetch(cb.source);
  EXPECT_EQ(files::read_file(again.path / "index.ts"), "3");

  std::string missing = failure(daemon.url("group/none.git"));
  // Only the start is checked, because the rest is the git program's own wording for a missing
  // repository.
  EXPECT_EQ(missing.rfind("couldn't fetch the code: ", 0), 0u) << missing;
  EXPECT_EQ(files::read_file(code() / "group__app" / "index.ts"), "3");  // the old copy stays
  // Only the https, ssh and git transports: no local paths, file:// or plain http.
  EXPECT_EQ(failure("file://" + origin.string()), "couldn't fetch the code: transport 'file' not allowed");
  // The fake server does listen at this address, so the refusal comes from the transport rule and
  // not from a failed connection.
  EXPECT_EQ(failure(fake_->http_base() + "/team/app.git"),
            "couldn't fetch the code: transport 'http' not allowed");
  // A single word is no GitHub repository; as a git address it names nothing.
  EXPECT_EQ(failure("word"), "couldn't fetch the code: repository 'word' does not exist");
  // With loopback-only traffic demanded, a clone from another host is refused before it starts.
  EXPECT_EQ(failure("https://git.example.org/team/app.git"),
            "couldn't fetch the code: only loopback connections are allowed");
  // Remote helpers that run commands are never used.
  EXPECT_EQ(failure("ext::sh"), "couldn't fetch the code: transport 'ext' not allowed");
  // None of the refused or failed attempts above left a folder of its own behind.
  EXPECT_EQ(code_entries(), std::vector<std::string>{"group__app"});
}

TEST_F(LinkedCodeFetch, TheTokenNeverFollowsARedirectToAnotherHost) {
  core::block_on(account::set_secret("github", "good-gh"));
  // GitHub answers the tarball endpoint with a redirect to its download host.
  const std::string elsewhere = "https://localhost:" + std::to_string(fake_->https_port()) + "/codeload/site.tar.gz";
  // The redirect leads back to the same fake server under the name "localhost", so one log shows
  // both requests and their headers.
  fake_->script(Json::array({Json{{"path", "/github-api/repos/octo/site/tarball"},
                                  {"status", 302},
                                  {"headers", Json{{"location", elsewhere}}}}}));
  serve_tarball("/codeload/site.tar.gz");
  auto cb = fetch("octo/site");
  EXPECT_EQ(files::read_file(cb.path / "README.md"), "# Site");
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer good-gh");
  EXPECT_EQ(log[1]["path"], "/codeload/site.tar.gz");
  // The first request carried the token and the second must not, since it goes to a different host
  // name.
  EXPECT_FALSE(log[1]["headers"].contains("authorization"));
}

TEST_F(LinkedCodeFetch, AHostileTarballWritesNothingOutside) {
  const fs::path hostile = dir_.path() / "hostile.tar.gz";
  {
    // Written by hand because make_tarball puts every path under one top folder and makes only
    // regular files, which rules out absolute paths and links.
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, hostile.c_str()), ARCHIVE_OK);
    auto add = [a](const std::string& path, int type, const std::string& data, const char* link) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, path.c_str());
      archive_entry_set_filetype(e, static_cast<unsigned>(type));
      archive_entry_set_perm(e, 0644);
      if (type == AE_IFLNK) archive_entry_set_symlink(e, link);
      // Only regular files carry data; the link is described by its target alone.
      if (type == AE_IFREG) archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
      archive_write_header(a, e);
      if (!data.empty()) archive_write_data(a, data.data(), data.size());
      archive_entry_free(e);
    };
    add("octo-evil-1/index.ts", AE_IFREG, "ok", nullptr);
    add("octo-evil-1/../../../escaped.txt", AE_IFREG, "bad", nullptr);
    // The two ".." cancel "x" and the top folder, so the path ends beside the top folder. With the
    // top folder stripped first it ends one level above the copy, in the code folder.
    add("octo-evil-1/x/../../code-sibling.txt", AE_IFREG, "bad", nullptr);
    add("/tmp-absolute-escape.txt", AE_IFREG, "bad", nullptr);
    // The order matters: the link comes before the entry that passes through it. If the link were
    // made, the next file would land two levels above the copy.
    add("octo-evil-1/up", AE_IFLNK, "", "../..");
    add("octo-evil-1/up/through-link.txt", AE_IFREG, "bad", nullptr);
    archive_write_close(a);
    archive_write_free(a);
  }
  fake_->script(Json::array({Json{{"method", "GET"},
                                  {"path", "/github-api/repos/octo/evil/tarball"},
                                  {"file", hostile.string()}}}));
  // The bad entries don't fail the fetch; the rest of the tarball is still unpacked and linked.
  auto cb = fetch("octo/evil");
  EXPECT_EQ(files::read_file(cb.path / "index.ts"), "ok");
  // The link is never made, so the entry below it is a plain file in a plain folder of the copy.
  EXPECT_FALSE(fs::is_symlink(cb.path / "up"));
  EXPECT_EQ(files::read_file(cb.path / "up" / "through-link.txt"), "bad");
  // Walks the whole test folder, which contains the code folder, so a file that landed above the
  // copy is found as well. Directory links aren't followed by this iterator.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_NE(e.path().filename(), "escaped.txt") << e.path();
    EXPECT_NE(e.path().filename(), "code-sibling.txt") << e.path();
    EXPECT_NE(e.path().filename(), "tmp-absolute-escape.txt") << e.path();
    if (e.path().filename() == "through-link.txt") EXPECT_EQ(e.path(), cb.path / "up" / "through-link.txt");
  }
  EXPECT_FALSE(fs::exists("/tmp-absolute-escape.txt"));
  EXPECT_EQ(code_entries(), std::vector<std::string>{"octo__evil"});
  EXPECT_EQ(cb.map, std::optional<std::string>("Size: about 1 source files\n"));
}

}  // namespace

// The fetched copy is built beside the earlier one under the program's marked, recorded name and
// swapped in whole: a link standing at the copy's name is replaced, never written through nor
// emptied, and nothing of the work (the copy being built, the tarball) stays beside it.
TEST_F(LinkedCodeFetch, ACopyIsSwappedInWholeAndNeverThroughALink) {
  const fs::path outside = dir_.path() / "outside";
  write(outside / "keep.txt", "the user's");
  // The folder has to exist before the link can be placed in it and before it can be watched.
  fs::create_directories(code());
  fs::create_directory_symlink(outside, code() / "octo__site");
  test::InotifyEvents in;
  // Set after the link is made, so the test's own step isn't reported. Creations and renames into
  // the folder are both watched, because the finished copy arrives by a rename. The watch covers
  // direct entries only, not files inside the copy.
  ASSERT_GE(in.watch(code(), IN_CREATE | IN_MOVED_TO), 0);
  serve_tarball("/github-api/repos/octo/site/tarball");
  auto cb = fetch("octo/site");
  EXPECT_EQ(files::read_file(cb.path / "README.md"), "# Site");
  EXPECT_FALSE(fs::is_symlink(code() / "octo__site"));
  EXPECT_EQ(files::read_file(outside / "keep.txt"), "the user's");
  // Only keep.txt is there, so nothing was written through the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(code_entries(), std::vector<std::string>{"octo__site"});
  // Everything made in the code folder was made under the program's marked names.
  std::vector<std::string> made;
  while (auto name = in.next_name(std::chrono::milliseconds(0))) made.push_back(*name);
  in.close();
  // Without this check a watch that reported nothing would let the loop below pass without testing
  // any name.
  ASSERT_FALSE(made.empty());
  for (const auto& name : made) EXPECT_TRUE(files::is_temporary_name(name) || name == "octo__site") << name;
}
