// The tool page server over real HTTP: which file each request path answers, and what it refuses.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "mcp/page_server.hpp"
#include "support/http_client.hpp"
#include "support/raw_requests.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// The tests of this suite share one project folder and one running page server, made once before
// the first test. They reach the server through `get` or by opening a connection to `port`. A file
// that a test adds to the folder stays there for the tests after it.
class PageServer : public ::testing::Test {
 protected:
  // The folder is filled before the server starts, and the port is read from the address that the
  // start returns. Text differs from file to file, so a body tells which file answered.
  static void SetUpTestSuite() {
    core::start_runtime(2);
    tmp = new files::TempDir();
    fs::path dir = tmp->path() / "project";
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "empty");
    fs::create_directories(tmp->path() / "outside");
    auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    put(dir / "index.html", "<h1>home</h1><script src=x.js></script>");
    put(dir / "sub" / "index.html", "sub home");
    put(dir / "my page.html", "spaced");
    put(dir / "a+b.html", "plus");
    put(dir / "x.css", "body{}");
    put(dir / "photo.PNG", "\x89PNG");
    put(dir / "LICENSE", "license");
    put(dir / ".env", "env");
    fs::create_directories(dir / ".git");
    put(dir / ".git" / "config", "[core]");
    put(dir / "sub" / ".hidden.html", "hidden");
    put(dir / "100%.html", "percent");
    put(tmp->path() / "secret.txt", "secret");
    put(tmp->path() / "outside" / "o.html", "outside");
    // The link lies inside the project but its target doesn't, so `/linked/o.html` must answer 403
    // although the file exists and can be read.
    fs::create_directory_symlink(tmp->path() / "outside", dir / "linked");
    // Links inside the project to hidden files and folders, and one to a plain page.
    fs::create_directories(dir / ".claude");
    put(dir / ".claude" / "settings.json", "{\"token\":\"claude-secret\"}");
    // A relative link target is resolved from the folder that holds the link, so `.env` here means
    // the project's own `.env`. The link's name has no leading dot, so a check of the requested
    // name alone would let it through.
    fs::create_symlink(".env", dir / "env.txt");
    fs::create_symlink(".git/config", dir / "gitconfig.txt");
    fs::create_directory_symlink(".claude", dir / "claude");
    // This link is the counterpart that must still work: its target is a plain file in the
    // project, so links as such aren't refused.
    fs::create_symlink("x.css", dir / "style.css");
    std::string base = mcp::start_page_server(dir);
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
    ASSERT_EQ(base.back(), '/');
    port = static_cast<std::uint16_t>(std::stoi(base.substr(17)));
  }
  static void TearDownTestSuite() { delete tmp; }

  // The target goes into the request as the caller wrote it, so escapes such as `%2e` must already
  // be in it.
  static test::HttpAnswer get(const std::string& target, const std::string& method = "GET") {
    return test::http_exchange(port, test::http_request(method, target, port));
  }

  static inline files::TempDir* tmp = nullptr;
  static inline std::uint16_t port = 0;
};

// `body` is compared as a C string, so an expected body can't contain a NUL byte.
struct Served {
  const char* target;
  int status;
  const char* type;  // nullptr: no content-type expected
  const char* body;
};

// A refused path answers 403 and an allowed path without a file answers 404. `/empty` is a 404
// because that folder has no index.html, while `/a/../index.html` is a 403 although it would end
// inside the project.
TEST_F(PageServer, AnswersTable) {
  const Served cases[] = {
      {"/", 200, "text/html", "<h1>home</h1><script src=x.js></script>"},
      {"/index.html?raw=1", 200, "text/html", "<h1>home</h1><script src=x.js></script>"},
      {"/sub/", 200, "text/html", "sub home"},
      {"/sub", 200, "text/html", "sub home"},
      {"/my%20page.html", 200, "text/html", "spaced"},
      {"/a+b.html", 200, "text/html", "plus"},
      {"/a%2Bb.html", 200, "text/html", "plus"},
      {"//x.css", 200, "text/css", "body{}"},
      {"/photo.PNG", 200, "image/png", "\x89PNG"},
      {"/LICENSE", 200, "application/octet-stream", "license"},
      {"/.env", 403, nullptr, ""},
      {"/%2eenv", 403, nullptr, ""},
      {"/%2Eenv", 403, nullptr, ""},
      {"/.git/config", 403, nullptr, ""},
      {"/sub/.hidden.html", 403, nullptr, ""},
      {"/100%.html", 200, "text/html", "percent"},
      {"/empty", 404, nullptr, ""},
      {"/missing.html", 404, nullptr, ""},
      {"/%2e%2e/secret.txt", 403, nullptr, ""},
      {"/a/../index.html", 403, nullptr, ""},
      {"/..%5Csecret.txt", 403, nullptr, ""},
      {"/%2Fetc/passwd", 403, nullptr, ""},
      {"/C:/x.txt", 403, nullptr, ""},
      {"/linked/o.html", 403, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto a = get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    // Refusals and missing files must carry no content type at all, so the header's absence is
    // checked too.
    if (c.type != nullptr) {
      EXPECT_EQ(a.header("content-type"), std::optional<std::string>(c.type)) << c.target;
    } else {
      EXPECT_EQ(a.header("content-type"), std::nullopt) << c.target;
    }
    EXPECT_EQ(a.header("cache-control"), std::nullopt) << c.target;
    EXPECT_EQ(a.header("access-control-allow-origin"), std::nullopt) << c.target;
  }
}

// What the server means to hide stays hidden however the request reaches it: through a link in
// the project, with a NUL in the path (encoded or sent as is), or with a second Host header.
TEST_F(PageServer, HiddenTargetsNulsAndSecondHostsAreRefused) {
  const std::string p = std::to_string(port);
  // The raw NUL is added as a character because a string literal turned into a `std::string` would
  // end there. It makes the request itself malformed (400), while `%00` arrives in a well-formed
  // request and is refused as a path (403).
  test::expect_raw_answers(port, {
      {"a link to .env", test::http_request("GET", "/env.txt", port), 403, ""},
      {"a link to .git/config", test::http_request("GET", "/gitconfig.txt", port), 403, ""},
      {"a link to .claude/", test::http_request("GET", "/claude/settings.json", port), 403, ""},
      {"a link to a plain file", test::http_request("GET", "/style.css", port), 200, "body{}"},
      {"an encoded NUL", test::http_request("GET", "/index.html%00.png", port), 403, ""},
      {"a NUL as is",
       std::string("GET /index.html") + '\0' + ".png HTTP/1.1\r\nHost: 127.0.0.1:" + p +
           "\r\nConnection: close\r\n\r\n",
       400, ""},
      {"a second Host", test::http_request("GET", "/x.css", port, {"Host: evil.example:" + p}), 400, ""},
      {"the same Host twice", test::http_request("GET", "/x.css", port, {"Host: 127.0.0.1:" + p}), 400, ""},
  });
}

TEST_F(PageServer, AnyMethodGetsTheSameAnswer) {
  auto post = get("/x.css", "POST");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "body{}");
  EXPECT_EQ(get("/nothing", "DELETE").status, 404);
  // A HEAD answer is the head alone (it still names the length a GET would get).
  test::HttpConnection c(port);
  // The answer is read as raw bytes so that a body sent by mistake after the head would show up in
  // `raw`.
  c.send(test::http_request("HEAD", "/x.css", port));
  std::string raw;
  for (;;) {
    std::string more = c.read_some(std::chrono::seconds(2));
    if (more.empty()) break;
    raw += more;
  }
  EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
  EXPECT_NE(raw.find("\r\n\r\n"), std::string::npos) << raw;
  // Without this guard a missing blank line would give `npos + 4`, which wraps round to 3, and the
  // check would compare the head's own text.
  if (raw.find("\r\n\r\n") != std::string::npos) {
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");
  }
}

TEST_F(PageServer, ServesFilesAsTheyAreNow) {
  fs::path page = tmp->path() / "project" / "live.html";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // request. Both texts are three bytes long, so a changed length can't be what reveals the second
  // one.
  std::ofstream(page) << "one";
  EXPECT_EQ(get("/live.html").body, "one");
  std::ofstream(page) << "two";
  EXPECT_EQ(get("/live.html").body, "two");
}

}  // namespace
