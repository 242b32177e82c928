// The asset tools through the real MCP client library, against the loopback fakes of every
// provider. Each run has a D-Bus session and a throw-away keyring of its own, holding exactly the
// keys the test connects, so no other test's keys are seen and none are touched.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <mutex>
#include <thread>

#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "mcp/sdk_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Tests the asset tools end to end: a test scripts replies on one shared fake server, runs an MCP
// client against a tool server for a temporary project, then checks the client's report and often
// the requests the fake logged. Scripts must be set before the run, because the tool server asks
// for its data during it. The data folder lasts for one test, so a second run in the same test
// finds the font catalogue the first one left. Later tests cover which logo addresses may be
// fetched and how lookups behave behind a proxy.
class AssetTools : public ::testing::Test {
 protected:
  // Runs once before the first test. Both names lead to the fake's HTTPS port, so a test can use
  // addresses that look like outside hosts while the replies stay scripted.
  static void SetUpTestSuite() {
    fake_ = new test::FakeServices();
    Json connect_to = Json::object();
    connect_to["acme.fake.test"] = "127.0.0.1:" + std::to_string(fake_->https_port());
    connect_to["cdn.fake.test"] = "127.0.0.1:" + std::to_string(fake_->https_port());
    test::use_fake_endpoints(*fake_, Json::object(), connect_to);
  }
  // The fake is shared, so it is reset here: several tests compare the whole request log and would
  // fail on requests from an earlier test. New folders also mean that no font catalogue is cached
  // when a test begins.
  void SetUp() override {
    fake_->reset();
    data_ = std::make_unique<files::TempDir>("morvane-assets-data-");
    runtime_ = std::make_unique<files::TempDir>("morvane-assets-run-");
  }

  // Runs the client with `steps` against a tool server for `project`, with `keys` (provider id
  // -> key) in the run's own keyring. The client's report.
  Json run(const fs::path& project, const Json& steps, const std::map<std::string, std::string>& keys = {}) {
    // The tool server's data folder is data_, the same one font_cache() looks in, so a test can
    // plant a cache file before the run or read it afterwards.
    return test::run_sdk_client_with_keys(project, steps, keys,
                                {"XDG_DATA_HOME=" + data_->path().string(),
                                 "XDG_RUNTIME_DIR=" + runtime_->path().string()});
  }
  // Reads the first content block only, so the step must have one and its text must be a string.
  static std::string text_of(const Json& step) { return step["content"][0]["text"]; }
  // For steps that should have succeeded. The mere presence of isError fails the test, whatever
  // its value, and the text must be valid JSON because the parse result is dereferenced directly.
  static Json value_of(const Json& step) {
    EXPECT_FALSE(step.contains("isError")) << step.dump();
    return *json::parse(text_of(step));
  }
  static Json requests() { return fake_->log(); }
  // Keeps the order and the duplicates of the log, so comparing the result with a list also proves
  // that nothing else was requested.
  static std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Json& e : fake_->log()) out.push_back(e["path"]);
    return out;
  }
  // Must match the place where the tool server keeps its catalogue under XDG_DATA_HOME; if that
  // moves, the cache tests have to move with it.
  fs::path font_cache() const { return data_->path() / "morvane" / "harness" / "google-fonts.json"; }

  static test::FakeServices* fake_;
  std::unique_ptr<files::TempDir> data_;
  std::unique_ptr<files::TempDir> runtime_;
};
test::FakeServices* AssetTools::fake_ = nullptr;

using V = std::vector<std::string>;

// Builds a whole step list holding one call: ("red fox", 4) gives
// [{"call":"search_photos","arguments":{"query":"red fox","count":4}}].
Json photo_step(const char* query, int count) {
  return Json::array({{{"call", "search_photos"}, {"arguments", {{"query", query}, {"count", count}}}}});
}

// Runs with no steps, since the report carries the tool list even when nothing is called.
TEST_F(AssetTools, TheFiveToolsAreListedInTheCatalogueOrder) {
  files::TempDir project;
  Json report = run(project.path(), Json::array());
  // The asset tools among the others, in the catalogue's order.
  const V asset_tools = {"search_photos", "search_icons", "search_fonts", "search_animations",
                         "brand_from_domain"};
  // Filtering keeps the server's order, so the one comparison below catches a missing tool, a tool
  // listed twice and a changed order, while unrelated tools may come and go.
  V names;
  for (const Json& t : report["tools"]) {
    if (std::find(asset_tools.begin(), asset_tools.end(), t["name"]) != asset_tools.end()) {
      names.push_back(t["name"]);
    }
  }
  EXPECT_EQ(names, asset_tools);
  // A tool that isn't listed gives a null value, which makes the comparisons below fail.
  auto schema_of = [&](const std::string& name) {
    for (const Json& t : report["tools"]) {
      if (t["name"] == name) return t["inputSchema"];
    }
    return Json();
  };
  // The comparison is on text, so the order of the schema's members counts as well as their
  // values.
  EXPECT_EQ(json::compact(schema_of("search_fonts")),
            R"({"type":"object","properties":{"query":{"type":"string","description":"Part of a )"
            R"(family or designer name; empty to browse"},"category":{"type":"string","enum":["serif",)"
            R"("sans-serif","display","handwriting","monospace"]},"count":{"type":"integer","default":20}}})");
  EXPECT_EQ(json::compact(schema_of("search_icons")),
            R"({"type":"object","properties":{"query":{"type":"string"},"set":{"type":"string",)"
            R"("description":"Icon set prefix, e.g. lucide, ph (Phosphor), tabler, heroicons, )"
            R"(material-symbols"},"count":{"type":"integer","default":8}},"required":["query"]})");
  EXPECT_EQ(schema_of("brand_from_domain")["required"], Json::parse(R"(["domain"])"));
}

TEST_F(AssetTools, PhotosFromAllThreeProvidersWithOneSilentWithinTenSeconds) {
  files::TempDir project;
  Json unsplash = Json::object({{"results", Json::array()}});
  // Three results for a count of four leave exactly one place for Commons to fill.
  for (int i = 0; i < 3; ++i) {
    unsplash["results"].push_back({{"width", 4000}, {"height", 3000}, {"alt_description", "fox " + std::to_string(i)},
                                   {"urls", {{"raw", "https://images.example/u" + std::to_string(i) + "?ixid=1"}}},
                                   {"user", {{"name", "Ann"}, {"links", {{"html", "https://unsplash.example/@ann"}}}}}});
  }
  // Commons offers three pages for the one free place. The page with index 1 has to win, which the
  // check of c1.jpg below confirms.
  Json commons = Json::parse(R"({"query": {"pages": {
    "1": {"index": 1, "imageinfo": [{"thumburl": "https://upload.example/c1.jpg", "thumbwidth": 1600, "thumbheight": 1000}]},
    "2": {"index": 2, "imageinfo": [{"thumburl": "https://upload.example/c2.jpg"}]},
    "3": {"index": 3, "imageinfo": [{"thumburl": "https://upload.example/c3.jpg"}]}}}})");
  // The paths pin how the request is built: the space in the query becomes %20 and per_page
  // carries the count. The Pexels rule holds its connection open without a reply, which forces the
  // call to its time limit.
  fake_->script(Json::array({
      {{"path", "/unsplash/search/photos?query=red%20fox&per_page=4"},
       {"requireHeaders", {{"authorization", "Client-ID good-unsplash"}}},
       {"json", unsplash}},
      {{"path", "/pexels/v1/search?query=red%20fox&per_page=4"}, {"hang", true}},
      {{"path", "/commons/*"}, {"json", commons}},
  }));
  Json report = run(project.path(), photo_step("red fox", 4),
                    {{"unsplash", "good-unsplash"}, {"pexels", "good-pexels"}});
  ASSERT_EQ(report["steps"].size(), 1u);
  Json photos = value_of(report["steps"][0]);
  ASSERT_EQ(photos.size(), 4u);  // three from Unsplash, one from Commons to make up the count
  // The width parameter is joined with & because the raw address already has a query, while width
  // and height stay those of the original, 4000 by 3000.
  EXPECT_EQ(json::compact(photos[0]),
            R"({"url":"https://images.example/u0?ixid=1&w=1600","width":4000,"height":3000,"title":"fox 0",)"
            R"("credit":"Ann","credit_url":"https://unsplash.example/@ann","license":"Unsplash License","source":"Unsplash"})");
  EXPECT_EQ(photos[3]["url"], "https://upload.example/c1.jpg");
  EXPECT_EQ(photos[3]["source"], "Wikimedia Commons");
  EXPECT_FALSE(photos[3].contains("credit_url"));
  // Pexels never answered: the call took its ten seconds and no more.
  EXPECT_GE(report["elapsedMs"][0].get<int>(), 9500);
  // The two bounds leave half a second either side of ten: less would mean the silent provider
  // wasn't waited for, more that the limit didn't hold.
  EXPECT_LE(report["elapsedMs"][0].get<int>(), 10500);
  auto log = requests();
  // Without this flag the loop would pass even if no Pexels request had been logged.
  bool asked_pexels = false;
  for (const Json& e : log) {
    // rfind with position 0 matches only at the start, so this is a prefix test.
    if (e["path"].get<std::string>().rfind("/pexels/", 0) == 0) {
      asked_pexels = true;
      EXPECT_EQ(e["headers"]["authorization"], "good-pexels");  // the key itself, no prefix
    }
  }
  EXPECT_TRUE(asked_pexels);
}

// The count applies to each stock service, not to the total: a count of 2 gives 2 from Unsplash
// and 2 from Pexels, and all four come back.
TEST_F(AssetTools, PhotosFromBothStockServicesAreNotCutToTheCount) {
  files::TempDir project;
  Json pexels = Json::object({{"photos", Json::array()}});
  Json unsplash = Json::object({{"results", Json::array()}});
  for (int i = 0; i < 2; ++i) {
    pexels["photos"].push_back({{"src", {{"large2x", "https://pexels.example/" + std::to_string(i)}}},
                                {"photographer", "Bo"}});
    // Empty results check that missing fields don't drop a photo or fail the call.
    unsplash["results"].push_back(Json::object());
  }
  fake_->script(Json::array({
      {{"path", "/unsplash/search/photos?query=&per_page=2"}, {"json", unsplash}},
      {{"path", "/pexels/v1/search?query=&per_page=2"}, {"json", pexels}},
      {{"path", "/commons/*"}, {"status", 500}, {"body", "<html/>"}},
  }));
  // No query is given, and both scripted paths expect it to go out as an empty query parameter.
  Json steps = Json::array({{{"call", "search_photos"}, {"arguments", {{"count", 2}}}}});
  Json report = run(project.path(), steps, {{"unsplash", "k1"}, {"pexels", "k2"}});
  Json photos = value_of(report["steps"][0]);
  ASSERT_EQ(photos.size(), 4u);
  // With no raw address there is nothing in front of the width parameter, so it stands alone.
  EXPECT_EQ(photos[0]["url"], "&w=1600");
  // Unsplash fills places 0 and 1, so place 2 is the first Pexels photo.
  EXPECT_EQ(photos[2]["url"], "https://pexels.example/0");
  EXPECT_EQ(photos[2]["source"], "Pexels");
  // Every provider answers here, so the call must end well before the ten-second limit.
  EXPECT_LT(report["elapsedMs"][0].get<int>(), 9000);
}

TEST_F(AssetTools, IconsFontsAndAnimations) {
  files::TempDir project;
  // Chosen to exercise the filter and the sort: two Serif families listed in the wrong order of
  // popularity, one family of another category, and an italic weight (700i) that must not show up
  // among the weights.
  std::string catalog = R"({"familyMetadataList":[
    {"family":"Roboto Slab","category":"Serif","popularity":9,"fonts":{"400":{},"700":{},"700i":{}}},
    {"family":"Lora","designers":["Cyreal"],"category":"Serif","popularity":4,"fonts":{"400":{}}},
    {"family":"Inter","category":"Sans Serif","popularity":1,"fonts":{"400":{}}}]})";
  // For a count of 2 the icon search asks for 4 names. One of the two names found has no drawing
  // (404), and the font catalogue starts with a guard line that has to be removed before it
  // parses.
  fake_->script(Json::array({
      {{"path", "/iconify/search?query=bike&limit=4&prefixes=lucide"}, {"json", {{"icons", {"lucide:bike", "lucide:bicycle"}}}}},
      {{"path", "/iconify/lucide/bike.svg"}, {"body", "<svg>bike</svg>"}},
      {{"path", "/iconify/lucide/bicycle.svg"}, {"status", 404}},
      {{"path", "/fonts-catalog/metadata/fonts"}, {"times", 1}, {"body", ")]}'\n" + catalog}},
      {{"method", "POST"}, {"path", "/lottie/2022-08"},
       {"json", {{"data", {{"searchPublicAnimations", {{"edges", {{{"node", {{"name", "Dots"}, {"createdBy", {{"username", "kim"}}}}}}}}}}}}}}},
  }));
  // The arguments are deliberately loose: the category is in capitals, the designer's name in
  // small letters, and the last count is a string instead of a number.
  Json steps = Json::parse(R"([
    {"call": "search_icons", "arguments": {"query": "bike", "set": "lucide", "count": 2}},
    {"call": "search_fonts", "arguments": {"category": "SERIF", "count": 5}},
    {"call": "search_fonts", "arguments": {"query": "cyreal"}},
    {"call": "search_animations", "arguments": {"query": "loading", "count": "3"}}
  ])");
  Json report = run(project.path(), steps);
  ASSERT_EQ(report["steps"].size(), 4u);
  // The icon whose drawing answered 404 is left out, and the call still succeeds with the other
  // one.
  EXPECT_EQ(text_of(report["steps"][0]), "[\n  {\n    \"name\": \"lucide:bike\",\n    \"svg\": \"<svg>bike</svg>\"\n  }\n]");
  Json serif = value_of(report["steps"][1]);
  ASSERT_EQ(serif.size(), 2u);
  // Popularity is a rank where lower comes first: Lora with 4 goes before Roboto Slab with 9,
  // although the catalogue lists them the other way round.
  EXPECT_EQ(serif[0]["family"], "Lora");
  EXPECT_EQ(json::compact(serif[1]),
            R"({"family":"Roboto Slab","category":"Serif","weights":["400","700"],"variable_axes":[],)"
            R"("popularity_rank":9,"css":")" + fake_->https_base() +
            R"(/fonts-css/css2?family=Roboto+Slab:wght@400;700&display=swap"})");
  // The query matches the designer, not the family, and ignores case.
  EXPECT_EQ(value_of(report["steps"][2])[0]["family"], "Lora");
  EXPECT_EQ(text_of(report["steps"][3]),
            "[\n  {\n    \"name\": \"Dots\",\n    \"json\": null,\n    \"lottie\": null,\n    "
            "\"preview\": null,\n    \"credit\": \"kim\"\n  }\n]");
  // The catalogue was downloaded once and cached without its guard.
  EXPECT_EQ(files::read_file(font_cache()), catalog);
  // Each match adds 1, as true converts to 1. The run made two font searches, so a total of 1
  // shows that the second used the cache.
  int catalog_requests = 0;
  for (const auto& p : paths()) catalog_requests += p == "/fonts-catalog/metadata/fonts";
  EXPECT_EQ(catalog_requests, 1);
  for (const Json& e : requests()) {
    if (e["path"] == "/lottie/2022-08") EXPECT_NE(e["body"].get<std::string>().find("first: 8)"), std::string::npos);
  }
}

TEST_F(AssetTools, FontsFromAStaleCacheWhenTheCatalogueRefusesAndAnErrorWithoutOne) {
  files::TempDir project;
  // The cache has to be in place before the run, and its folder doesn't exist yet in a new data
  // folder.
  fs::create_directories(font_cache().parent_path());
  files::write_file_atomic(font_cache(), R"({"familyMetadataList":[{"family":"Old Face","fonts":{"400":{}}}]})");
  // Sets the file's age to ten days. With the catalogue answering 503, the old family can only
  // have come from this file.
  fs::last_write_time(font_cache(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  fake_->script(Json::parse(R"([{"path": "/fonts-catalog/metadata/fonts", "status": 503, "body": "busy"}])"));
  Json steps = Json::parse(R"([{"call": "search_fonts", "arguments": {}}])");
  Json report = run(project.path(), steps);
  EXPECT_EQ(value_of(report["steps"][0])[0]["family"], "Old Face");
  // The second run uses the same data folder, so the file must go first or it would be served
  // again.
  fs::remove(font_cache());
  report = run(project.path(), steps);
  EXPECT_EQ(report["steps"][0]["isError"], true);
  // Only the start of the message is compared; what follows it is printed if the check fails.
  EXPECT_EQ(text_of(report["steps"][0]).rfind("couldn't load the Google Fonts catalog: there is no such file or folder", 0), 0u)
      << text_of(report["steps"][0]);
}

// The logo address comes from Brandfetch's reply, so it is held to the rule of addresses taken
// from outside: a file:// or FTP address, and one (or a redirect) that leads to this machine or a
// private network, is not fetched, and the brand comes back without a logo. The logo host the
// endpoints file maps to the fake stands for an outside host.
TEST_F(AssetTools, BrandFromBrandfetchSavesTheSvgLogoAndRefusesFilePrivateAndLocalAddresses) {
  files::TempDir project;
  const std::string logo = "https://cdn.fake.test/cdn/acme.svg";
  // Holds the cases the answer below depends on: a PNG listed before the SVG, a second logo that
  // must not be chosen, a colour that is a plain string instead of an object, and extra members
  // that must not be passed on.
  Json brand = {{"name", "Acme"}, {"description", "Anvils"}, {"claimed", true},
                {"logos", {{{"type", "logo"}, {"formats", {{{"format", "png"}, {"src", "https://x/a.png"}},
                                                           {{"format", "svg"}, {"src", logo}}}}},
                           {{"formats", {{{"format", "svg"}, {"src", "https://x/second.svg"}}}}}}},
                {"colors", {{{"hex", "#ff5500"}, {"type", "accent"}, {"brightness", 140}}, "plain"}},
                {"fonts", {{{"name", "Inter"}, {"type", "body"}, {"origin", "google"}}}}};
  // The refused addresses use the fake's real ports, so a fetch that slipped through would reach
  // it and appear in the log as /private.svg.
  const std::string http = std::to_string(fake_->http_port());
  const std::string https = std::to_string(fake_->https_port());
  // Domain -> the logo address its brand record names; none of them may be fetched.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"filer.com", "file:///etc/hostname"},
      {"ftp.com", "ftp://127.0.0.1/logo.png"},
      {"loopback.com", "https://127.0.0.1:" + https + "/private.svg"},
      {"localhost.com", "http://localhost:" + http + "/private.svg"},
      {"ipv6.com", "http://[::1]:" + http + "/private.svg"},
      {"mapped.com", "http://[::ffff:127.0.0.1]:" + http + "/private.svg"},
      {"private.com", "http://10.1.2.3/private.svg"},
      {"metadata.com", "http://169.254.169.254/latest/meta-data"},
      {"bounce.com", "https://cdn.fake.test/bounce.svg"},
  };
  Json rules = Json::array({
      {{"path", "/brandfetch/v2/brands/acme.com%2Fshop"}, {"requireHeaders", {{"authorization", "Bearer good-bf"}}}, {"json", brand}},
      {{"path", "/cdn/acme.svg"}, {"body", "<svg>acme</svg>"}},
      {{"path", "/bounce.svg"}, {"status", 302}, {"headers", {{"Location", "http://127.0.0.1:" + http + "/private.svg"}}}},
      {{"path", "/private.svg"}, {"body", "<svg>PRIVATE LOCAL DATA</svg>"}},
      {{"path", "/brandfetch/v2/brands/unknown.com"}, {"status", 404}, {"json", {{"message", "Not found"}}}},
  });
  Json steps = Json::array({{{"call", "brand_from_domain"}, {"arguments", {{"domain", "  https://acme.com/shop/ "}}}}});
  // Adds one rule and one step for each address. Step 0 is acme, so refused[i] is answered by step
  // i + 1, which the checks below rely on.
  for (const auto& [domain, src] : refused) {
    Json record = {{"name", domain}, {"logos", {{{"formats", {{{"format", "svg"}, {"src", src}}}}}}}};
    rules.push_back({{"path", "/brandfetch/v2/brands/" + domain}, {"json", record}});
    steps.push_back({{"call", "brand_from_domain"}, {"arguments", {{"domain", domain}}}});
  }
  steps.push_back({{"call", "brand_from_domain"}, {"arguments", {{"domain", "unknown.com"}}}});
  // Comes after the loop because the script needs the rules added there.
  fake_->script(rules);
  Json report = run(project.path(), steps, {{"brandfetch", "good-bf"}});
  // Nine refused addresses, with acme before them and unknown.com after them, make eleven steps.
  ASSERT_EQ(report["steps"].size(), refused.size() + 2);
  EXPECT_EQ(text_of(report["steps"][0]), R"({
  "name": "Acme",
  "description": "Anvils",
  "logo": "assets/acme-com-shop-logo.svg",
  "colors": [
    {
      "hex": "#ff5500",
      "type": "accent"
    },
    {
      "hex": null,
      "type": null
    }
  ],
  "fonts": [
    {
      "name": "Inter",
      "type": "body"
    }
  ],
  "source": "Brandfetch"
})");
  // The file name comes from the cleaned domain, with the dot and the slash turned into hyphens.
  EXPECT_EQ(files::read_file(project.path() / "assets" / "acme-com-shop-logo.svg"), "<svg>acme</svg>");
  // The key never goes along with the logo download.
  for (const Json& e : requests()) {
    if (e["path"] == "/cdn/acme.svg") EXPECT_FALSE(e["headers"].contains("authorization"));
  }
  for (std::size_t i = 0; i < refused.size(); ++i) {
    // Adds the address to any failure in this pass, as the checks are the same for all nine.
    SCOPED_TRACE(refused[i].second);
    const Json value = value_of(report["steps"][i + 1]);
    EXPECT_EQ(value["name"], refused[i].first);
    // A refused logo gives null in an answer that otherwise succeeds; value_of has already checked
    // that the step isn't an error.
    EXPECT_EQ(value["logo"], nullptr);
  }
  const Json& last = report["steps"][refused.size() + 1];
  EXPECT_EQ(last["isError"], true);
  // The message names the host and port that answered, which is the fake in place of Brandfetch.
  EXPECT_EQ(text_of(last), "127.0.0.1:" + https + " answered HTTP 404");
  // With a key the website is never read, and nothing on this machine was asked for the logo.
  for (const auto& p : paths()) {
    EXPECT_NE(p, "/");
    EXPECT_NE(p, "/private.svg");
  }
  // Lists the folder itself, so a stray or half-written file from a refused address would show up.
  std::vector<std::string> saved;
  for (const auto& e : fs::directory_iterator(project.path() / "assets")) saved.push_back(e.path().filename());
  EXPECT_EQ(saved, (V{"acme-com-shop-logo.svg"}));
}

// The page sets several traps: spaces around the title, an icon address without a scheme, a plus
// sign and a weight in the font name, and a colour in capitals. The answer has them trimmed,
// resolved and put in plain form.
TEST_F(AssetTools, BrandFromTheWebsiteWithoutAKey) {
  files::TempDir project;
  fake_->script(Json::parse(R"([
    {"path": "/", "body": "<html><head><title> Acme Anvils </title><meta property=\"og:image\" content=\"/og.png\"><link rel=\"apple-touch-icon\" href=\"//acme.fake.test/touch.svg\"><link href=\"https://fonts.example/css2?family=Space+Grotesk:wght@500&display=swap\"></head><body style=\"background:#0B0B0B\"></body></html>"},
    {"path": "/touch.svg", "body": "<svg>touch</svg>"}
  ])"));
  Json steps = Json::parse(R"([{"call": "brand_from_domain", "arguments": {"domain": "acme.fake.test"}}])");
  Json report = run(project.path(), steps);
  EXPECT_EQ(text_of(report["steps"][0]), R"j({
  "name": "Acme Anvils",
  "theme_color": null,
  "share_image": "/og.png",
  "logo": "assets/acme-fake-test-icon.svg",
  "colors_in_page": [
    "#0b0b0b"
  ],
  "fonts": [
    "Space Grotesk"
  ],
  "source": "https://acme.fake.test (connect Brandfetch for the official brand kit)"
})j");
  EXPECT_EQ(files::read_file(project.path() / "assets" / "acme-fake-test-icon.svg"), "<svg>touch</svg>");
  // The share image is reported as written in the page but never downloaded. The extra parentheses
  // keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(paths(), (V{"/", "/touch.svg"}));
}

// A proxy on this machine that takes each request, notes its first line and answers 502 (it
// opens no tunnel).
class RecordingProxy {
 public:
  RecordingProxy() {
    std::tie(fd_, port_) = test::loopback_listener();
    if (fd_ < 0) {
      ADD_FAILURE() << "the proxy didn't start";
      return;
    }
    // One thread serves one connection at a time, so the lines are kept in the order the
    // connections were accepted.
    thread_ = std::thread([this] {
      for (;;) {
        // Close-on-exec keeps this connection out of any program the test starts meanwhile.
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the listening socket was shut down
        std::string head;
        char buf[1024];
        // A request head can arrive in pieces, so reading goes on until the blank line that ends
        // it, or until the peer closes or an error occurs.
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        {
          // Noted before the answer is sent, so a client that has seen the 502 has its line in the
          // list already.
          std::lock_guard lock(mu_);
          lines_.push_back(head.substr(0, head.find("\r\n")));
        }
        const std::string answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::write(c, answer.data(), answer.size());
        ::close(c);
      }
    });
  }
  ~RecordingProxy() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    // Shutdown wakes the blocked accept, which ends the thread; only then is the socket closed, so
    // the thread never uses a descriptor number that may have been given out again.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Returns a copy made under the lock, because the proxy's thread may still be adding lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Behind a proxy on this machine (https_proxy) the brand lookup checks the addresses of the
// domain it was asked for, not the proxy's: a public host goes to the proxy (which opens no
// tunnel here, so the lookup ends with its answer), while this machine's address is refused
// before anything reaches the proxy, in words that name the domain and the lookup. A domain
// holding a NUL is refused before any request is made.
TEST_F(AssetTools, BrandBehindAProxyChecksTheDomainAskedForNotTheProxy) {
  RecordingProxy proxy;
  // A proxy that didn't start only records a failure, so the test is stopped here.
  ASSERT_NE(proxy.port(), 0);
  files::TempDir project;
  Json steps = Json::array();
  // The length is given because a plain literal would end at the NUL: 14 characters, the NUL and 8
  // more make 23.
  for (const std::string& domain : std::vector<std::string>{"1.1.1.1", "127.0.0.1", std::string("acme.fake.test\0.example", 23)}) {
    steps.push_back({{"call", "brand_from_domain"}, {"arguments", {{"domain", domain}}}});
  }
  const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Calls the helper directly because run() takes no extra environment. Both spellings of each
  // variable are set, and the exclusion lists are emptied so that an inherited one can't bypass
  // the proxy.
  Json report = test::run_sdk_client_with_keys(
      project.path(), steps, {},
      {"XDG_DATA_HOME=" + data_->path().string(), "XDG_RUNTIME_DIR=" + runtime_->path().string(),
       "https_proxy=" + via, "HTTPS_PROXY=" + via, "no_proxy=", "NO_PROXY="});
  ASSERT_EQ(report["steps"].size(), 3u) << report.dump();
  const std::string through = text_of(report["steps"][0]);
  EXPECT_EQ(report["steps"][0].value("isError", false), true) << through;
  EXPECT_EQ(through.find("private network"), std::string::npos) << through;
  EXPECT_EQ(proxy.lines(), (V{"CONNECT 1.1.1.1:443 HTTP/1.1"}));
  EXPECT_EQ(text_of(report["steps"][1]),
            "couldn't reach 127.0.0.1: 127.0.0.1 is on this machine or a private network, which the brand "
            "lookup may not reach");
  EXPECT_EQ(text_of(report["steps"][2]), "a domain can't hold a NUL character");
  // acme.fake.test leads to the fake, so a domain cut short at its NUL would have left a request
  // here.
  EXPECT_EQ(paths(), V{});
  EXPECT_FALSE(fs::exists(project.path() / "assets"));
}

}  // namespace
