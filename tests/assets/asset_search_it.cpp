// The asset searches against the loopback fakes of their providers: the exact requests they send,
// what they make of the answers, the font cache on disk and the files they save. No key is
// stored here (the credential store is out of reach for this process), so the photo search asks
// Wikimedia Commons alone and the brand lookup reads the company's website; the keyed paths run
// through the tool server in tests/mcp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>

#include "assets/animations.hpp"
#include "assets/brand.hpp"
#include "assets/fonts.hpp"
#include "assets/icons.hpp"
#include "assets/photos.hpp"
#include "assets/requests.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/support.hpp"

namespace morvane::assets {
namespace {

namespace fs = std::filesystem;
using test::FakeServices;

// Every test follows one path: script the fake's answers, run an asset coroutine to its end with
// block_on, then check the result and the fake's request log. The fake and the temporary folder
// are made once per suite and shared. FontCache inherits SetUpTestSuite, so when both suites run
// in one process it runs again and replaces both pointers. Tests must therefore go through fake_
// and tmp_ and not keep copies across suites.
class AssetSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No Secret Service for this process: every key reads as not connected.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvane-test-bus", 1);
    // The request files get a folder of their own, so temp_entries() isn't confused by what other
    // processes leave in the system's temporary folder.
    tmp_ = &morvane::test::lasting_temp_dir("morvane-assets-tmp-");
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
    core::start_runtime(2);
    fake_ = new FakeServices();
    // The fake must exist before this map is built, because its HTTPS port is part of the value. A
    // request for acme.fake.test connects to the loopback port while its Host header keeps the
    // name, which the brand test checks.
    Json connect_to = Json::object();
    connect_to["acme.fake.test"] = "127.0.0.1:" + std::to_string(fake_->https_port());
    test::use_fake_endpoints(*fake_, Json::object(), connect_to);
  }
  // Clears the log as well as the rules, so a test can count its requests from zero and no answer
  // scripted by an earlier test is left over.
  void SetUp() override { fake_->reset(); }

  static std::string base(const std::string& prefix) { return fake_->https_base() + prefix; }

  // Takes a callable rather than a ready awaitable, so that the call itself also runs inside the
  // try block. Only Error is turned into text; an exception of another type leaves the helper and
  // fails the test.
  template <class F>
  static std::string failure(F make) {
    try {
      core::block_on(make());
    } catch (const Error& e) {
      return error_text(e);
    }
    // Reached only when the coroutine finished normally. The failure is recorded without ending
    // the test, and the empty text then also misses the message the caller compares it with.
    ADD_FAILURE() << "did not fail";
    return {};
  }
  // Gives the request targets in log order with the query string included, so one comparison
  // checks which requests were sent, how many and in what order.
  static std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Json& e : fake_->log()) out.push_back(e["path"].get<std::string>());
    return out;
  }
  // The request files left in the temporary folder.
  static std::vector<std::string> temp_entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_->path())) {
      std::string name = e.path().filename();
      // rfind with position 0 can match only at the start, which makes it a prefix test. The error
      // checks below use the same form where the rest of the message may vary.
      if (name.rfind("morvane-req-", 0) == 0) out.push_back(name);
    }
    return out;
  }

  static FakeServices* fake_;
  static files::TempDir* tmp_;
};
FakeServices* AssetSearch::fake_ = nullptr;
files::TempDir* AssetSearch::tmp_ = nullptr;

using V = std::vector<std::string>;

// The two GET helpers differ in what they make of an answer: both throw on an error status, but
// the message of the byte download gives only the status, while that of the JSON request names
// host and port. The provider's own "slow down" text isn't part of the message.
TEST_F(AssetSearch, GetRequestsJudgeTheStatus) {
  fake_->script(Json::parse(R"([
    {"path": "/x/missing", "status": 404, "body": "no"},
    {"path": "/x/empty", "status": 204},
    {"path": "/x/html", "body": "<html>"},
    {"path": "/x/busy", "status": 429, "json": {"message": "slow down"}}
  ])"));
  EXPECT_EQ(failure([] { return http_get_bytes(base("/x/missing")); }), "download failed (HTTP 404)");
  EXPECT_EQ(core::block_on(http_get_bytes(base("/x/empty"))), "");
  // A successful answer that isn't JSON comes back as null and doesn't throw, so callers have to
  // check the shape of what they get.
  EXPECT_EQ(core::block_on(http_get_json(base("/x/html"), {})), Json());
  EXPECT_EQ(failure([] { return http_get_json(base("/x/busy"), {}); }),
            "127.0.0.1:" + std::to_string(fake_->https_port()) + " answered HTTP 429");
  // A provider's file:// or FTP address is never fetched.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/logo.png", "smb://127.0.0.1/a"}) {
    // The prefix shows that the address was turned down for its scheme. A connection that was
    // tried and failed would read differently.
    auto text = failure([url] { return http_get_bytes(url); });
    EXPECT_EQ(text.rfind("unsupported URL scheme ", 0), 0u) << text;
  }
}

// Unlike the GET helpers, a POST returns an error status to its caller along with the reply; it
// throws only when no reply arrives. The request file has to be gone on both ways out.
TEST_F(AssetSearch, JsonPostsGoThroughARequestFileThatIsAlwaysRemoved) {
  fake_->script(Json::parse(R"([
    {"path": "/x/post", "status": 500, "json": {"detail": "down"}},
    {"path": "/x/cut", "cutAfterChunks": 0, "body": "never"}
  ])"));
  Json body = Json::parse(R"({"b": 1, "a": "\u00e9"})");
  auto reply = core::block_on(http_post_json({{"Authorization", "Key k"}}, base("/x/post"), body));
  EXPECT_EQ(reply.status, 500);
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"], "{\"b\":1,\"a\":\"\xc3\xa9\"}");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Key k");
  EXPECT_TRUE(temp_entries().empty());
  // The answer is cut before its first body chunk, which counts as no reply. This is the path on
  // which an exception could leave the request file behind.
  auto text = failure([&] { return http_post_json({}, base("/x/cut"), body); });
  EXPECT_EQ(text.rfind("couldn't reach", 0), 0u) << text;
  EXPECT_TRUE(temp_entries().empty());
}

// The pages arrive as an object keyed by page id, so their order in it means nothing: "index"
// decides, and page 6 with index 1 comes before page 5 with index 2. Page 6 has no thumbnail, so
// its full "url" is used and its size stays null. Markup is stripped from the artist, which turns
// <i>Bea</i> into Bea.
TEST_F(AssetSearch, PhotosWithoutKeysComeFromCommonsAloneWithTheirSource) {
  fake_->script(Json::parse(R"([{"path": "/commons/w/api.php*", "json": {"query": {"pages": {
    "5": {"index": 2, "imageinfo": [{"thumburl": "https://upload.example/b.jpg", "thumbwidth": 1600, "thumbheight": 900,
          "descriptionurl": "https://commons.example/File:B", "extmetadata": {"Artist": {"value": "<i>Bea</i>"}}}]},
    "6": {"index": 1, "imageinfo": [{"url": "https://upload.example/a.png", "descriptionurl": "https://commons.example/File:A"}]}
  }}}}])"));
  Json photos = core::block_on(search_photos("red fox", 8));
  EXPECT_EQ(json::pretty(photos), R"([
  {
    "url": "https://upload.example/a.png",
    "width": null,
    "height": null,
    "title": "",
    "credit": "",
    "license": "",
    "source": "Wikimedia Commons"
  },
  {
    "url": "https://upload.example/b.jpg",
    "width": 1600,
    "height": 900,
    "title": "",
    "credit": "Bea",
    "license": "",
    "source": "Wikimedia Commons"
  }
])");
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);  // no stock service without its key
  // The count of 8 goes out as gsrlimit=8. The search text is form-encoded, with spaces as + and
  // the colon as %3A, while the | separators of the fixed parameters are sent as they are.
  EXPECT_EQ(log[0]["path"],
            "/commons/w/api.php?action=query&format=json&generator=search&gsrsearch=red+fox+"
            "filetype%3Abitmap&gsrnamespace=6&gsrlimit=8&prop=imageinfo&iiprop=url|size|extmetadata"
            "&iiurlwidth=1600&iiextmetadatafilter=Artist|LicenseShortName|ObjectName");
  EXPECT_EQ(log[0]["headers"]["user-agent"],
            "Morvane/0.1 (design studio; " + base("/product") + ")");
  // Only as many Commons photos as the count asks for.
  EXPECT_EQ(core::block_on(search_photos("red fox", 1)).size(), 1u);
  // The rule would still answer with two photos, so the empty list comes from the count of 0 and
  // not from a lack of results.
  EXPECT_EQ(core::block_on(search_photos("red fox", 0)), Json::array());
}

// A photo search treats a provider's failure as no results, whether it is a timeout, an error
// status, an error object or JSON of the wrong shape. The icon search below throws on an error
// status instead.
TEST_F(AssetSearch, ASilentOrBrokenProviderIsAnEmptyList) {
  fake_->script(Json::parse(R"([{"path": "/commons/*", "hang": true}])"));
  auto start = std::chrono::steady_clock::now();
  PhotoLists lists = core::block_on(find_photos("fox", 8, std::chrono::milliseconds(1500)));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lists.wikimedia, Json::array());
  // The lower bound shows that the search waited for its 1500 ms limit, with 100 ms of slack, and
  // didn't give up early. The upper bound shows that the limit ended the wait, since the fake
  // never answers.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  for (const char* rule : {R"([{"path": "/commons/*", "status": 503, "body": "<html>down</html>"}])",
                           R"([{"path": "/commons/*", "json": {"error": {"code": "x"}}}])",
                           R"([{"path": "/commons/*", "json": [1, 2]}])"}) {
    fake_->reset();
    fake_->script(Json::parse(rule));
    EXPECT_EQ(core::block_on(search_photos("fox", 8)), Json::array()) << rule;
  }
}

// The search asks for twice the wanted count, to make up for hits that turn out unusable: 3 sends
// limit=6 and 8 sends 16. The ends are bounded, as 0 sends limit=2 and 100 sends 48.
TEST_F(AssetSearch, IconsAreSearchedThenFetchedOneByOne) {
  fake_->script(Json::parse(R"([
    {"path": "/iconify/search?query=arrow%20right&limit=6&prefixes=lucide",
     "json": {"icons": ["lucide:a", 7, "broken", "lucide:b", "lucide:c"]}},
    {"path": "/iconify/lucide/a.svg", "body": "<svg id=\"a\"/>"},
    {"path": "/iconify/lucide/b.svg", "status": 404, "body": "nope"},
    {"path": "/iconify/search?query=x&limit=2&prefixes=", "json": {"icons": ["a:b:c", "mdi:home"]}},
    {"path": "/iconify/a/b%3Ac.svg", "bodyBase64": "PHN2Zz7/PC9zdmc+"},
    {"path": "/iconify/search?query=&limit=48", "body": "not json"},
    {"path": "/iconify/search?query=busy&limit=16", "status": 429, "body": "{}"}
  ])"));
  Json icons = core::block_on(search_icons("arrow right", std::string("lucide"), 3));
  // Icon b answered 404 and is simply left out, so a search may return fewer icons than were asked
  // for.
  EXPECT_EQ(json::pretty(icons), "[\n  {\n    \"name\": \"lucide:a\",\n    \"svg\": \"<svg id=\\\"a\\\"/>\"\n  }\n]");
  // Of the five hits, the number 7 is dropped before the count of 3 is applied, which leaves
  // lucide:a, broken and lucide:b. "broken" has no colon and isn't fetched, yet it uses up a
  // place, so lucide:c is never requested.
  EXPECT_EQ(paths(), (V{"/iconify/search?query=arrow%20right&limit=6&prefixes=lucide",
                        "/iconify/lucide/a.svg", "/iconify/lucide/b.svg"}));
  fake_->reset();
  fake_->script(Json::parse(R"([
    {"path": "/iconify/search?query=x&limit=2&prefixes=", "json": {"icons": ["a:b:c", "mdi:home"]}},
    {"path": "/iconify/a/b%3Ac.svg", "bodyBase64": "PHN2Zz7/PC9zdmc+"},
    {"path": "/iconify/search?query=&limit=48", "body": "not json"},
    {"path": "/iconify/search?query=busy&limit=16", "status": 429, "body": "{}"}
  ])"));
  // An empty set still limits; the part after the first colon is one path segment.
  icons = core::block_on(search_icons("x", std::string(""), 0));
  // A count of 0 is treated as 1, so the search stops after a:b:c and mdi:home isn't fetched.
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0]["name"], "a:b:c");
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The SVG text has to be valid
  // UTF-8 to be carried in the JSON result.
  EXPECT_EQ(icons[0]["svg"], "<svg>\xef\xbf\xbd</svg>");
  // With no set given, the prefixes parameter is left out altogether, unlike the empty one above.
  // A search answer that isn't JSON counts as no hits.
  EXPECT_EQ(core::block_on(search_icons("", std::nullopt, 100)), Json::array());
  // An error status on the search request itself throws, whereas one on a single SVG only drops
  // that icon.
  EXPECT_EQ(failure([] { return search_icons("busy", std::nullopt, 8); }),
            "127.0.0.1:" + std::to_string(fake_->https_port()) + " answered HTTP 429");
}

// A missing reply is treated more strictly than an error status: icons a and b were answered, but
// the cut connection for c discards them too.
TEST_F(AssetSearch, AnSvgThatGetsNoReplyFailsTheWholeSearch) {
  fake_->script(Json::parse(R"([
    {"path": "/iconify/search?query=bike&limit=16", "json": {"icons": ["ph:a", "ph:b", "ph:c"]}},
    {"path": "/iconify/ph/a.svg", "body": "<svg/>"},
    {"path": "/iconify/ph/b.svg", "body": "<svg/>"},
    {"path": "/iconify/ph/c.svg", "body": "<svg/>", "cutAfterChunks": 0}
  ])"));
  auto text = failure([] { return search_icons("bike", std::nullopt, 8); });
  EXPECT_EQ(text.rfind("couldn't reach 127.0.0.1", 0), 0u) << text;
}

// Each test gets a cache path in a new folder, so no cache file carries over from one test to the
// next. The "harness" folder isn't created here, which lets a test begin with no cache;
// write_cache() makes it when needed.
class FontCache : public AssetSearch {
 protected:
  void SetUp() override {
    // The base SetUp has to be called by hand, since this override hides it. Without it the fake
    // would keep the log and rules of the previous test.
    AssetSearch::SetUp();
    dir_ = std::make_unique<files::TempDir>("morvane-fonts-");
    cache_ = dir_->path() / "harness" / "google-fonts.json";
  }
  // Builds the smallest catalogue the tests need, with a single family. Its name serves as a
  // marker that tells whether the result came from the cache or the download.
  static std::string catalog(const char* family) {
    return std::string(R"({"familyMetadataList":[{"family":")") + family +
           R"(","category":"Serif","popularity":1,"fonts":{"400":{}}}]})";
  }
  // The age is expressed through the file's modification time, so a test needn't wait for a cache
  // to grow old. A negative age puts that time in the future.
  void write_cache(const std::string& text, std::chrono::seconds age) {
    fs::create_directories(cache_.parent_path());
    files::write_file_atomic(cache_, text);
    auto when = std::chrono::system_clock::now() - age;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    // The time has to be set after the file is written, because writing would move it back to now.
    struct utimbuf times {secs, secs};
    ::utime(cache_.c_str(), &times);
  }
  // Runs a complete load, which may send a request and rewrite the cache file, and then returns
  // the marker name.
  std::string family() {
    Json catalog = core::block_on(load_font_catalog(cache_));
    return catalog["familyMetadataList"][0]["family"];
  }
  void serve(int status, const std::string& body) {
    fake_->script(Json::array({{{"path", "/fonts-catalog/metadata/fonts"}, {"status", status}, {"body", body}}}));
  }
  std::unique_ptr<files::TempDir> dir_;
  fs::path cache_;
};

TEST_F(FontCache, AFreshCacheIsUsedWithoutARequest) {
  serve(200, catalog("Downloaded"));
  // Six days is still within the seven for which a cache is used. The scripted download would
  // answer with another name, so a needless request would show up in the result as well as in the
  // log.
  write_cache(catalog("Cached"), std::chrono::hours(6 * 24));
  EXPECT_EQ(family(), "Cached");
  EXPECT_TRUE(fake_->log().empty());
}

TEST_F(FontCache, AStaleOrFutureCacheIsDownloadedAgain) {
  // 604800 seconds is exactly seven days, so a cache that has reached the limit is already stale.
  // At -3600 the file seems to be written an hour from now, and such a time isn't taken as fresh.
  for (auto age : {std::chrono::seconds(604800), std::chrono::seconds(-3600)}) {
    fake_->reset();
    // The guard stands here twice with white space around it, so stripping it once, or only from
    // the very start, would leave text that doesn't parse.
    serve(200, ")]}')]}'\n  " + catalog("Fresh") + "\n\n");
    write_cache(catalog("Old"), age);
    EXPECT_EQ(family(), "Fresh") << age.count();
    EXPECT_EQ(paths(), (V{"/fonts-catalog/metadata/fonts"}));
    // Stored without the guards and the white space, with no temporary file beside it.
    EXPECT_EQ(files::read_file(cache_), catalog("Fresh"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache_.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, (V{"google-fonts.json"}));
  }
}

TEST_F(FontCache, ARefusedDownloadKeepsTheOldCacheOrFails) {
  // The body is a valid catalogue on purpose: only the status 500 can be the reason for refusing
  // it. The second download below is the reverse, a status 200 whose content is unusable.
  serve(500, catalog("Error page"));
  write_cache(catalog("Old"), std::chrono::hours(10 * 24));
  EXPECT_EQ(family(), "Old");
  fake_->reset();
  serve(200, "<html>not a catalogue</html>");
  EXPECT_EQ(family(), "Old");
  EXPECT_EQ(files::read_file(cache_), catalog("Old"));
  fs::remove(cache_);
  fake_->reset();
  serve(500, catalog("Error page"));
  // With no old cache to fall back on, the error comes from reading the missing file, not from the
  // HTTP status.
  auto text = failure([&] { return load_font_catalog(cache_); });
  EXPECT_EQ(text.rfind("couldn't load the Google Fonts catalog: there is no such file or folder", 0), 0u) << text;
  EXPECT_FALSE(fs::exists(cache_));
}

// An answer that is refused falls back to the old cache, but no answer at all is an error, even
// though a readable cache is there.
TEST_F(FontCache, NoReplyFailsEvenWithAnOldCacheAndABadCacheIsABadCatalog) {
  fake_->script(Json::parse(R"([{"path": "/fonts-catalog/metadata/fonts", "body": "{}", "cutAfterChunks": 0}])"));
  write_cache(catalog("Old"), std::chrono::hours(10 * 24));
  auto text = failure([&] { return load_font_catalog(cache_); });
  EXPECT_EQ(text.rfind("couldn't reach 127.0.0.1", 0), 0u) << text;
  // At one hour old the cache counts as fresh, so it is read without a download. The cut rule is
  // still in place, and a request would give the "couldn't reach" text instead of the parse error.
  write_cache("{\"familyMetadataList\": [", std::chrono::hours(1));
  text = failure([&] { return load_font_catalog(cache_); });
  EXPECT_EQ(text.rfind("bad font catalog: ", 0), 0u) << text;
  // This is valid JSON, so loading accepts it. The wrong type is noticed only when find_fonts
  // looks for the list of families.
  write_cache("{\"familyMetadataList\": 5}", std::chrono::hours(1));
  text = failure([&] {
    // The path is passed as a parameter and not captured, because a coroutine's frame holds its
    // parameters but not the lambda object. That object is gone by the time block_on runs the
    // coroutine.
    return [](fs::path cache) -> boost::asio::awaitable<Json> {
      Json c = co_await load_font_catalog(cache);
      co_return find_fonts(c, std::nullopt, std::nullopt, 20);
    }(cache_);
  });
  EXPECT_EQ(text, "bad font catalog");
}

// Each rule answers once, so the three searches below get the three answers in the order listed: a
// result, a GraphQL error and a refused request.
TEST_F(AssetSearch, AnimationsAreOneGraphQlPost) {
  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/lottie/2022-08", "times": 1, "json": {"data": {"searchPublicAnimations": {"edges": [
      {"node": {"name": "Spinner", "jsonUrl": "https://l.example/s.json", "lottieUrl": "https://l.example/s.lottie",
                "gifUrl": "https://l.example/s.gif", "createdBy": {"username": "kim"}}},
      {"node": {"name": "Check"}}, {"node": {"name": "Third"}}]}}}},
    {"method": "POST", "path": "/lottie/2022-08", "times": 1, "json": {"data": null, "errors": [{"message": "x"}]}},
    {"method": "POST", "path": "/lottie/2022-08", "times": 1, "status": 401, "json": {"message": "Unauthorized"}}
  ])"));
  Json found = core::block_on(search_animations("loading \"dots\"", 2));
  ASSERT_EQ(found.size(), 3u);  // all the service sent
  // A node without addresses or an author is kept, with null for each missing value.
  EXPECT_EQ(json::compact(found[1]), R"({"name":"Check","json":null,"lottie":null,"preview":null,"credit":null})");
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);
  // The quotes in the search text are escaped twice, first for the GraphQL string and then for the
  // JSON body that carries the query.
  EXPECT_EQ(log[0]["body"],
            R"({"query":"query { searchPublicAnimations(query: \"loading \\\"dots\\\"\", first: 2) )"
            R"({ edges { node { name jsonUrl lottieUrl gifUrl createdBy { username } } } } }"})");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  // An answer with null data and an error list, sent with a success status, gives an empty list.
  // The wanted count is held between 1 and 20: 50 goes out as 20 here, and 0 as 1 below.
  EXPECT_EQ(core::block_on(search_animations("x", 50)), Json::array());
  EXPECT_NE(fake_->log()[1]["body"].get<std::string>().find("first: 20)"), std::string::npos);
  EXPECT_EQ(failure([] { return search_animations("x", 0); }),
            "LottieFiles refused the request (HTTP 401): Unauthorized");
  EXPECT_NE(fake_->log()[2]["body"].get<std::string>().find("first: 1)"), std::string::npos);
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(AssetSearch, WithoutABrandfetchKeyTheWebsiteIsRead) {
  files::TempDir project;
  fake_->script(Json::parse(R"([
    {"path": "/", "body": "<html><head><title>Acme</title><meta name=\"theme-color\" content=\"#FF5500\"><link rel=\"icon\" href=\"/favicon.ico\"></head><body style=\"color:#222\"></body></html>"},
    {"path": "/favicon.ico", "body": "ICO"}
  ])"));
  // The spaces, the scheme and the trailing slash are all removed from the input, as the plain
  // host in "source" shows.
  Json brand = core::block_on(fetch_brand(project.path(), " https://acme.fake.test/ "));
  // The theme colour is given as the page wrote it, while the list of page colours has it in lower
  // case. The file name comes from the host, with its dots turned into dashes.
  EXPECT_EQ(json::pretty(brand), R"j({
  "name": "Acme",
  "theme_color": "#FF5500",
  "share_image": null,
  "logo": "assets/acme-fake-test-icon.png",
  "colors_in_page": [
    "#ff5500",
    "#222"
  ],
  "fonts": [],
  "source": "https://acme.fake.test (connect Brandfetch for the official brand kit)"
})j");
  EXPECT_EQ(files::read_file(project.path() / "assets" / "acme-fake-test-icon.png"), "ICO");
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["headers"]["host"], "acme.fake.test");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Mozilla/5.0 Morvane");
  EXPECT_EQ(log[1]["path"], "/favicon.ico");
  // The page and its icon are requested under different user agents: a browser-like one for the
  // page, the program's own name and version for the icon.
  EXPECT_EQ(log[1]["headers"]["user-agent"], "Morvane/" MORVANE_VERSION);
  // A second lookup saves a second file; an icon that can't be had leaves "logo" null.
  EXPECT_EQ(core::block_on(fetch_brand(project.path(), "acme.fake.test"))["logo"],
            "assets/acme-fake-test-icon-2.png");
  fake_->reset();
  fake_->script(Json::parse(R"([
    {"path": "/", "status": 500, "body": "<title>Down</title><link rel=\"apple-touch-icon\" href=\"/t.svg?v=2\">"},
    {"path": "/t.svg?v=2", "status": 403}
  ])"));
  // An error status doesn't stop the page from being read: the title still supplies the name. The
  // icon's 403 costs only the logo.
  brand = core::block_on(fetch_brand(project.path(), "acme.fake.test"));
  EXPECT_EQ(brand["name"], "Down");
  EXPECT_EQ(brand["logo"], nullptr);
  // No domain: the page address is "https://" alone and the lookup fails.
  auto text = failure([&] { return fetch_brand(project.path(), ""); });
  EXPECT_FALSE(text.empty());
}

// An icon address the website names (or a redirect it answers with) that leads to this machine or
// a private network is not fetched, whatever answers there: nothing of it lands in the project.
// The website's own host is mapped to the fake by the endpoints file and stands for an outside
// host; the addresses below are named by the page itself.
TEST_F(AssetSearch, TheWebsiteCannotPointTheLookupAtThisMachineOrAPrivateNetwork) {
  const std::string local = "http://127.0.0.1:" + std::to_string(fake_->http_port());
  // The addresses cover loopback by number, by name and over IPv6, a private range, the link-local
  // range and an IPv4 address wrapped in IPv6. "/bounce" is on the permitted host itself, so it
  // gets past a check of the first address and is caught only if redirects are checked too.
  const std::string icons[] = {local + "/private", "http://localhost:" + std::to_string(fake_->http_port()) + "/private",
                               "http://[::1]:" + std::to_string(fake_->http_port()) + "/private",
                               "http://10.1.2.3/private", "http://169.254.169.254/latest/meta-data",
                               "http://[::ffff:127.0.0.1]:" + std::to_string(fake_->http_port()) + "/private",
                               "/bounce"};
  for (const std::string& icon : icons) {
    SCOPED_TRACE(icon);
    files::TempDir project;
    fake_->reset();
    Json rules = Json::array();
    rules.push_back({{"path", "/"}, {"body", "<title>Acme</title><link rel=\"apple-touch-icon\" href=\"" + icon + "\">"}});
    rules.push_back({{"path", "/bounce"}, {"status", 302}, {"headers", {{"Location", local + "/private"}}}});
    // The fake would answer this path, so for the loopback addresses an empty log entry means the
    // request was refused, not that nothing was listening.
    rules.push_back({{"path", "/private"}, {"body", "PRIVATE LOCAL DATA"}});
    fake_->script(rules);
    Json brand = core::block_on(fetch_brand(project.path(), "acme.fake.test"));
    EXPECT_EQ(brand["name"], "Acme");
    EXPECT_EQ(brand["logo"], nullptr);
    // A new project folder is made for each address, so even an empty "assets" folder here would
    // come from this lookup.
    EXPECT_FALSE(fs::exists(project.path() / "assets"));
    for (const std::string& path : paths()) EXPECT_NE(path, "/private");
  }
  // The website's own redirect to this machine is refused the same way.
  fake_->reset();
  fake_->script(Json::array({{{"path", "/"}, {"status", 301}, {"headers", {{"Location", local + "/private"}}}},
                             {{"path", "/private"}, {"body", "<title>PRIVATE LOCAL DATA</title>"}}}));
  files::TempDir project;
  // For the page itself a refused redirect fails the lookup, whereas a refused icon only leaves
  // the logo null.
  EXPECT_EQ(failure([&] { return fetch_brand(project.path(), "acme.fake.test"); }),
            "couldn't reach 127.0.0.1: 127.0.0.1 is on this machine or a private network, which an address "
            "taken from a web page may not reach");
  EXPECT_EQ(paths(), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace morvane::assets
