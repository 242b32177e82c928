// The rules of the asset searches that need no network: slugs and asset files, query encoding,
// the readers of each provider's reply, the font filter and order, and the website text scanning.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "assets/animations.hpp"
#include "assets/asset_files.hpp"
#include "assets/brand.hpp"
#include "assets/fonts.hpp"
#include "assets/photos.hpp"
#include "assets/providers_internal.hpp"
#include "assets/requests.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace morvane::assets {
namespace {

namespace fs = std::filesystem;

// Whatever isn't an ASCII letter or digit separates words, and each run of it becomes one hyphen,
// with none left at the ends. The bytes of an accented letter separate too, so "crème" gives
// "cr-me". The limit counts words, not characters: the nine-word sentence stops after six, while
// four long words stay whole. With no word left, the slug is "image".
TEST(AssetSlug, LowerCaseAsciiWordsAtMostSix) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"A red bicycle, leaning on a wall at dusk", "a-red-bicycle-leaning-on-a"},
           {"  Caf\xc3\xa9 \xe2\x80\x94 cr\xc3\xa8me  ", "caf-cr-me"},
           {"", "image"},
           {"!!!", "image"},
           {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "image"},
           {"acme.com", "acme-com"},
           {"HTTPS://Acme.COM/shop", "https-acme-com-shop"},
           {"supercalifragilistic expialidocious words stay long", "supercalifragilistic-expialidocious-words-stay-long"},
       }) {
    EXPECT_EQ(asset_slug(c.in), c.out) << c.in;
  }
}

TEST(SaveAsset, TakesTheNextFreeNameAndCreatesTheFolder) {
  files::TempDir project;
  EXPECT_EQ(save_asset(project.path(), "hero", "mp4", "video"), "assets/hero.mp4");
  EXPECT_EQ(files::read_file(project.path() / "assets" / "hero.mp4"), "video");
  files::write_file_atomic(project.path() / "assets" / "logo.png", "1");
  files::write_file_atomic(project.path() / "assets" / "logo-2.png", "2");
  EXPECT_EQ(save_asset(project.path(), "logo", "png", "3"), "assets/logo-3.png");
  EXPECT_EQ(files::read_file(project.path() / "assets" / "logo.png"), "1");
  // A folder can hold the wanted name as well, and it counts as taken just like a file.
  fs::create_directory(project.path() / "assets" / "icon.svg");
  EXPECT_EQ(save_asset(project.path(), "icon", "svg", "<svg/>"), "assets/icon-2.svg");
  // Nothing but the saved files: no temporary file is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(project.path() / "assets"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hero.mp4", "icon-2.svg", "icon.svg", "logo-2.png",
                                             "logo-3.png", "logo.png"}));
  // The saved file must be readable by everyone and writable by its owner only. The mask drops
  // special bits such as setuid before the comparison.
  EXPECT_EQ(fs::status(project.path() / "assets" / "logo-3.png").permissions() & fs::perms::all,
            fs::perms(0644));
}

// Looking for a free name and claiming it has to be one step. If they were separate, two threads
// could both find logo.png free and one would overwrite the other.
TEST(SaveAsset, RacingSavesOfOneSlugNeverShareAFile) {
  files::TempDir project;
  std::vector<std::thread> threads;
  std::vector<std::string> paths(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // The vector already has its full size and each thread writes its own element, so the
      // results need no lock.
      paths[i] = save_asset(project.path(), "logo", "png", "bytes of " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), 16u);
  // Distinct names alone wouldn't prove it: each file must also hold the bytes of the thread that
  // was given its name.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(files::read_file(project.path() / paths[i]), "bytes of " + std::to_string(i));
  }
}

TEST(SaveAsset, AFolderThatCantBeMadeIsTheFileSystemError) {
  files::TempDir project;
  files::write_file_atomic(project.path() / "assets", "a file where the folder would be");
  try {
    save_asset(project.path(), "x", "png", "b");
    ADD_FAILURE() << "did not fail";
  } catch (const Error& e) {
    // The wording is left open, but the message must name the path that stood in the way.
    EXPECT_NE(error_text(e).find("assets"), std::string::npos) << error_text(e);
  }
}

// Encoding works byte by byte, so "é" in UTF-8 gives two escapes. The slash is escaped as well,
// which keeps a value inside one path segment or parameter. host_piece keeps the port and returns
// text without a scheme whole.
TEST(AssetRequests, PercentEncodingAndTheHostOfAMessage) {
  EXPECT_EQ(percent_encode("a b&c/d~"), "a%20b%26c%2Fd~");
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("+\xc3\xa9"), "%2B%C3%A9");
  EXPECT_EQ(host_piece("https://api.iconify.design/search?query=x"), "api.iconify.design");
  EXPECT_EQ(host_piece("http://127.0.0.1:8080"), "127.0.0.1:8080");
  EXPECT_EQ(host_piece("example/path"), "example/path");
}

// A detail counts only if it is a string: the list under "detail" and the plain string under
// "error" both give nothing. The message inside "error" wins over the outer one. A body that isn't
// JSON must not throw; the text then simply ends after the colon.
TEST(AssetRequests, TheRefusalTextTakesTheFirstStringDetail) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {404, R"({"detail":"No such model"})", "fal refused the request (HTTP 404): No such model"},
           {422, R"({"detail":[{"msg":"x"}]})", "fal refused the request (HTTP 422): "},
           {400, R"({"error":"bad"})", "fal refused the request (HTTP 400): "},
           {400, R"({"error":{"message":"inner"},"message":"outer"})", "fal refused the request (HTTP 400): inner"},
           {502, "<html>Bad gateway</html>", "fal refused the request (HTTP 502): "},
       }) {
    net::HttpReply reply;
    reply.status = c.status;
    reply.body = c.body;
    EXPECT_EQ(error_text(provider_error_text(reply, "fal")), c.text) << c.body;
  }
}

// The records are compared as compact text, so the order of the keys is part of the check. Values
// are passed on as they came: a width of "odd" stays a string, and a missing field becomes null
// instead of being left out.
TEST(PhotoRecords, EachProviderFillsTheSameKeysInOrder) {
  Json unsplash = detail::unsplash_record(Json::parse(R"({
    "width": 4000, "height": 3000, "alt_description": "a fox",
    "urls": {"raw": "https://images.example/raw?ixid=1"},
    "user": {"name": "Ann", "links": {"html": "https://unsplash.example/@ann"}}})"));
  EXPECT_EQ(json::compact(unsplash),
            R"({"url":"https://images.example/raw?ixid=1&w=1600","width":4000,"height":3000,)"
            R"("title":"a fox","credit":"Ann","credit_url":"https://unsplash.example/@ann",)"
            R"("license":"Unsplash License","source":"Unsplash"})");
  EXPECT_EQ(detail::unsplash_record(Json::object())["url"], "&w=1600");
  Json pexels = detail::pexels_record(Json::parse(R"({"width": "odd", "alt": null,
    "photographer": "Bo", "photographer_url": "https://pexels.example/bo"})"));
  EXPECT_EQ(json::compact(pexels),
            R"({"url":null,"width":"odd","height":null,"title":null,"credit":"Bo",)"
            R"("credit_url":"https://pexels.example/bo","license":"Pexels License","source":"Pexels"})");
}

// Six pages give four records. Page 13 has no image entry and page 14 no image address, so both
// drop out. The rest sort by index: 16 counts as 0 because its index is text, then 12 and 15 with
// 1, then 11 with 3.
TEST(PhotoRecords, WikimediaPagesInRankOrderWithPlainTextMetadata) {
  Json reply = Json::parse(R"({"query": {"pages": {
    "11": {"index": 3, "imageinfo": [{"url": "https://c.example/3.jpg", "descriptionurl": "https://c.example/File:3"}]},
    "12": {"index": 1, "imageinfo": [{"thumburl": "https://c.example/1-1600.jpg", "url": "https://c.example/1.jpg",
           "thumbwidth": 1600, "thumbheight": 1067,
           "extmetadata": {"Artist": {"value": "<a href=\"//x\">Jo <b>Smith</b></a>"},
                           "LicenseShortName": {"value": "  CC BY-SA 4.0 "},
                           "ObjectName": {"value": 5}}}]},
    "13": {"imageinfo": []},
    "14": {"index": 2, "imageinfo": [{"descriptionurl": "no image address"}]},
    "15": {"index": 1, "imageinfo": [{"url": "https://c.example/1b.jpg"}]},
    "16": {"index": "x", "imageinfo": [{"url": "https://c.example/0.jpg"}]}
  }}})");
  Json records = detail::wikimedia_records(reply);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["url"], "https://c.example/0.jpg");  // no rank sorts as 0
  // The scaled image and its size are preferred to the original address. The artist's markup is
  // stripped and the licence trimmed, and an ObjectName that isn't a string gives an empty title.
  EXPECT_EQ(json::compact(records[1]),
            R"({"url":"https://c.example/1-1600.jpg","width":1600,"height":1067,"title":"",)"
            R"("credit":"Jo Smith","license":"CC BY-SA 4.0","source":null})");
  EXPECT_EQ(records[2]["url"], "https://c.example/1b.jpg");  // equal ranks keep the answer's order
  EXPECT_EQ(records[3]["source"], "https://c.example/File:3");
  EXPECT_TRUE(detail::wikimedia_records(Json::parse(R"({"error":{"code":"x"}})")).empty());
  // Everything after a "<" is dropped until a ">" comes, so an unclosed one swallows the rest of
  // the text. A lone ">" is removed too, which leaves two spaces in the next case, and entities
  // stay undecoded.
  EXPECT_EQ(detail::strip_tags(Json::parse(R"({"value":"a < b"})")), "a");
  EXPECT_EQ(detail::strip_tags(Json::parse(R"({"value":"x > y &amp; z"})")), "x  y &amp; z");
}

// The limit is held between 1 and 20, so 0 asks for one result and 50 for twenty. The search words
// get a bitmap filter added before encoding, and form encoding writes spaces as "+", unlike
// percent_encode.
TEST(PhotoRequests, TheCommonsAddressCarriesTheFormEncodedSearchAndTheLimit) {
  std::string url = detail::wikimedia_url("red fox", 0);
  EXPECT_NE(url.find("/w/api.php?action=query&format=json&generator=search&gsrsearch="
                     "red+fox+filetype%3Abitmap&gsrnamespace=6&gsrlimit=1&prop=imageinfo&"
                     "iiprop=url|size|extmetadata&iiurlwidth=1600&"
                     "iiextmetadatafilter=Artist|LicenseShortName|ObjectName"),
            std::string::npos)
      << url;
  EXPECT_NE(detail::wikimedia_url("x", 50).find("&gsrlimit=20&"), std::string::npos);
  EXPECT_EQ(detail::form_encode("\xc3\xa4:~"), "%C3%A4%3A~");
}

// The count limits only what Commons adds; stock photos all stay. With 3 stock photos and a count
// of 8, Commons gives 5. With 40 stock photos and a count of 30, all 40 remain and Commons gives
// none.
TEST(PhotoMerge, StockPhotosFirstThenCommonsUpToTheCount) {
  auto rows = [](const char* source, int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"source", source}, {"i", i}});
    return list;
  };
  struct Case {
    int unsplash, pexels, commons;
    std::uint64_t count;
    std::size_t total, from_commons;
  };
  for (const Case& c : std::vector<Case>{{8, 8, 8, 8, 16, 0},
                                         {3, 0, 20, 8, 8, 5},
                                         {0, 0, 20, 8, 8, 8},
                                         {2, 1, 5, 0, 3, 0},
                                         {20, 20, 20, 30, 40, 0},
                                         {20, 20, 20, 50, 50, 10}}) {
    Json merged = merge_photos({rows("Unsplash", c.unsplash), rows("Pexels", c.pexels),
                                rows("Wikimedia Commons", c.commons)},
                               c.count);
    ASSERT_EQ(merged.size(), c.total) << c.count;
    std::size_t commons = 0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      // Works out the source from the position alone: first the Unsplash rows, then the Pexels
      // rows, then Commons, so a mixed order fails at the first misplaced row.
      std::string expected = i < static_cast<std::size_t>(c.unsplash) ? "Unsplash"
                             : i < static_cast<std::size_t>(c.unsplash + c.pexels) ? "Pexels"
                                                                                  : "Wikimedia Commons";
      EXPECT_EQ(merged[i]["source"], expected);
      if (expected == "Wikimedia Commons") ++commons;
    }
    EXPECT_EQ(commons, c.from_commons);
  }
}

// Besides two ordinary families, the entries hold the odd shapes the search must survive: no
// popularity, italics only, fonts given as a list, a family that is a number and a popularity that
// isn't whole.
Json catalog() {
  return Json::parse(R"({"familyMetadataList": [
    {"family": "Open Sans", "designers": ["Steve Matteson"], "category": "Sans Serif", "popularity": 3,
     "fonts": {"300": {}, "300i": {}, "400": {}, "700": {}}, "axes": [{"tag": "wdth"}, {"tag": "wght"}, {"tag": 5}]},
    {"family": "Roboto", "designers": ["Christian Robertson"], "category": "Sans Serif", "popularity": 1,
     "fonts": {"400": {}, "400i": {}, "700": {}}},
    {"family": "Roboto Slab", "designers": ["Christian Robertson"], "category": "Serif",
     "fonts": {"400": {}}},
    {"family": "Italic Only", "category": "Display", "popularity": 5, "fonts": {"400i": {}}},
    {"family": "Nameless", "popularity": 5, "fonts": []},
    {"family": 7, "category": "", "popularity": 2.5}
  ]})");
}

std::vector<std::string> families(const Json& records) {
  std::vector<std::string> out;
  // get throws on anything but a string, so find_fonts must have turned the family 7 into an empty
  // string by now.
  for (const Json& r : records) out.push_back(r["family"].get<std::string>());
  return out;
}

TEST(FontSearch, FiltersByNameDesignerAndCategoryMostPopularFirst) {
  Json all = catalog();
  using V = std::vector<std::string>;
  // Lower popularity numbers come first, and the two fives keep their catalogue order. An entry
  // without a whole number sorts last: Roboto Slab has none, and 2.5 isn't taken as a rank, or it
  // would stand between Roboto and Open Sans.
  EXPECT_EQ(families(find_fonts(all, std::nullopt, std::nullopt, 20)),
            (V{"Roboto", "Open Sans", "Italic Only", "Nameless", "Roboto Slab", ""}));
  EXPECT_EQ(families(find_fonts(all, "ROBOTO", std::nullopt, 20)), (V{"Roboto", "Roboto Slab"}));
  EXPECT_EQ(families(find_fonts(all, "matteson", std::nullopt, 20)), (V{"Open Sans"}));
  // Case makes no difference in a category, and a hyphen matches a space.
  for (const char* cat : {"SANS SERIF", "sans serif", "sans-serif", "Sans Serif"}) {
    EXPECT_EQ(families(find_fonts(all, std::nullopt, std::string(cat), 20)), (V{"Roboto", "Open Sans"})) << cat;
  }
  // An empty category is a real filter, unlike nullopt: it finds the entries whose category is
  // missing or empty.
  EXPECT_EQ(families(find_fonts(all, std::nullopt, std::string(""), 20)), (V{"Nameless", ""}));
  // A limit of 0 is raised to 1.
  EXPECT_EQ(find_fonts(all, std::nullopt, std::nullopt, 0).size(), 1u);
  EXPECT_EQ(find_fonts(all, "nothing like it", std::nullopt, 20), Json::array());
}

TEST(FontSearch, RecordsWithUprightWeightsAxesAndTheStylesheetLink) {
  Json records = find_fonts(catalog(), "open", std::nullopt, 20);
  ASSERT_EQ(records.size(), 1u);
  std::string css = records[0]["css"];
  // Only upright weights go into the link, so 300i is left out. The address is compared from its
  // path on, and the record is then compared without "css", which keeps the host out of the
  // expected text.
  EXPECT_EQ(css.substr(css.find("/css2")), "/css2?family=Open+Sans:wght@300;400;700&display=swap");
  Json without_css = records[0];
  without_css.erase("css");
  EXPECT_EQ(json::compact(without_css),
            R"({"family":"Open Sans","category":"Sans Serif","weights":["300","400","700"],)"
            R"("variable_axes":["wdth","wght"],"popularity_rank":3})");
  std::vector<std::string> keys;
  for (auto it = records[0].begin(); it != records[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.back(), "css");
  // With no upright weight the list is empty, but the link still needs one and falls back to 400.
  Json italic = find_fonts(catalog(), "italic", std::nullopt, 20)[0];
  EXPECT_EQ(italic["weights"], Json::array());
  EXPECT_NE(italic["css"].get<std::string>().find("/css2?family=Italic+Only:wght@400&display=swap"),
            std::string::npos);
  // Second of the two entries without a category, after Nameless. The 2.5 that didn't count for
  // sorting is still handed on unchanged.
  Json odd = find_fonts(catalog(), std::nullopt, std::string(""), 20)[1];
  EXPECT_EQ(odd["family"], "");
  EXPECT_EQ(odd["weights"], Json::array());
  EXPECT_EQ(odd["popularity_rank"], 2.5);
  // A catalogue without its family list is an error, not an empty result, so it can't pass for a
  // search that found nothing.
  EXPECT_THROW(find_fonts(Json::object(), std::nullopt, std::nullopt, 20), Error);
}

// Quotes and backslashes in the words are escaped, so they can't end the string inside the query
// and change the rest of the document.
TEST(AnimationSearch, TheDocumentHoldsTheWordsAsAJsonStringAndTheCount) {
  EXPECT_EQ(lottie_query("say \"hi\" \\ ok", 8),
            "query { searchPublicAnimations(query: \"say \\\"hi\\\" \\\\ ok\", first: 8) { edges { "
            "node { name jsonUrl lottieUrl gifUrl createdBy { username } } } } }");
  EXPECT_NE(lottie_query("", 1).find("(query: \"\", first: 1)"), std::string::npos);
  // Each list item gives a record, even the bare 7, whose fields are all null. A null reply gives
  // an empty list instead of an error.
  Json records = read_lottie_results(Json::parse(R"([
    {"node": {"name": "Loader", "jsonUrl": "https://l.example/a.json", "lottieUrl": "https://l.example/a.lottie",
              "gifUrl": "https://l.example/a.gif", "createdBy": {"username": "kim"}}},
    {"node": {"name": "Bare"}}, 7])"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(json::compact(records[0]),
            R"({"name":"Loader","json":"https://l.example/a.json","lottie":"https://l.example/a.lottie",)"
            R"("preview":"https://l.example/a.gif","credit":"kim"})");
  EXPECT_EQ(json::compact(records[1]),
            R"({"name":"Bare","json":null,"lottie":null,"preview":null,"credit":null})");
  EXPECT_EQ(records[2]["name"], nullptr);
  EXPECT_EQ(read_lottie_results(Json()), Json::array());
}

TEST(BrandLookup, TheDomainLosesOnlySpacesLowerCaseSchemesAndTrailingSlashes) {
  EXPECT_EQ(normalise_domain("  https://https://acme.com//  "), "acme.com");
  EXPECT_EQ(normalise_domain("http://www.acme.com/shop/"), "www.acme.com/shop");
  EXPECT_EQ(normalise_domain("https://http://acme.com"), "acme.com");
  EXPECT_EQ(normalise_domain("http://https://acme.com"), "https://acme.com");
  EXPECT_EQ(normalise_domain("HTTPS://Acme.com"), "HTTPS://Acme.com");
  EXPECT_EQ(normalise_domain(""), "");
  EXPECT_EQ(percent_encode(normalise_domain("acme.com/shop/")), "acme.com%2Fshop");
}

// The page is read as text cut at each "<", not parsed as HTML. A piece qualifies if it starts
// with the tag name and contains the key, so "linkage" passes for "link", and "meta" needs no
// bracket before it. Values need double quotes, and upper-case tag names don't match.
TEST(WebsiteReading, TagValuesAreReadLiterally) {
  EXPECT_EQ(tag_value(R"(<meta name="theme-color" content="#FFAA00">)", "meta", "theme-color"), "#FFAA00");
  EXPECT_EQ(tag_value(R"(<META name="theme-color" content="#fa0">)", "meta", "theme-color"), std::nullopt);
  EXPECT_EQ(tag_value(R"(<meta name="theme-color" content='#fa0'>)", "meta", "theme-color"), std::nullopt);
  EXPECT_EQ(tag_value(R"(< meta name="theme-color" content="#fa0">)", "meta", "theme-color"), std::nullopt);
  // The first qualifying piece is the only one read, even when it gives nothing.
  EXPECT_EQ(tag_value(R"(<meta property="og:image:width" content="1200"><meta property="og:image" content="/s.png">)",
                      "meta", "og:image"),
            "1200");
  // content is tried before href, wherever the two stand in the tag.
  EXPECT_EQ(tag_value(R"(<link rel="icon" href="/f.ico" content="c">)", "link", "icon"), "c");
  EXPECT_EQ(tag_value(R"(<linkage rel="icon" href="/x">)", "link", "icon"), "/x");
  EXPECT_EQ(tag_value(R"(meta theme-color content="#123")", "meta", "theme-color"), "#123");
  // The value must be in the same piece as the key; the next tag's content isn't borrowed.
  EXPECT_EQ(tag_value(R"(<meta name="theme-color"><meta content="#000">)", "meta", "theme-color"), std::nullopt);
}

TEST(WebsiteReading, TitleColoursFontsAndTheIconAddress) {
  std::string page =
      "<html><head><title>  Acme &amp; Co\n</title>"
      "<meta name=\"theme-color\" content=\"#0A84FF\">"
      "<meta property=\"og:image\" content=\"/share.png\">"
      "<link rel=\"stylesheet\" href=\"/icons/icon-font.css\">"
      "<link href=\"https://fonts.example/css2?family=Inter:wght@400;700&family=Playfair+Display&display=swap\">"
      "<link href=\"https://fonts.example/css?family=Inter\">"
      "<style>a{color:#FFF} b{color:#ffffff} c{color:#fff} d{color:#12345678} e{color:#abcd}</style>"
      "<a href=\"#top\">top</a><a href=\"#bad\">x</a></head></html>";
  SiteReading r = read_site_text(page, "acme.com");
  // Colours are lowercased and kept once each, in page order, so the second #fff is gone. Only
  // three or six digits count, and "#bad" is in because it reads as hex, though it is a link
  // target. Font names may repeat. The raw string needs its own delimiter because the text
  // contains a bracket followed by a quote.
  EXPECT_EQ(json::compact(r.brand),
            R"({"name":"Acme &amp; Co","theme_color":"#0A84FF","share_image":"/share.png","logo":null,)"
            R"("colors_in_page":["#0a84ff","#fff","#ffffff","#bad"],"fonts":["Inter","Playfair Display","Inter"],)"
            R"j("source":"https://acme.com (connect Brandfetch for the official brand kit)"})j");
  // The style sheet whose address says "icon" is taken for the favicon.
  EXPECT_EQ(r.icon_url, "https://acme.com/icons/icon-font.css");

  struct Case {
    std::string link;
    std::optional<std::string> url;
  };
  for (const Case& c : std::vector<Case>{
           {R"(<link rel="icon" href="/favicon.ico">)", "https://acme.com/favicon.ico"},
           {R"(<link rel="apple-touch-icon" href="//cdn.acme.com/t.svg"><link rel="icon" href="/f.ico">)",
            "https://cdn.acme.com/t.svg"},
           {R"(<link rel="icon" href="http://acme.com/f.png">)", "http://acme.com/f.png"},
           {R"(<link rel="icon" href="data:image/png;base64,AAAA">)", "https://acme.com/data:image/png;base64,AAAA"},
           {R"(<link rel="icon" href="ftp://acme.com/f.png">)", "https://acme.com/ftp://acme.com/f.png"},
           {"<p>no icon</p>", std::nullopt},
       }) {
    EXPECT_EQ(read_site_text(c.link, "acme.com").icon_url, c.url) << c.link;
  }
  // A title runs to the next "<" or to the end of the text, so it needs no closing tag. Without a
  // title the name is null.
  EXPECT_EQ(read_site_text("<title>Open", "a.b").brand["name"], "Open");
  EXPECT_EQ(read_site_text("<title>One<title>Two</title>", "a.b").brand["name"], "One");
  EXPECT_EQ(read_site_text("<p>", "a.b").brand["name"], nullptr);
  std::string many;
  // Gives "#100" to "#119", twenty different values that all read as three hex digits, of which
  // the list keeps 16.
  for (int i = 0; i < 20; ++i) many += "#" + std::to_string(100 + i) + " ";
  EXPECT_EQ(read_site_text(many, "a.b").brand["colors_in_page"].size(), 16u);
}

}  // namespace
}  // namespace morvane::assets
