// The preview server's routes, request guard and revision view over real loopback sockets, with
// a real git repository for the revision view.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "servers/page_bridge.hpp"
#include "servers/preview_server.hpp"
#include "support/http_client.hpp"
#include "support/raw_requests.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as given, which the tests on raw answers and encodings rely
// on.
void write_site_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Name and email are passed with -c so that a commit works on a machine without a git identity. A
// failing command is reported here, but its output is still returned, with git's closing newline
// left on.
std::string git_in(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

const std::string kIndex = "<html><head><title>Home</title></head><body>home</body></html>";

// One project folder and one server serve the whole suite, so the tests must leave the shared
// files as they found them. A test that needs to rewrite a page uses a file of its own, as the one
// on kept.html does.
class PreviewServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core::start_runtime(4);
    dir_ = new files::TempDir("preview-");
    const fs::path root = dir_->path() / "proj";
    write_site_file(root / "index.html", kIndex);
    git_in(root, {"init", "-q"});
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-qm", "first"});
    first_ = git_in(root, {"rev-parse", "HEAD"});
    // Cuts git's newline, which would otherwise end up inside the request targets built from the
    // revision. The search finds the last hex digit, and erasing starts one after it.
    first_.erase(first_.find_last_not_of("\n") + 1);
    write_site_file(root / "about.html", "<p>about</p>");
    write_site_file(root / "img.png", "PNG");
    write_site_file(root / "page.HTM", "<HEAD></HEAD>caps");
    // The first </head> here stands in a comment, so a plain text search would put the tag inside
    // the comment, where the script would never run.
    write_site_file(root / "commented.html", "<head><!-- moved the </head> up --><title>c</title></head><body>c</body>");
    // Here the last </body> stands in a comment that is never closed, and another stands in a
    // closed one. The tag belongs before the one between them.
    write_site_file(root / "comment-only.html", "<body>b<!-- </body> --></body><!-- </body>");
    write_site_file(root / "sub/index.html", "<body>sub</body>");
    // Gives the project a folder without an index page, which has to answer 404.
    write_site_file(root / "empty/keep.txt", "x");
    write_site_file(root / "data.cjs", "module.exports = 1");
    write_site_file(root / "notes.md", "# notes");
    write_site_file(root / ".env", "API_KEY=secret");
    write_site_file(root / "sub/.hidden", "hidden");
    write_site_file(dir_->path() / "secret.txt", "secret");
    // The target lies beside the project folder, not in it, so following this link would leave the
    // project.
    fs::create_symlink(dir_->path() / "secret.txt", root / "link.txt");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-qm", "second"});
    second_ = git_in(root, {"rev-parse", "HEAD"});
    second_.erase(second_.find_last_not_of("\n") + 1);
    // Links inside the project to hidden files and folders (after the commits: they are no part
    // of the revision view's tree), and one to a plain page.
    write_site_file(root / ".git/info/page.html", "<p>git</p>");
    write_site_file(root / ".claude/settings.json", "{\"token\":\"claude-secret\"}");
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // the project's own .env.
    fs::create_symlink(".env", root / "env.txt");
    fs::create_symlink(".git/config", root / "gitconfig.txt");
    fs::create_symlink(".claude", root / "claude");
    fs::create_directory_symlink(".git/info", root / "info");
    fs::create_symlink("about.html", root / "about-link.html");
    // Pages that declare no encoding: UTF-8 letters, a windows-1252 letter; and one that declares it.
    write_site_file(root / "letters.html", "<p>Gr\xc3\xbc\xc3\x9f" "e</p>");
    write_site_file(root / "latin.html", "<p>caf\xe9</p>");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it, and "\x9fe" would be read as one escape.
    write_site_file(root / "declared.html", "<meta charset=\"windows-1252\"><p>Gr\xc3\xbc\xc3\x9f" "e</p>");

    // Port 0 lets the system pick a free one. The socket has to be bound before the router is
    // built, since the router is given the real port.
    server_ = new std::shared_ptr<net::HttpServer>(net::HttpServer::bind(0));
    port_ = (*server_)->port();
    (*server_)->serve(servers::preview_router("a", port_, [root](const std::string& id) -> std::optional<fs::path> {
      // Just the id "a" resolves to a folder. Other ids get nullopt, as they would for a project
      // that isn't registered.
      if (id == "a") return root;
      return std::nullopt;
    }));
  }
  static void TearDownTestSuite() {
    (*server_)->stop();
    // The server is stopped before the folder is let go, so no request is served from a folder
    // that is being removed.
    delete server_;
    delete dir_;
  }

  // Without a host the request keeps the default that http_request writes. An empty string is a
  // different case and is passed on as it is, which the guard test uses.
  static test::HttpAnswer get(const std::string& target, std::vector<std::string> headers = {},
                              std::optional<std::string> host = std::nullopt,
                              const std::string& method = "GET") {
    return test::http_exchange(port_, test::http_request(method, target, port_, headers, {}, host));
  }

  // Plain pointers tie the lifetime to the suite's set-up and tear-down instead of to the start
  // and end of the whole test process.
  static inline files::TempDir* dir_ = nullptr;
  static inline std::shared_ptr<net::HttpServer>* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::string first_, second_;
};

const std::string kTag(servers::kBridgeScriptTag);

// The presence of "raw" decides, not its value, so raw=0 also gives the stored bytes, while giving
// it twice is a 400. A page that is valid UTF-8 with letters beyond ASCII and declares no encoding
// is labelled utf-8. latin.html isn't valid UTF-8 and declared.html names its own encoding, so
// neither gets the label.
TEST_F(PreviewServerTest, FileRoutesServeInjectAndRefuse) {
  struct Case {
    std::string target;
    int status;
    std::string type;  // empty: no content type expected
    std::string body;  // "*": not compared
  } cases[] = {
      {"/p/a/", 200, "text/html", "<html><head><title>Home</title>" + kTag + "</head><body>home</body></html>"},
      {"/p/a/index.html?t=123", 200, "text/html", "*"},
      {"/p/a/index.html?raw=1", 200, "text/html", kIndex},
      {"/p/a/index.html?raw", 200, "text/html", kIndex},
      {"/p/a/index.html?raw=0&t=1", 200, "text/html", kIndex},
      {"/p/a/index.html?raw=1&raw=2", 400, "", ""},
      {"/p/a/sub/", 200, "text/html", "<body>sub" + kTag + "</body>"},
      {"/p/a/sub", 200, "text/html", "<body>sub" + kTag + "</body>"},
      {"/p/a/page.HTM", 200, "text/html", "<HEAD>" + kTag + "</HEAD>caps"},
      {"/p/a/commented.html", 200, "text/html",
       "<head><!-- moved the </head> up --><title>c</title>" + kTag + "</head><body>c</body>"},
      {"/p/a/comment-only.html", 200, "text/html", "<body>b<!-- </body> -->" + kTag + "</body><!-- </body>"},
      {"/p/a/letters.html", 200, "text/html; charset=utf-8", "*"},
      {"/p/a/letters.html?raw=1", 200, "text/html; charset=utf-8", "<p>Gr\xc3\xbc\xc3\x9f" "e</p>"},
      {"/p/a/latin.html?raw=1", 200, "text/html", "<p>caf\xe9</p>"},
      {"/p/a/declared.html?raw=1", 200, "text/html", "*"},
      {"/p/a/img.png", 200, "image/png", "PNG"},
      {"/p/a/data.cjs", 200, "application/octet-stream", "module.exports = 1"},
      {"/p/a/notes.md", 200, "text/markdown", "# notes"},
      {"/p/a/missing.html", 404, "", ""},
      {"/p/a/empty/", 404, "", ""},
      {"/p/a/../x", 403, "", ""},
      {"/p/a/%2e%2e/secret.txt", 403, "", ""},
      {"/p/a/a/..%5Cx", 403, "", ""},
      {"/p/a//etc/passwd", 403, "", ""},
      {"/p/a/C:/x", 403, "", ""},
      {"/p/a/.%2Findex.html", 403, "", ""},
      {"/p/a/link.txt", 403, "", ""},
      {"/p/a/%FF.html", 400, "", ""},
      {"/p/a/.git/config", 403, "", ""},
      {"/p/a/.env", 403, "", ""},
      {"/p/a/%2eenv", 403, "", ""},
      {"/p/a/sub/.hidden", 403, "", ""},
  };
  // The escapes are judged after decoding: "%2e%2e" is "..", "%5C" a backslash and
  // ".%2Findex.html" becomes "./index.html", each refused with 403. "%FF" doesn't decode to valid
  // UTF-8 and gives 400.
  for (const auto& c : cases) {
    auto a = get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    // An empty type stands for a refusal or a miss, which must carry neither a content type nor a
    // caching rule.
    if (!c.type.empty()) {
      EXPECT_EQ(a.header("content-type").value_or(""), c.type) << c.target;
      EXPECT_EQ(a.header("cache-control").value_or(""), "no-store") << c.target;
    } else {
      EXPECT_FALSE(a.header("content-type")) << c.target;
      EXPECT_FALSE(a.header("cache-control")) << c.target;
    }
    if (c.body != "*") EXPECT_EQ(a.body, c.body) << c.target;
  }
}

// What the guard means to hide stays hidden however the request reaches it: through a link in
// the project, with a NUL in the path (encoded or sent as is), or with a second Host header.
TEST_F(PreviewServerTest, HiddenTargetsNulsAndSecondHostsAreRefused) {
  const std::string p = std::to_string(port_);
  // The link to about.html shows that links as such are served; it is the hidden target that gets
  // 403. An encoded NUL also gives 403, whereas a NUL byte in the request line and a repeated Host
  // give 400, even when both Host lines are equal. The NUL is added as a single char because a
  // literal turned into a std::string would end at it.
  test::expect_raw_answers(port_, {
      {"a link to .env", test::http_request("GET", "/p/a/env.txt", port_), 403, ""},
      {"a link to .git/config", test::http_request("GET", "/p/a/gitconfig.txt", port_), 403, ""},
      {"a link to .claude/", test::http_request("GET", "/p/a/claude/settings.json", port_), 403, ""},
      {"a raw link to .env", test::http_request("GET", "/p/a/env.txt?raw=1", port_), 403, ""},
      {"a link to a folder in .git", test::http_request("GET", "/p/a/info/page.html?raw", port_), 403, ""},
      {"a link to a plain page", test::http_request("GET", "/p/a/about-link.html?raw", port_), 200, "<p>about</p>"},
      {"an encoded NUL", test::http_request("GET", "/p/a/index.html%00.png", port_), 403, ""},
      {"an encoded NUL, raw", test::http_request("GET", "/p/a/index.html%00.png?raw=1", port_), 403, ""},
      {"an encoded NUL in the revision view",
       test::http_request("GET", "/v/a/" + second_ + "/index.html%00.png", port_), 403, ""},
      {"a NUL as is",
       std::string("GET /p/a/index.html") + '\0' + ".png HTTP/1.1\r\nHost: 127.0.0.1:" + p +
           "\r\nConnection: close\r\n\r\n",
       400, ""},
      {"a second Host after ours", test::http_request("GET", "/p/a/", port_, {"Host: evil.example:" + p}), 400, ""},
      {"a second Host before ours",
       "GET /p/a/ HTTP/1.1\r\nHost: evil.example:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\nConnection: close\r\n\r\n",
       400, ""},
      {"the same Host twice", test::http_request("GET", "/p/a/", port_, {"Host: 127.0.0.1:" + p}), 400, ""},
  });
}

TEST_F(PreviewServerTest, InjectedPagesNameTheirFramersRawOnesDoNot) {
  auto a = get("/p/a/");
  auto csp = a.header("content-security-policy").value_or("");
  // rfind with position 0 is a test for the beginning. The rest of the header is left open because
  // a development build adds a source to it.
  EXPECT_EQ(csp.rfind("frame-ancestors 'self' morvane://localhost http://morvane.localhost https://morvane.localhost", 0), 0u) << csp;
#ifdef MORVANE_DEV_BUILD
  EXPECT_NE(csp.find("http://localhost:1420"), std::string::npos);
#else
  EXPECT_EQ(csp.find("localhost:1420"), std::string::npos);
#endif
  // Raw pages and images carry no framing rule, so the header goes with the injected form of a
  // page.
  EXPECT_FALSE(get("/p/a/?raw=1").header("content-security-policy"));
  EXPECT_FALSE(get("/p/a/img.png").header("content-security-policy"));
}

// The Host has to match exactly, letter case and port included. The id has to be followed by a
// slash, so "/p/a" and "/p/ab/..." are both refused. "/v/a/abc" is the odd one out: it passes the
// guard and then gets 404, because no file follows the revision.
TEST_F(PreviewServerTest, GuardAdmitsOnlyOwnPathsOnOwnHost) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string target;
    std::optional<std::string> host;
    int status;
  } cases[] = {
      {"/p/a/", "127.0.0.1:" + p, 200},
      {"/p/a/", "localhost:" + p, 200},
      {"/p/a/", "LOCALHOST:" + p, 403},
      {"/p/a/", "127.0.0.1", 403},
      {"/p/a/", "127.0.0.1:1", 403},
      {"/p/a/", "[::1]:" + p, 403},
      {"/p/a/", "", 403},
      {"/p/b/index.html", std::nullopt, 403},
      {"/p/a", std::nullopt, 403},
      {"/index.html", std::nullopt, 403},
      {"/", std::nullopt, 403},
      {"/p/ab/index.html", std::nullopt, 403},
      {"/__morvane/bridge.js?x=1", std::nullopt, 200},
      {"/__morvane/bridge.jsx", std::nullopt, 403},
      {"/__morvane/bridge.js", "evil.example:" + p, 403},
      {"/v/a/abc", std::nullopt, 404},
  };
  for (const auto& c : cases) {
    auto a = get(c.target, {}, c.host);
    EXPECT_EQ(a.status, c.status) << c.target << " host " << c.host.value_or("(default)");
    // A refusal says nothing about its reason, not even in the body.
    if (c.status == 403) EXPECT_EQ(a.body, "") << c.target;
  }
  auto script = get("/__morvane/bridge.js");
  EXPECT_EQ(script.header("content-type").value_or(""), "text/javascript");
  // The script comes without the no-store rule that the pages under /p/ carry.
  EXPECT_FALSE(script.header("cache-control"));
  EXPECT_EQ(script.body, servers::bridge_script());
}

// An origin is compared as a whole string, so a closing slash or a neighbouring port is enough to
// miss. An allowed origin is echoed back, not answered with a wildcard.
TEST_F(PreviewServerTest, CrossOriginHeadersOnlyForTheInterfacesOrigins) {
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"morvane://localhost", true},
      {"http://morvane.localhost", true},
      {"https://morvane.localhost", true},
#ifdef MORVANE_DEV_BUILD
      {"http://localhost:1420", true},
#else
      {"http://localhost:1420", false},
#endif
      {"morvane://localhost/", false},
      {"http://localhost:1421", false},
      {"null", false},
      {"http://127.0.0.1:1", false},
      {"https://evil.example", false},
  };
  for (const auto& c : cases) {
    // The missing file is asked for as well, since a page of the interface can read an error
    // answer just when that answer carries the header too.
    for (const std::string target : {"/p/a/", "/p/a/missing.png"}) {
      auto a = get(target, {"Origin: " + c.origin});
      EXPECT_EQ(a.status, target == "/p/a/" ? 200 : 404);
      if (c.allowed) {
        EXPECT_EQ(a.header("access-control-allow-origin").value_or(""), c.origin) << c.origin;
        // Tells a cache that the answer depends on the Origin header, so a copy made for one
        // origin isn't handed to another.
        EXPECT_EQ(a.header("vary").value_or(""), "Origin");
      } else {
        EXPECT_FALSE(a.header("access-control-allow-origin")) << c.origin;
        EXPECT_FALSE(a.header("vary")) << c.origin;
      }
    }
  }
  EXPECT_FALSE(get("/p/a/").header("access-control-allow-origin"));
  // A preflight request isn't supported and gets 405 like POST, yet it still carries the header
  // for an allowed origin.
  auto pre = get("/p/a/", {"Origin: morvane://localhost"}, std::nullopt, "OPTIONS");
  EXPECT_EQ(pre.status, 405);
  EXPECT_EQ(pre.header("access-control-allow-origin").value_or(""), "morvane://localhost");
  EXPECT_EQ(get("/p/a/", {}, std::nullopt, "POST").status, 405);
  // A refused request gets nothing of ours, whatever its origin.
  auto refused = get("/p/b/", {"Origin: morvane://localhost"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.header("access-control-allow-origin"));
}

// The connection is read by hand here. The length has to be the one GET would send although no
// body follows, so the test reads the head, waits for the close and compares the length with the
// GET answer.
TEST_F(PreviewServerTest, HeadAnswersLikeGetWithoutBody) {
  auto g = get("/p/a/img.png");
  test::HttpConnection conn(port_);
  conn.send(test::http_request("HEAD", "/p/a/img.png", port_));
  auto h = conn.read_head();
  EXPECT_EQ(h.status, 200);
  EXPECT_TRUE(conn.closed_by_peer(2s));  // nothing follows the head
  EXPECT_EQ(h.header("content-type").value_or(""), "image/png");
  EXPECT_EQ(h.header("content-length").value_or(""), std::to_string(g.body.size()));
  EXPECT_EQ(h.body, "");
}

// A revision is named by hex digits alone, in either letter case and possibly shortened. Three
// digits, 41 digits and names such as HEAD or main are refused with 403. 0000000 is well formed
// but names no commit, so it gives 404 with the notice.
TEST_F(PreviewServerTest, RevisionViewServesStoredBytes) {
  const std::string notice(servers::kMissingAtRevisionNotice);
  EXPECT_EQ(notice.size(), 135u);
  std::string upper = second_;
  // The cast is needed because toupper is undefined for a negative char value.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {"/v/a/" + second_ + "/index.html", 200, "text/html", kIndex},
      {"/v/a/" + second_.substr(0, 7) + "/index.html", 200, "text/html", kIndex},
      {"/v/a/" + upper.substr(0, 12) + "/index.html?raw", 200, "text/html", kIndex},
      {"/v/a/" + second_ + "/sub/", 200, "text/html", "<body>sub</body>"},
      {"/v/a/" + second_ + "/img.png", 200, "image/png", "PNG"},
      {"/v/a/" + first_ + "/about.html", 404, "text/html", notice},
      {"/v/a/" + first_ + "/img.png", 404, "", ""},
      {"/v/a/" + first_ + "/ABOUT.HTML", 404, "", ""},
      {"/v/a/" + second_ + "/sub", 404, "", ""},
      {"/v/a/" + second_.substr(0, 3) + "/index.html", 403, "", ""},
      {"/v/a/" + second_ + "0/index.html", 403, "", ""},
      {"/v/a/HEAD/index.html", 403, "", ""},
      {"/v/a/main/index.html", 403, "", ""},
      {"/v/a/" + second_ + "/../index.html", 403, "", ""},
      {"/v/a/" + second_ + "/%2e%2e/x.html", 403, "", ""},
      {"/v/a/0000000/index.html", 404, "text/html", notice},
  };
  // The notice is for pages whose name ends in lower-case .html. img.png and ABOUT.HTML, which the
  // first commit doesn't hold either, get an empty 404 without a type.
  for (const auto& c : cases) {
    auto a = get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.header("content-type").value_or(""), c.type) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    // Unlike files from the working folder, a stored revision may be cached, because the bytes
    // under a commit don't change.
    if (c.status == 200) EXPECT_EQ(a.header("cache-control").value_or(""), "max-age=3600") << c.target;
  }
}

// A page is kept in memory between requests, and never served once its file has changed: not
// after a rewrite of the same size (twice within one second), nor after one that put the old
// modification time back, nor after the file was replaced by another.
TEST_F(PreviewServerTest, KeptPagesNeverOutliveTheirFile) {
  const fs::path page = dir_->path() / "proj" / "kept.html";
  // The page has the same length for every letter, so a rewrite can't be noticed by its size.
  auto content = [](char c) { return "<html><head></head><body>" + std::string(64, c) + "</body></html>"; };
  auto injected = [](const std::string& html) {
    return html.substr(0, html.find("</head>")) + kTag + html.substr(html.find("</head>"));
  };
  auto expect_page = [&](char fill, const std::string& name) {
    // The injected and the raw form are both asked for, as a stale copy could show up in either.
    EXPECT_EQ(get("/p/a/kept.html").body, injected(content(fill))) << name;
    EXPECT_EQ(get("/p/a/kept.html?raw").body, content(fill)) << name;
  };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> rewrite;
  } cases[] = {
      {"in place, same size", [&](const std::string& text) { write_site_file(page, text); }},
      {"in place with the old modification time",
       [&](const std::string& text) {
         // With the size and the modification time both unchanged, the rewrite has to be noticed
         // by something else.
         auto before = fs::last_write_time(page);
         write_site_file(page, text);
         fs::last_write_time(page, before);
       }},
      {"replaced by a renamed file",
       [&](const std::string& text) {
         write_site_file(page.parent_path() / "kept.tmp", text);
         // The rename puts another file under the same name, so a check tied to the old file has
         // to notice that the name now leads elsewhere.
         fs::rename(page.parent_path() / "kept.tmp", page);
       }},
  };
  for (const auto& c : cases) {
    // Old enough to be kept, then requested twice: the second answers come from memory.
    write_site_file(page, content('a'));
    std::this_thread::sleep_for(1200ms);
    expect_page('a', c.name);
    expect_page('a', c.name);
    // Rewritten twice within one second, each time with the same size.
    c.rewrite(content('b'));
    expect_page('b', c.name);
    // This second rewrite follows right after "b" was served, so an entry kept for "b" would be
    // found out here.
    c.rewrite(content('c'));
    expect_page('c', c.name);
  }
  // A page still held in memory must not be served once its file is gone.
  fs::remove(page);
  EXPECT_EQ(get("/p/a/kept.html").status, 404);
}

// The order matters: the first call has to come before configure_preview_servers, whose resolver
// stays in place for later calls. Asking twice for x must give the same address, so a second
// server for the same project would fail the test.
TEST(PreviewAddresses, EnsureStartsOneServerPerProject) {
  core::start_runtime(4);
  files::TempDir dir("ensure-");
  write_site_file(dir.path() / "x" / "index.html", "x");
  write_site_file(dir.path() / "y" / "index.html", "y");
  // Before the registry is known: the fallback address, nothing started.
  EXPECT_EQ(servers::ensure_preview_server("x"), "http://127.0.0.1:0/p/x/");
  // The resolver holds its own copy of the folder's path, so it doesn't refer back to the local
  // variable.
  servers::configure_preview_servers([root = dir.path()](const std::string& id) -> std::optional<fs::path> {
    if (id == "x" || id == "y") return root / id;
    return std::nullopt;
  });
  auto x1 = servers::ensure_preview_server("x");
  auto x2 = servers::ensure_preview_server("x");
  auto y = servers::ensure_preview_server("y");
  EXPECT_EQ(x1, x2);
  EXPECT_NE(x1, y);
  EXPECT_EQ(x1.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(x1.substr(x1.size() - 5), "/p/x/");
  // An id the resolver doesn't know gets the same port 0 address as before the set-up, so the
  // caller receives an address in either case.
  EXPECT_EQ(servers::ensure_preview_server("unknown"), "http://127.0.0.1:0/p/unknown/");
  auto port = static_cast<std::uint16_t>(std::stoi(x1.substr(17, x1.find('/', 17) - 17)));
  auto a = test::http_exchange(port, test::http_request("GET", "/p/x/?raw=1", port));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "x");
  // The server of x answers only x.
  EXPECT_EQ(test::http_exchange(port, test::http_request("GET", "/p/y/", port)).status, 403);
}

}  // namespace
