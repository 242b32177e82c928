// The shared HTTP client against the loopback fake services over TLS (test CA) and plain HTTP.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"

namespace morvane {
namespace {

namespace asio = boost::asio;
using net::FormField;
using net::HeaderList;
using test::FakeServices;

// Fixture for the tests below. One fake server is made before the first test and shared by all of
// them, so what a test scripts and what the fake logs live in common state that SetUp resets each
// time. Tests script rules, run a request to its end with block_on, then compare the reply and the
// fake's log of what really arrived.
class HttpClient : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The runtime is started first, and the pointer
  // must be set before use_fake_endpoints and SetUp dereference it.
  static void SetUpTestSuite() {
    core::start_runtime(2);
    fake_ = new FakeServices();
    test::use_fake_endpoints(*fake_);
  }
  // Tests compare the log with absolute counts, such as exactly two entries, so requests of an
  // earlier test must not remain in it.
  void SetUp() override { fake_->reset(); }

  static net::HttpReply get(const std::string& url, HeaderList headers = {}) {
    return core::block_on(net::http_request("GET", url, std::move(headers)));
  }
  // The error text of a request that must fail.
  template <class F>
  static std::string failure(F make) {
    // The callable is invoked inside the try, so an Error thrown while the request is being made
    // is caught just like one thrown while it runs. An exception of another type passes through
    // and fails the test by itself.
    try {
      core::block_on(make());
    } catch (const Error& e) {
      return error_text(e);
    }
    // ADD_FAILURE doesn't stop the test. The caller goes on with an empty text, which then fails
    // its own comparison too.
    ADD_FAILURE() << "the request did not fail";
    return {};
  }
  static Json header(const Json& entry, const std::string& name) {
    // A header that was not sent yields a null Json, so a comparison with a string fails plainly
    // instead of indexing a key that isn't there. The log's header names are in lower case, so
    // pass `name` that way.
    return entry["headers"].contains(name) ? entry["headers"][name] : Json();
  }

  static FakeServices* fake_;
};
FakeServices* HttpClient::fake_ = nullptr;

// The first request names no headers and shows the defaults; the second shows that a User-Agent in
// the list replaces the default rather than joining it, since the logged value is exactly
// "Other/1".
TEST_F(HttpClient, SendsDefaultHeadersUnlessTheListNamesThem) {
  fake_->script(Json::parse(R"([{"path": "/hello", "body": "hi"}])"));
  auto r = get(fake_->https_base() + "/hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi");
  // X-Two is given twice on purpose: both values must arrive, in list order, and they show up in
  // the log as "a, b".
  r = get(fake_->https_base() + "/hello", {{"User-Agent", "Other/1"}, {"X-Two", "a"}, {"X-Two", "b"}});
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(header(log[0], "user-agent"), "Morvane/" MORVANE_VERSION);
  EXPECT_EQ(header(log[0], "accept"), "*/*");
  EXPECT_EQ(header(log[1], "user-agent"), "Other/1");
  EXPECT_EQ(header(log[1], "x-two"), "a, b");
  // Without Accept-Encoding the client doesn't invite a compressed answer.
  EXPECT_FALSE(log[0]["headers"].contains("accept-encoding"));
}

TEST_F(HttpClient, AnyStatusIsAReplyWithItsBody) {
  // No rule is scripted here, so the fake answers with its own 404 page. The client must hand that
  // back as a reply and not throw; contrast the downloads below, where such a status is an error.
  auto r = get(fake_->https_base() + "/missing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "<html><body>Not Found</body></html>");
}

TEST_F(HttpClient, BodyComesFromAFileWithoutADerivedContentType) {
  files::TempDir dir;
  // Both files end in .json so that a client deriving a Content-Type from the file name would be
  // caught by the checks on the first request.
  auto empty = dir.path() / "empty.json";
  auto full = dir.path() / "body.json";
  files::write_file_atomic(empty, "");
  files::write_file_atomic(full, "{\"a\":1}");
  fake_->script(Json::parse(R"([{"path": "/echo*", "status": 201}])"));
  auto base = fake_->https_base();
  // An empty file is still a body and is announced as Content-Length 0, while the POST to /echo3,
  // which names no file at all, must carry no Content-Length.
  EXPECT_EQ(core::block_on(net::http_request("POST", base + "/echo1", {}, empty)).status, 201);
  core::block_on(net::http_request("PATCH", base + "/echo2", {{"Content-Type", "application/json"}}, full));
  core::block_on(net::http_request("POST", base + "/echo3", {}));
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(header(log[0], "content-length"), "0");
  EXPECT_FALSE(log[0]["headers"].contains("content-type"));
  EXPECT_EQ(log[1]["method"], "PATCH");
  EXPECT_EQ(log[1]["body"], "{\"a\":1}");
  EXPECT_EQ(header(log[1], "content-type"), "application/json");
  EXPECT_FALSE(log[2]["headers"].contains("content-length"));
  EXPECT_EQ(log[2]["body"], "");

  // The missing file has to be noticed before the request goes out, which is why the log still
  // holds three entries afterwards.
  auto text = failure([&] {
    return net::http_request("POST", base + "/echo4", {}, dir.path() / "nope.json");
  });
  EXPECT_NE(text.find("there is no such file or folder"), std::string::npos) << text;
  EXPECT_EQ(fake_->log().size(), 3u);  // nothing was sent
}

// Each case has one thing wrong with it. The header cases use the fake's real address, so a
// request that slipped through would appear in the log checked at the end.
TEST_F(HttpClient, RefusesBadRequestsBeforeSendingAnything) {
  auto base = fake_->https_base();
  struct Case {
    std::string method, url;
    HeaderList headers;
    std::string expected;
  };
  // The space in "GE T" would split the request line, and the CR LF in the X-Evil value would
  // start a header line of its own if it were sent as it stands.
  std::vector<Case> cases = {
      {"GE T", base + "/x", {}, "invalid HTTP method"},
      {"GET", "ftp://127.0.0.1/x", {}, "unsupported URL scheme ftp"},
      {"GET", "file:///etc/passwd", {}, "unsupported URL scheme file"},
      {"GET", "not a url", {}, "invalid URL"},
      {"GET", base + "/x", {{"X-Evil", "a\r\nInjected: yes"}}, "invalid value of the HTTP header X-Evil"},
      {"GET", base + "/x", {{"Bad Name", "v"}}, "invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    auto text = failure([&] { return net::http_request(c.method, c.url, c.headers); });
    // rfind with position 0 can match only at the very start, so this tests for a prefix; the rest
    // of the message may vary. The same idiom is used throughout.
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.url << " -> " << text;
  }
  EXPECT_TRUE(fake_->log().empty());
}

TEST_F(HttpClient, DownloadWritesTheWholeBodyOrFailsWithTheReason) {
  files::TempDir dir;
  auto dest = dir.path() / "file.bin";
  auto base = fake_->https_base();
  // The three failing rules differ in what the error text can be taken from: a JSON message that
  // is a string, a JSON message that is a number, and a body that isn't JSON. Only the first is
  // quoted; the other two fall back to the status code.
  fake_->script(Json::parse(R"([
    {"path": "/empty", "body": ""},
    {"path": "/data", "body": "new content", "chunks": 3},
    {"path": "/nf", "status": 404, "json": {"message": "Not Found"}},
    {"path": "/num", "status": 403, "json": {"message": 7}},
    {"path": "/html", "status": 500, "body": "<html>oops</html>"}
  ])"));
  // An empty body must still create the file: reading it back gives an empty string, not a missing
  // value.
  core::block_on(net::download(base + "/empty", {}, dest));
  EXPECT_EQ(files::read_file(dest), "");
  // The old content has 26 characters and the new one 11, so writing over the old file without
  // shortening it would leave 15 stale characters behind and fail the comparison.
  files::write_file_atomic(dest, "old content that is longer");
  core::block_on(net::download(base + "/data", {}, dest));
  EXPECT_EQ(files::read_file(dest), "new content");

  struct Case {
    std::string path, expected;
  };
  for (const auto& c : std::vector<Case>{{"/nf", "download failed: Not Found"},
                                         {"/num", "download failed: HTTP 403"},
                                         {"/html", "download failed: HTTP 500"}}) {
    // substr(1) drops the slash, so "/nf" becomes the file name "xnf". With the slash kept, the
    // path would point into a folder "x" that doesn't exist, and the download would fail for the
    // wrong reason.
    auto other = dir.path() / ("x" + c.path.substr(1));
    EXPECT_EQ(failure([&] { return net::download(base + c.path, {}, other); }), c.expected);
    EXPECT_FALSE(std::filesystem::exists(other));
  }
  // The folder "no" doesn't exist, and a download doesn't create the missing parents of its
  // destination.
  auto text = failure([&] { return net::download(base + "/empty", {}, dir.path() / "no" / "f"); });
  EXPECT_NE(text.find("there is no such file or folder"), std::string::npos) << text;
}

TEST_F(HttpClient, TheReplyCarriesTheFinalReplysHeadersInOrder) {
  // The first reply carries X-Hop and Location only so that their absence from the final list can
  // be checked. The blanks around "spaced value" must be trimmed.
  fake_->script(Json::parse(R"([
    {"path": "/moved", "status": 302, "headers": {"Location": "/here", "X-Hop": "first"}},
    {"path": "/here", "headers": {"X-One": "  spaced value ", "Content-Type": "image/svg+xml"}, "body": "<svg/>"}
  ])"));
  auto r = get(fake_->https_base() + "/moved");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<svg/>");
  // header_value ignores case: the lookups use "x-one" and "CONTENT-TYPE" for headers sent as
  // X-One and Content-Type. The length 6 is that of "<svg/>".
  EXPECT_EQ(net::header_value(r.headers, "x-one"), "spaced value");
  EXPECT_EQ(net::header_value(r.headers, "CONTENT-TYPE"), "image/svg+xml");
  EXPECT_EQ(net::header_value(r.headers, "content-length"), "6");
  // Nothing of the redirect before it.
  EXPECT_EQ(net::header_value(r.headers, "x-hop"), std::nullopt);
  EXPECT_EQ(net::header_value(r.headers, "location"), std::nullopt);
  // In the order sent, the names as sent.
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  // Only the relative order is checked, as the reply holds other headers too. Sorted names would
  // put Content-Type before X-One, so the comparison tells sent order from sorted order.
  auto one = std::find(names.begin(), names.end(), "X-One");
  auto type = std::find(names.begin(), names.end(), "Content-Type");
  // Both must be found first; comparing an end iterator would say nothing about the order.
  ASSERT_NE(one, names.end());
  ASSERT_NE(type, names.end());
  EXPECT_LT(one, type);
}

TEST_F(HttpClient, ADownloadStreamsIntoAPartFileAndReplacesTheDestinationOnlyWhenWhole) {
  files::TempDir dir;
  auto dest = dir.path() / "big.bin";
  std::string body;
  // Counting up ("0,1,2,...") to at least 3 MiB gives a body that doesn't repeat itself, so a
  // piece lost, doubled or out of place changes the comparison with the source.
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
  auto source = dir.path() / "source.bin";
  files::write_file_atomic(source, body);
  // Both rules serve the same file in eight chunks; /cut breaks off after three, when part of the
  // body has already been received.
  fake_->script(Json::array({
      {{"path", "/big"}, {"file", source.string()}, {"chunks", 8}},
      {{"path", "/cut"}, {"file", source.string()}, {"chunks", 8}, {"cutAfterChunks", 3}},
  }));
  files::write_file_atomic(dest, "before");
  // Broken off in the middle: the old file stays and no part file is left.
  auto text = failure([&] { return net::download(fake_->https_base() + "/cut", {}, dest); });
  // A transfer broken midway is reported with the same opening as a host that can't be reached.
  EXPECT_EQ(text.rfind("couldn't reach 127.0.0.1", 0), 0u) << text;
  EXPECT_EQ(files::read_file(dest), "before");
  core::block_on(net::download(fake_->https_base() + "/big", {}, dest));
  EXPECT_EQ(files::read_file(dest), body);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing. The two
  // expected names also prove that neither the failed nor the successful download left a part
  // file.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "source.bin"}));
  // The mask keeps just the permission bits for owner, group and others. A part file created for
  // its owner alone and then renamed into place would show up here as 0600.
  EXPECT_EQ(std::filesystem::status(dest).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST_F(HttpClient, DownloadsAndRedirectsSpeakOnlyHttpAndHttps) {
  files::TempDir dir;
  auto dest = dir.path() / "f";
  // These are refused from the address alone; only the start of the message is compared because
  // the scheme differs in each case.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "smb://127.0.0.1/share/x",
                          "gopher://127.0.0.1/x", "dict://127.0.0.1/x"}) {
    auto text = failure([&] { return net::download(url, {}, dest); });
    EXPECT_EQ(text.rfind("unsupported URL scheme ", 0), 0u) << url << " -> " << text;
  }
  // Here the first address is fine and the forbidden scheme comes from the server's Location
  // header, so the check has to be repeated on redirects.
  fake_->script(Json::array({
      {{"path", "/to-file"}, {"status", 302}, {"headers", {{"Location", "file:///etc/hostname"}}}},
      {{"path", "/to-smb"}, {"status", 301}, {"headers", {{"Location", "smb://127.0.0.1/x"}}}},
  }));
  for (const char* path : {"/to-file", "/to-smb"}) {
    auto text = failure([&] { return net::download(fake_->https_base() + path, {}, dest); });
    EXPECT_EQ(text, "redirect to an unsupported address from 127.0.0.1: only http and https are followed")
        << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dest));
  // Counts the folder's entries: zero means that no part file was left behind either, whatever its
  // name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            0);
}

// With text fields alone the form is sent URL-encoded, and the fields keep the order of the list.
TEST_F(HttpClient, PostsUrlEncodedFormsInOrder) {
  fake_->script(Json::parse(R"([{"path": "/form", "json": {"ok": true}}])"));
  auto r = core::block_on(net::post_form(
      fake_->https_base() + "/form", {{"Accept", "application/json"}},
      {FormField::text("client_id", "abc"), FormField::text("scope", "repo read:user"),
       FormField::text("note", "@/etc/passwd"), FormField::text("x", "a&b=c*-._~é")}));
  EXPECT_EQ(r.status, 200);
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);
  // A space becomes "+", the characters *-._ stay as they are, and "~" becomes %7E. The letter é
  // is encoded byte by byte from its UTF-8 form, giving %C3%A9. The note beginning with "@" is
  // sent as literal text and doesn't name a file to read.
  EXPECT_EQ(log[0]["body"],
            "client_id=abc&scope=repo+read%3Auser&note=%40%2Fetc%2Fpasswd&x=a%26b%3Dc*-._%7E%C3%A9");
  EXPECT_EQ(header(log[0], "content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header(log[0], "accept"), "application/json");
}

// A single file field is enough to turn the whole form into multipart, text fields included.
TEST_F(HttpClient, PostsMultipartWhenAFieldIsAFile) {
  files::TempDir dir;
  // The upper-case extension checks that the image type is found regardless of case. README has no
  // extension, so its part must have no Content-Type line: its text follows the blank line right
  // after the file name.
  auto png = dir.path() / "pic.PNG";
  auto plain = dir.path() / "README";
  files::write_file_atomic(png, std::string("\x89PNG\r\n\x1a\n", 8));
  files::write_file_atomic(plain, "just text");
  fake_->script(Json::parse(R"([{"path": "/upload", "status": 201}])"));
  auto r = core::block_on(net::post_form(
      fake_->https_base() + "/upload", {},
      {FormField::text("title", "Hero"), FormField::file("image", png),
       FormField::text("alt", "@not-a-file"), FormField::file("doc", plain)}));
  EXPECT_EQ(r.status, 201);
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);
  std::string body = log[0]["body"];
  std::string ct = header(log[0], "content-type");
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  auto at = [&](const std::string& s) { return body.find(s); };
  EXPECT_NE(at("name=\"title\"\r\n\r\nHero\r\n"), std::string::npos);
  EXPECT_NE(at("name=\"image\"; filename=\"pic.PNG\"\r\nContent-Type: image/png\r\n\r\n"), std::string::npos);
  EXPECT_NE(at("name=\"alt\"\r\n\r\n@not-a-file\r\n"), std::string::npos);
  EXPECT_NE(at("name=\"doc\"; filename=\"README\"\r\n\r\njust text"), std::string::npos);
  // find returns npos, the largest value, for a missing name, and that would satisfy the right
  // side of these comparisons. The presence checks above are what rule this out.
  EXPECT_LT(at("name=\"title\""), at("name=\"image\""));
  EXPECT_LT(at("name=\"image\""), at("name=\"alt\""));
  EXPECT_LT(at("name=\"alt\""), at("name=\"doc\""));

  auto text = failure([&] {
    // A file field with an empty path is an error and not an empty part; the log still has one
    // entry, so nothing was sent.
    return net::post_form(fake_->https_base() + "/upload", {}, {FormField::file("f", "")});
  });
  EXPECT_NE(text.find("there is no such file or folder"), std::string::npos) << text;
  EXPECT_EQ(fake_->log().size(), 1u);
}

// Follows a chain of three requests: /same and /moved on the https listener, then /landed on the
// plain one. Credentials must survive the first hop and be gone after the second.
TEST_F(HttpClient, RedirectToAnotherHostDropsEveryCredentialHeader) {
  // The plain listener has another port: another origin.
  std::string other = fake_->http_base() + "/landed";
  fake_->script(Json::array({
      {{"path", "/same"}, {"status", 302}, {"headers", {{"Location", "/moved"}}}},
      {{"path", "/moved"}, {"status", 301}, {"headers", {{"Location", other}}}},
      {{"path", "/landed"}, {"body", "done"}},
  }));
  // X-Api-Token is dropped because the call names it in its last argument, in a different case.
  // The other credential headers are dropped without being named, and X-Plain shows that ordinary
  // headers go on.
  HeaderList headers = {{"Authorization", "Bearer secret-1"}, {"Cookie", "a=b"},
                        {"Cookie2", "c"},  {"Proxy-Authorization", "Basic x"},
                        {"WWW-Authenticate", "y"}, {"x-goog-api-key", "secret-2"},
                        {"X-Api-Token", "secret-3"}, {"X-Plain", "kept"}};
  auto r = core::block_on(net::http_request("GET", fake_->https_base() + "/same", headers, {},
                                            {"x-api-token"}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(header(log[1], "authorization"), "Bearer secret-1");  // same host: kept
  EXPECT_EQ(header(log[1], "x-goog-api-key"), "secret-2");
  auto& last = log[2];
  EXPECT_EQ(last["path"], "/landed");
  for (auto name : {"authorization", "cookie", "cookie2", "proxy-authorization",
                    "www-authenticate", "x-goog-api-key", "x-api-token"}) {
    EXPECT_FALSE(last["headers"].contains(name)) << name;
  }
  EXPECT_EQ(header(last, "x-plain"), "kept");
  // Searches the entire log entry, so a secret value that arrived under another header name, or in
  // the path or body, would be found too.
  EXPECT_EQ(last.dump().find("secret"), std::string::npos);
}

TEST_F(HttpClient, RedirectRulesForMethodsSchemesAndLimits) {
  auto base = fake_->https_base();
  Json rules = Json::array({
      {{"method", "POST"}, {"path", "/see-other"}, {"status", 303}, {"headers", {{"Location", "/get-here"}}}},
      {{"path", "/get-here"}, {"body", "got"}},
      {{"method", "PUT"}, {"path", "/temp"}, {"status", 307}, {"headers", {{"Location", "/put-here"}}}},
      {{"method", "PUT"}, {"path", "/put-here"}, {"body", "put"}},
      {{"path", "/to-ftp"}, {"status", 302}, {"headers", {{"Location", "ftp://127.0.0.1/x"}}}},
  });
  // Makes /loop0 to /loop10 redirect to the next number, and /loop11 is the end. Starting at
  // /loop0 takes eleven redirects, one too many; starting at /loop1 takes ten, which is the limit.
  for (int i = 0; i < 11; ++i) {
    rules.push_back({{"path", "/loop" + std::to_string(i)},
                     {"status", 302},
                     {"headers", {{"Location", "/loop" + std::to_string(i + 1)}}}});
  }
  rules.push_back({{"path", "/loop11"}, {"body", "end"}});
  fake_->script(rules);
  files::TempDir dir;
  auto body = dir.path() / "b.json";
  files::write_file_atomic(body, "payload");

  // A 303 turns the POST into a GET and drops the body together with its Content-Type. A 307 must
  // repeat the same method and body, so the PUT's file content is sent a second time.
  auto r = core::block_on(net::http_request("POST", base + "/see-other",
                                            {{"Content-Type", "text/plain"}}, body));
  EXPECT_EQ(r.body, "got");
  r = core::block_on(net::http_request("PUT", base + "/temp", {}, body));
  EXPECT_EQ(r.body, "put");
  // Every hop is logged on its own: entries 0 and 1 are the POST and the GET that followed it, 2
  // and 3 are the two PUTs.
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["body"], "");
  EXPECT_FALSE(log[1]["headers"].contains("content-type"));
  EXPECT_EQ(log[3]["method"], "PUT");
  EXPECT_EQ(log[3]["body"], "payload");

  EXPECT_EQ(failure([&] { return net::http_request("GET", base + "/to-ftp", {}); })
                .rfind("redirect to an unsupported address", 0),
            0u);
  EXPECT_EQ(failure([&] { return net::http_request("GET", base + "/loop0", {}); })
                .rfind("too many redirects", 0),
            0u);
  fake_->reset();
  fake_->script(rules);
  EXPECT_EQ(get(base + "/loop1").body, "end");  // ten redirects in a row are followed
}

TEST_F(HttpClient, HttpsOnlyRequestsNeverLeaveHttps) {
  const std::string plain = fake_->http_base() + "/file";
  // The /file rule answers on both listeners. The relative Location of /up therefore stays on
  // https, while the absolute one of /down leads to plain http.
  fake_->script(Json::array({
      {{"path", "/down"}, {"status", 302}, {"headers", {{"Location", plain}}}},
      {{"path", "/up"}, {"status", 302}, {"headers", {{"Location", "/file"}}}},
      {{"path", "/file"}, {"body", "program"}},
  }));
  files::TempDir dir;
  const auto to = dir.path() / "got";
  // Each download goes to the same destination with the https-only option on, so the existence
  // check after the refusal covers the file that the later success writes.
  auto download = [&](const std::string& url) {
    return net::download(url, {}, to, {}, /*https_only=*/true);
  };
  // A redirect from https to plain http is refused before the plain address is asked.
  const std::string refused = failure([&] { return download(fake_->https_base() + "/down"); });
  EXPECT_EQ(refused.rfind("redirect to an unsupported address from ", 0), 0u) << refused;
  EXPECT_NE(refused.find(": only https is followed"), std::string::npos) << refused;
  EXPECT_EQ(fake_->log().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(to));
  EXPECT_EQ(failure([&] { return download(plain); }),
            "unsupported URL scheme http: only https is allowed");
  // The count is unchanged, so the plain address was refused before any request was made to it.
  EXPECT_EQ(fake_->log().size(), 1u);
  // Within https it follows redirects as any request does; without the option http is fine.
  core::block_on(download(fake_->https_base() + "/up"));
  EXPECT_EQ(files::read_file(to).value_or(""), "program");
  // The very redirect refused above is followed when the option is left out.
  EXPECT_EQ(get(fake_->https_base() + "/down").body, "program");
}

TEST_F(HttpClient, OneDeadlineCoversTheWholeRedirectChain) {
  auto base = fake_->https_base();
  // Each answer takes 700 ms, less than the limit of 1 s, so a limit restarted at every hop would
  // never expire and "late" would arrive after 2.1 s. One limit for the chain runs out during the
  // second answer, which would come at 1.4 s.
  fake_->script(Json::array({
      {{"path", "/slow1"}, {"delayMs", 700}, {"status", 302}, {"headers", {{"Location", "/slow2"}}}},
      {{"path", "/slow2"}, {"delayMs", 700}, {"status", 302}, {"headers", {{"Location", "/slow3"}}}},
      {{"path", "/slow3"}, {"delayMs", 700}, {"body", "late"}},
  }));
  net::HttpRequest req;
  req.url = base + "/slow1";
  // The steady clock isn't moved by changes to the system time, so the measured duration can be
  // relied on.
  auto start = std::chrono::steady_clock::now();
  auto text = failure([&] { return net::send_with_headers(req, {}, std::chrono::seconds(1)); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text, "the request to 127.0.0.1 timed out after 1 s");
  EXPECT_LT(took, std::chrono::milliseconds(2000));  // not the 2.1 s of the three answers
}

TEST_F(HttpClient, ReportsChunksOfASuccessfulBody) {
  fake_->script(Json::parse(R"([
    {"path": "/chunks", "body": "abcdefghijkl", "chunks": 3},
    {"path": "/nolength", "body": "abcdef", "chunks": 2, "noLength": true},
    {"path": "/bad", "status": 404, "body": "nope"}
  ])"));
  // The second value is the total that each callback must report: 12 for the twelve letters sent
  // with a length, and none where the server doesn't announce one.
  for (auto [path, total] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"/chunks", 12}, {"/nolength", std::nullopt}}) {
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> seen;
    net::HttpRequest req;
    req.url = fake_->https_base() + path;
    // The callback writes to `seen` by reference, so that vector has to outlive the request;
    // block_on returns only once the request is over.
    req.on_chunk = [&](std::size_t n, std::optional<std::uint64_t> t) { seen.emplace_back(n, t); };
    auto r = core::block_on(net::send_with_headers(req, {}, std::chrono::seconds(10)));
    std::size_t done = 0;
    for (auto& [n, t] : seen) {
      // The first argument is the size of the piece just received and not a running total, so the
      // sum must equal the body's length.
      done += n;
      EXPECT_EQ(t, total);
    }
    // At least two and not an exact number, because the pieces read from a connection needn't
    // match the chunks the server wrote.
    EXPECT_GE(seen.size(), 2u) << path;
    EXPECT_EQ(done, r.body.size());
  }
  // The body of an error reply is still returned, but it must not be reported as progress.
  int calls = 0;
  net::HttpRequest req;
  req.url = fake_->https_base() + "/bad";
  req.on_chunk = [&](std::size_t, std::optional<std::uint64_t>) { ++calls; };
  EXPECT_EQ(core::block_on(net::send_with_headers(req, {}, std::chrono::seconds(10))).status, 404);
  EXPECT_EQ(calls, 0);
}

TEST_F(HttpClient, AnAbandonedRequestEndsAtOnce) {
  fake_->script(Json::parse(R"([{"path": "/hang", "hang": true}])"));
  // The request and its cancellation take turns on one strand, as a task and its canceller do.
  asio::cancellation_signal signal;
  // A cancellation signal gives no protection against use from several threads. Emitting it on the
  // request's own strand keeps it from running at the same time as a step of the coroutine.
  auto strand = asio::make_strand(core::io());
  auto fut = asio::co_spawn(strand, net::http_request("GET", fake_->https_base() + "/hang", {}),
                            asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // Wait until the fake has the request, then abandon it.
  for (int i = 0; i < 200 && fake_->log().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // By now the fake has normally logged the request, so the cancellation hits one that is waiting
  // for its answer; the wait above gives up after 200 rounds of 10 ms, about 2 s.
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  // The fake never answers /hang, so the future becomes ready this soon only if the cancellation
  // ends the request. Without this check, get() below could block.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // get() rethrows what ended the coroutine: cancellation reaches the caller as the program's own
  // Error.
  EXPECT_THROW(fut.get(), Error);
}

TEST_F(HttpClient, ConcurrentRequestsShareConnections) {
  fake_->script(Json::parse(R"([{"path": "/c*", "body": "ok"}])"));
  // Earlier tests use the same fake, so the connections are measured as a difference from this
  // point.
  auto before = fake_->connections();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<net::HttpReply>> futs;
    for (int i = 0; i < 50; ++i) {
      futs.push_back(asio::co_spawn(
          core::io(), net::http_request("GET", fake_->https_base() + "/c" + std::to_string(i), {}),
          asio::use_future));
    }
    // Waiting for all fifty replies before the next round keeps at most 50 requests in flight,
    // which is where the limit of 50 new connections comes from, and lets the next round find idle
    // ones.
    for (auto& f : futs) EXPECT_EQ(f.get().body, "ok");
  }
  // 150 requests; the later rounds reuse the connections of the first.
  EXPECT_LE(fake_->connections() - before, 50);
}

}  // namespace
}  // namespace morvane
