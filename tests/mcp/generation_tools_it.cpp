// The generation tools through the real MCP client library, against loopback fakes of Gemini,
// OpenAI and fal that accept only the exact request bytes (any other body or key is answered 400).
// Each run has a D-Bus session and a throw-away keyring of its own holding exactly the keys the
// test connects, and an application data folder of its own for the image-provider setting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "mcp/sdk_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

using Keys = std::map<std::string, std::string>;

// The eight bytes of the PNG signature, followed by plain text. This is no decodable picture, so
// the tests rely on the tools saving the bytes as they came. The explicit length keeps exactly
// those eight bytes.
const std::string kImage = std::string("\x89PNG\r\n\x1a\n", 8) + "generated pixels";
const std::string kNote =
    "Generated image: use it for illustration, hero art or product shots, never as a stand-in for "
    "a real photo of a real place or person.";
const char* kGeminiPath = "/gemini/v1beta/models/gemini-nano-banana-2.1:generateContent";

// One fake server serves the whole suite, while each test gets its own data and runtime folders. A
// test first scripts the fake's replies, then starts a client run with the keys it wants
// connected, and finally compares the step answers, the saved files and the fake's request log.
class GenerationTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new test::FakeServices();
    test::use_fake_endpoints(*fake_);
  }
  // The fake outlives the single test, so it is reset before each one; otherwise requests logged
  // earlier would appear in the exact path lists compared here.
  void SetUp() override {
    fake_->reset();
    data_ = std::make_unique<files::TempDir>("morvane-gen-data-");
    runtime_ = std::make_unique<files::TempDir>("morvane-gen-run-");
  }

  // Call this before run(): it writes the setting below the folder that run() passes as
  // XDG_DATA_HOME, and the server started there has to find it.
  void set_image_provider(const std::string& id) {
    fs::create_directories(data_->path() / "morvane");
    files::write_file_atomic(data_->path() / "morvane" / "settings.json",
                             json::compact(Json{{"imageProvider", id}}));
  }

  // Runs the client with `steps` against a tool server for `project`, with `keys` (provider id
  // -> key) in the run's own keyring. The client's report.
  Json run(const fs::path& project, const Json& steps, const Keys& keys = {}) {
    return test::run_sdk_client_with_keys(project, steps, keys,
                                {"XDG_DATA_HOME=" + data_->path().string(),
                                 "XDG_RUNTIME_DIR=" + runtime_->path().string()});
  }
  static Json call(const char* tool, const Json& arguments) {
    return Json{{"call", tool}, {"arguments", arguments}};
  }
  // Indexes without checking, and reading a missing key of a const Json is undefined. That is why
  // the tests assert the number of steps before they use this or the two helpers built on it.
  static std::string text_of(const Json& step) { return step["content"][0]["text"]; }
  // For answers that must be successes: the isError key has to be absent altogether. Text that
  // isn't JSON gives a null value, which makes the caller's comparisons fail without throwing
  // here.
  static Json value_of(const Json& step) {
    EXPECT_FALSE(step.contains("isError")) << step.dump();
    return json::parse(text_of(step)).value_or(Json());
  }
  // For answers that must be failures: isError has to be present and true. The text is returned
  // either way, so a wrong success shows what it said.
  static std::string error_of(const Json& step) {
    EXPECT_EQ(step.value("isError", false), true) << step.dump();
    return text_of(step);
  }
  // The request paths in the order of the fake's log. Comparing this list shows which services
  // were asked, how often, and that nothing else went out to the fake.
  static std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Json& e : fake_->log()) out.push_back(e["path"]);
    return out;
  }
  // A missing file reads as "<missing>", so a comparison fails with a readable message in place of
  // an exception.
  static std::string file(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

  static test::FakeServices* fake_;
  std::unique_ptr<files::TempDir> data_;
  std::unique_ptr<files::TempDir> runtime_;
};
test::FakeServices* GenerationTools::fake_ = nullptr;

using V = std::vector<std::string>;

// Wraps the parts as candidates[0].content.parts, the nesting in which the tool looks for an
// image.
Json gemini_reply(const Json& parts) {
  return Json{{"candidates", Json::array({Json{{"content", Json{{"parts", parts}}}}})}};
}

TEST_F(GenerationTools, TheThreeToolsStandAfterTheFontSearchWithTheirSchemas) {
  files::TempDir project;
  // No steps and no keys: the tool list is part of the report anyway, and the tools are listed
  // even though no provider is connected.
  Json report = run(project.path(), Json::array());
  V names;
  for (const Json& t : report["tools"]) names.push_back(t["name"]);
  // Comparing the whole list pins the order as well as the set, so a new tool has to be entered
  // here at its exact place.
  EXPECT_EQ(names, (V{"screenshot", "inspect", "check", "copy_starter", "generate_design_system", "voice_preset",
                      "search_photos", "search_icons", "search_fonts", "generate_image", "edit_image",
                      "generate_video", "search_animations", "brand_from_domain", "open_pull_request"}));
  // An unknown name gives a null value, so the schema comparison then fails with a plain mismatch.
  auto tool = [&](const std::string& name) {
    for (const Json& t : report["tools"]) {
      if (t["name"] == name) return t;
    }
    return Json();
  };
  // Compared as text and not as values, which also fixes the order of the keys and of the enum
  // entries.
  EXPECT_EQ(json::compact(tool("generate_image")["inputSchema"]),
            R"({"type":"object","properties":{"prompt":{"type":"string"},"aspect_ratio":{"type":"string",)"
            R"("enum":["1:1","16:9","4:3","3:2","9:16","3:4","2:3","21:9"],"default":"1:1"},)"
            R"("provider":{"type":"string","enum":["gemini","openai","fal"]}},"required":["prompt"]})");
  EXPECT_EQ(json::compact(tool("edit_image")["inputSchema"]),
            R"({"type":"object","properties":{"path":{"type":"string","description":"Project-relative image path"},)"
            R"("operation":{"type":"string","enum":["remove_background","upscale"]}},"required":["path","operation"]})");
  // The last piece uses the delimiter x because its text contains a closing parenthesis followed
  // by a quote, which would end an ordinary raw string early.
  EXPECT_EQ(json::compact(tool("generate_video")["inputSchema"]),
            R"({"type":"object","properties":{"prompt":{"type":"string","description":"The shot: subject, action, )"
            R"(camera move, light and style"},"image":{"type":"string","description":"Optional project-relative )"
            R"(image to start from"},"aspect_ratio":{"type":"string","enum":["16:9","9:16","1:1","4:3","3:4","21:9"],)"
            R"("default":"16:9"},"duration":{"type":"integer","minimum":4,"maximum":15,"default":5},)"
            R"("audio":{"type":"boolean","default":false,"description":"Generate sound too (only for clips meant )"
            R"x(to be heard)"}},"required":["prompt"]})x");
  // The en dash here and the multiplication sign below are not ASCII, so these two lines also show
  // that the descriptions survive the way through the client.
  EXPECT_NE(tool("generate_video")["description"].get<std::string>().find("(1–3 minutes)"), std::string::npos);
  EXPECT_NE(tool("edit_image")["description"].get<std::string>().find("upscale it 2×."), std::string::npos);
}

TEST_F(GenerationTools, GeminiMakesTheImageFromItsFirstImagePartAndEachSaveTakesAFreeName) {
  files::TempDir project;
  // The exact body expected, key order included. It shows the aspect ratio passed on as given and
  // the size "2K", which the caller didn't ask for.
  const char* body =
      R"({"contents":[{"parts":[{"text":"A lighthouse at dusk, oil painting"}]}],"generationConfig":)"
      R"({"responseModalities":["IMAGE"],"imageConfig":{"aspectRatio":"16:9","imageSize":"2K"}}})";
  // Three parts to choose from: the text is skipped, the first image is taken, and the second
  // image must be ignored. Had the last one won, the saved files would hold "second".
  Json parts = Json::array({Json{{"text", "Here is your image"}},
                            Json{{"inlineData", {{"mimeType", "image/png"}, {"data", text::base64_encode(kImage)}}}},
                            Json{{"inlineData", {{"data", text::base64_encode("second")}}}}});
  // The rule has no "times", so it answers both calls.
  fake_->script(Json::array({Json{{"method", "POST"}, {"path", kGeminiPath},
                                  {"requireHeaders", {{"x-goog-api-key", "good-gemini"}, {"content-type", "application/json"}}},
                                  {"requireBody", body}, {"json", gemini_reply(parts)}}}));
  Json args = {{"prompt", "A lighthouse at dusk, oil painting"}, {"aspect_ratio", "16:9"}};
  // All three providers are connected and none is named by a setting or an argument, so this also
  // shows that Gemini comes first.
  Json report = run(project.path(), Json::array({call("generate_image", args), call("generate_image", args)}),
                    {{"gemini", "good-gemini"}, {"openai", "good-openai"}, {"fal", "good-fal"}});
  ASSERT_EQ(report["steps"].size(), 2u);
  // The text is compared in full, with its two-space indent and key order, because the agent reads
  // it as it stands.
  EXPECT_EQ(text_of(report["steps"][0]),
            "{\n  \"path\": \"assets/a-lighthouse-at-dusk-oil-painting.png\",\n  \"provider\": \"gemini\",\n"
            "  \"note\": \"" + kNote + "\"\n}");
  // The same prompt gives the same name, so the second save adds "-2" and leaves the first file
  // alone.
  EXPECT_EQ(value_of(report["steps"][1])["path"], "assets/a-lighthouse-at-dusk-oil-painting-2.png");
  EXPECT_EQ(file(project.path() / "assets" / "a-lighthouse-at-dusk-oil-painting.png"), kImage);
  EXPECT_EQ(file(project.path() / "assets" / "a-lighthouse-at-dusk-oil-painting-2.png"), kImage);
  EXPECT_EQ(paths(), (V{kGeminiPath, kGeminiPath}));
}

// A provider's request goes out from its request file: while the fake provider holds back its
// answer, the tool server's temporary folder holds one "morvane-req-<n>.json" file with exactly
// the body the provider received; once the tool has answered, none is left.
TEST_F(GenerationTools, AProviderRequestIsSentFromItsRequestFileWhichIsGoneAfterwards) {
  files::TempDir project;
  files::TempDir tmp("morvane-gen-tmp-");
  const std::string body =
      R"({"contents":[{"parts":[{"text":"A quiet harbour"}]}],"generationConfig":)"
      R"({"responseModalities":["IMAGE"],"imageConfig":{"aspectRatio":"1:1","imageSize":"2K"}}})";
  Json parts = Json::array({Json{{"inlineData", {{"mimeType", "image/png"}, {"data", text::base64_encode(kImage)}}}}});
  // The reply is held back for four seconds, which gives the polling loop below time to find the
  // request file while the request is still open.
  fake_->script(Json::array({Json{{"method", "POST"}, {"path", kGeminiPath}, {"requireBody", body},
                                  {"delayMs", 4000}, {"json", gemini_reply(parts)}}}));
  auto request_files = [&] {
    std::vector<fs::path> out;
    // With an error code the iterator comes out empty if the folder can't be opened, so a failure
    // to list it reads as no request files.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp.path(), ec)) {
      const std::string name = e.path().filename().string();
      // The first test is a starts-with. The size check has to come before the substr, because
      // size() - 5 on a shorter name would wrap round to a huge offset.
      if (name.rfind("morvane-req-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".json") {
        out.push_back(e.path());
      }
    }
    return out;
  };
  // Only this flag is shared while both threads run. The report is written by the caller thread
  // and read after the join, so it needs no lock.
  std::atomic<bool> done{false};
  Json report;
  // The client call blocks until the tool has answered, so it runs in a thread while the test
  // watches the folder. It bypasses run() because TMPDIR has to be set as well.
  std::thread caller([&] {
    report = test::run_sdk_client_with_keys(
        project.path(), Json::array({call("generate_image", {{"prompt", "A quiet harbour"}})}), {{"gemini", "k"}},
        {"XDG_DATA_HOME=" + data_->path().string(), "XDG_RUNTIME_DIR=" + runtime_->path().string(),
         "TMPDIR=" + tmp.path().string()});
    done = true;
  });
  // The file as it stands while the request is out: seen once the fake has the request.
  std::vector<std::string> held;
  // Three ways out: a file was seen, the request was logged with no file present, or the client
  // finished. The last one keeps a run that never reaches the fake from looping for good.
  while (!done && held.empty()) {
    if (!fake_->log().empty()) {
      // A file that disappears between the listing and the read counts as an empty text, which
      // then fails the comparison with the body.
      for (const auto& f : request_files()) held.push_back(files::read_file(f).value_or(""));
      if (held.empty()) break;  // the request went out without a file
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must come before the assertions: a fatal one returns from the test, and destroying a thread
  // that is still joinable ends the whole program. It also makes the report complete before it is
  // read.
  caller.join();
  // One element and no more, so a second request file or a body that differs in one byte fails
  // too.
  EXPECT_EQ(held, std::vector<std::string>{body});
  ASSERT_EQ(report["steps"].size(), 1u);
  EXPECT_EQ(value_of(report["steps"][0])["provider"], "gemini");
  EXPECT_EQ(request_files(), std::vector<fs::path>{});
}

TEST_F(GenerationTools, GeminiRepliesWithoutAnImageInTheFirstCandidateOrWithBadBase64Fail) {
  files::TempDir project;
  // The first candidate holds text alone and the second a valid image ("aGk=" is "hi"). The call
  // still has to fail, which shows that the search stops at the first candidate.
  Json second_only = {{"candidates", Json::array({Json{{"content", {{"parts", Json::array({Json{{"text", "no"}}})}}}},
                                                  gemini_reply(Json::array({Json{{"inlineData", {{"data", "aGk="}}}}}))["candidates"][0]})}};
  // Each rule serves one request, so the four calls meet them in this order: an image in the wrong
  // candidate, a body that isn't JSON, "aGk" without its padding, and a refusal. In the refusal
  // the message inside "error" has to win over the outer one.
  fake_->script(Json::array({
      Json{{"path", kGeminiPath}, {"times", 1}, {"json", second_only}},
      Json{{"path", kGeminiPath}, {"times", 1}, {"body", "<html>busy</html>"}},
      Json{{"path", kGeminiPath}, {"times", 1}, {"json", gemini_reply(Json::array({Json{{"inlineData", {{"data", "aGk"}}}}}))}},
      Json{{"path", kGeminiPath}, {"times", 1}, {"status", 403}, {"json", {{"error", {{"message", "API key not valid"}}}, {"message", "outer"}}}},
  }));
  Json args = {{"prompt", "x"}};
  // OpenAI is connected too, so a silent fallback to it would be possible and would show in the
  // path list.
  Json report = run(project.path(), Json::array({call("generate_image", args), call("generate_image", args),
                                                 call("generate_image", args), call("generate_image", args)}),
                    {{"gemini", "k"}, {"openai", "o"}});
  ASSERT_EQ(report["steps"].size(), 4u);
  EXPECT_EQ(error_of(report["steps"][0]), "Gemini returned no image");
  EXPECT_EQ(error_of(report["steps"][1]), "Gemini returned no image");
  EXPECT_EQ(error_of(report["steps"][2]), "the data isn't valid Base64");
  EXPECT_EQ(error_of(report["steps"][3]), "Gemini refused the request (HTTP 403): API key not valid");
  // The chosen provider's failure is final: OpenAI is never asked, and nothing was saved.
  EXPECT_EQ(paths(), (V{kGeminiPath, kGeminiPath, kGeminiPath, kGeminiPath}));
  // Not even the folder may exist, so it must not be created before there is an image to save.
  EXPECT_FALSE(fs::exists(project.path() / "assets"));
}

TEST_F(GenerationTools, OpenAiIsTheFirstConnectedAndItsSizeFollowsTheAspectRatio) {
  files::TempDir project;
  struct Case {
    const char* aspect;
    const char* size;
  };
  // Wide ratios get 1536x1024 and tall ones 1024x1536. The last two aren't in the tool's enum and
  // become square, even though 9:21 is tall and 5:4 is wide: the size comes from known ratios and
  // isn't computed from the numbers.
  const Case cases[] = {{"21:9", "1536x1024"}, {"3:4", "1024x1536"}, {"9:21", "1024x1024"}, {"5:4", "1024x1024"}};
  Json rules = Json::array();
  Json steps = Json::array();
  for (const Case& c : cases) {
    // For 3:4 this gives the prompt "Poster 3:4" and the size "1024x1536". The ratio itself isn't
    // a field of the request, so the size is all that carries it.
    std::string body = std::string(R"({"model":"gpt-image-2.5-flare","prompt":"Poster )") + c.aspect +
                       R"(","size":")" + c.size + R"(","quality":"high"})";
    // Each rule is used once and demands its own body, so the four calls have to arrive with the
    // right size each.
    rules.push_back(Json{{"method", "POST"}, {"path", "/openai/v1/images/generations"}, {"times", 1},
                         {"requireHeaders", {{"authorization", "Bearer good-openai"}}}, {"requireBody", body},
                         {"json", {{"data", Json::array({Json{{"b64_json", text::base64_encode(kImage)}}})}}}});
    // "gemini" is asked for but not connected: passed over without a word.
    steps.push_back(call("generate_image", {{"prompt", std::string("Poster ") + c.aspect},
                                            {"aspect_ratio", c.aspect}, {"provider", "gemini"}}));
  }
  fake_->script(rules);
  // With Gemini absent, OpenAI is taken before fal, which is connected as well.
  Json report = run(project.path(), steps, {{"openai", "good-openai"}, {"fal", "good-fal"}});
  ASSERT_EQ(report["steps"].size(), 4u);
  V saved;
  for (const Json& s : report["steps"]) {
    Json v = value_of(s);
    EXPECT_EQ(v["provider"], "openai");
    saved.push_back(v["path"]);
  }
  // The space and the colon both turn into hyphens, so "Poster 21:9" is saved as poster-21-9.
  EXPECT_EQ(saved, (V{"assets/poster-21-9.png", "assets/poster-3-4.png", "assets/poster-9-21.png", "assets/poster-5-4.png"}));
  EXPECT_EQ(file(project.path() / "assets" / "poster-3-4.png"), kImage);
}

TEST_F(GenerationTools, OpenAiRefusalsAndRepliesWithoutBase64) {
  files::TempDir project;
  const char* path = "/openai/v1/images/generations";
  // A refusal with a JSON message, a refusal with an HTML body, and a success that offers a link
  // in place of the Base64 data.
  fake_->script(Json::array({
      Json{{"path", path}, {"times", 1}, {"status", 429}, {"json", {{"error", {{"message", "Rate limit reached"}}}}}},
      Json{{"path", path}, {"times", 1}, {"status", 502}, {"body", "<html>Bad gateway</html>"}},
      Json{{"path", path}, {"times", 1}, {"json", {{"data", Json::array({Json{{"url", "https://x.example/a.png"}}})}}}},
  }));
  Json args = {{"prompt", "p"}, {"provider", "openai"}};
  Json report = run(project.path(), Json::array({call("generate_image", args), call("generate_image", args),
                                                 call("generate_image", args)}),
                    {{"openai", "k"}});
  ASSERT_EQ(report["steps"].size(), 3u);
  EXPECT_EQ(error_of(report["steps"][0]), "OpenAI refused the request (HTTP 429): Rate limit reached");
  // The HTML of the gateway page is not quoted: the status stands alone, and the text ends with
  // the colon and a space.
  EXPECT_EQ(error_of(report["steps"][1]), "OpenAI refused the request (HTTP 502): ");
  // A link in the reply is no substitute; for this provider the image has to be in b64_json.
  EXPECT_EQ(error_of(report["steps"][2]), "OpenAI returned no image");
}

TEST_F(GenerationTools, FalFromTheSettingDownloadsTheImageWithoutTheKey) {
  files::TempDir project;
  // Gemini and OpenAI are connected too and would come first, so the request reaching fal shows
  // that the setting outranks the default order.
  set_image_provider("fal");
  // The fake's address is asked for at run time, so the reply that contains it has to be built
  // here.
  std::string image_url = fake_->https_base() + "/fal-files/out/cat.png";
  // The reply lists two images, and the first is the one to fetch. The second points to a host the
  // fake doesn't serve. The picture is given to the fake as Base64 because its first byte isn't
  // valid UTF-8 and so can't stand in a JSON string.
  fake_->script(Json::array({
      Json{{"method", "POST"}, {"path", "/fal-run/blackforestlabs/flux-3/text-to-image"},
           {"requireHeaders", {{"authorization", "Key good-fal"}}},
           {"requireBody", R"({"prompt":"","aspect_ratio":"3:2","resolution":"2k","output_format":"png"})"},
           {"json", {{"images", Json::array({Json{{"url", image_url}}, Json{{"url", "https://never.example/"}}})}}}},
      Json{{"method", "GET"}, {"path", "/fal-files/out/cat.png"}, {"bodyBase64", text::base64_encode(kImage)}},
  }));
  // An empty prompt is sent empty and names the file "image".
  Json report = run(project.path(), Json::array({call("generate_image", {{"prompt", ""}, {"aspect_ratio", "3:2"}})}),
                    {{"gemini", "good-gemini"}, {"openai", "good-openai"}, {"fal", "good-fal"}});
  ASSERT_EQ(report["steps"].size(), 1u);
  Json v = value_of(report["steps"][0]);
  EXPECT_EQ(v["path"], "assets/image.png");
  EXPECT_EQ(v["provider"], "fal");
  EXPECT_EQ(file(project.path() / "assets" / "image.png"), kImage);
  Json log = fake_->log();
  // Fatal, since the next line takes the second entry. The first is the generation request, whose
  // rule demands the key, and the second is the download.
  ASSERT_EQ(log.size(), 2u);
  // The link comes out of a reply and may point anywhere, so the key must not travel along with
  // the download.
  EXPECT_FALSE(log[1]["headers"].contains("authorization"));
}

TEST_F(GenerationTools, FalRefusalsAndMissingImagesAndAFailedDownload) {
  files::TempDir project;
  const char* path = "/fal-run/blackforestlabs/flux-3/text-to-image";
  // The first four rules answer the four calls in turn. A "detail" that is a string is quoted in
  // the error, while one that is a list gives an empty message. The third reply has no image, and
  // the fourth gives a link that then answers 410.
  fake_->script(Json::array({
      Json{{"path", path}, {"times", 1}, {"status", 404}, {"json", {{"detail", "Application not found"}}}},
      Json{{"path", path}, {"times", 1}, {"status", 422}, {"json", {{"detail", Json::array({Json{{"msg", "bad"}}})}}}},
      Json{{"path", path}, {"times", 1}, {"json", {{"images", Json::array()}}}},
      Json{{"path", path}, {"times", 1}, {"json", {{"images", Json::array({Json{{"url", fake_->https_base() + "/gone.png"}}})}}}},
      Json{{"path", "/gone.png"}, {"status", 410}, {"body", "gone"}},
  }));
  Json args = {{"prompt", "p"}};
  Json report = run(project.path(), Json::array({call("generate_image", args), call("generate_image", args),
                                                 call("generate_image", args), call("generate_image", args)}),
                    {{"fal", "k"}});
  ASSERT_EQ(report["steps"].size(), 4u);
  EXPECT_EQ(error_of(report["steps"][0]), "fal refused the request (HTTP 404): Application not found");
  EXPECT_EQ(error_of(report["steps"][1]), "fal refused the request (HTTP 422): ");
  EXPECT_EQ(error_of(report["steps"][2]), "fal returned no image");
  // A failed download has its own wording, without the provider's name, which tells it apart from
  // a refused generation.
  EXPECT_EQ(error_of(report["steps"][3]), "download failed (HTTP 410)");
  EXPECT_FALSE(fs::exists(project.path() / "assets"));
}

TEST_F(GenerationTools, WithoutAnyKeyNothingLeavesTheMachine) {
  files::TempDir project;
  // The setting names one provider and the call another, and neither has a key, so no choice can
  // succeed.
  set_image_provider("gemini");
  // The second and third calls have bad arguments as well: an unknown operation with a missing
  // file, and an image outside the project. Both are expected to complain about the connection, so
  // the key is checked before the arguments.
  Json report = run(project.path(), Json::array({call("generate_image", {{"prompt", "p"}, {"provider", "openai"}}),
                                                 call("edit_image", {{"path", "x.png"}, {"operation", "nope"}}),
                                                 call("generate_video", {{"prompt", "p"}, {"image", "/etc/hostname"}})}));
  ASSERT_EQ(report["steps"].size(), 3u);
  EXPECT_EQ(error_of(report["steps"][0]),
            "no image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations, "
            "or use search_photos for real photos.");
  EXPECT_EQ(error_of(report["steps"][1]), "image editing uses fal; connect it in Settings → Integrations");
  EXPECT_EQ(error_of(report["steps"][2]), "video generation uses fal; connect it in Settings → Integrations");
  // An empty log proves that the errors were decided locally.
  EXPECT_TRUE(fake_->log().empty());
}

TEST_F(GenerationTools, EditImageUpscalesAndCutsOutIntoNewFiles) {
  files::TempDir project;
  fs::create_directories(project.path() / "photos");
  fs::create_directories(project.path() / "img");
  files::write_file_atomic(project.path() / "photos" / "Team.JPG", "team-bytes");
  files::write_file_atomic(project.path() / "img" / "photo.final.jpeg", "photo-bytes");
  // The media type follows the file name and not the content: Team.JPG with its upper-case ending
  // goes out as image/png, and photo.final.jpeg as image/jpeg. The rules below compare the whole
  // data URL, so this is pinned.
  std::string team_url = "data:image/png;base64," + text::base64_encode("team-bytes");
  std::string photo_url = "data:image/jpeg;base64," + text::base64_encode("photo-bytes");
  std::string base = fake_->https_base();
  // The two services answer in different shapes. The first gives image.url. The second has a null
  // there and the link in images[0].url, so a null must count as missing and lead on to the list.
  fake_->script(Json::array({
      Json{{"method", "POST"}, {"path", "/fal-run/fal-ai/esrgan"}, {"requireHeaders", {{"authorization", "Key good-fal"}}},
           {"requireBody", R"({"image_url":")" + team_url + R"(","scale":2})"},
           {"json", {{"image", {{"url", base + "/files/up.png"}}}}}},
      Json{{"method", "POST"}, {"path", "/fal-run/fal-ai/birefnet"}, {"requireHeaders", {{"authorization", "Key good-fal"}}},
           {"requireBody", R"({"image_url":")" + photo_url + R"("})"},
           {"json", {{"image", {{"url", nullptr}}}, {"images", Json::array({Json{{"url", base + "/files/cut.png"}}})}}}},
      Json{{"path", "/files/up.png"}, {"body", "upscaled"}},
      Json{{"path", "/files/cut.png"}, {"body", "cutout"}},
  }));
  // The last two calls are identical, to show that a second result gets a new name and doesn't
  // replace the first.
  Json report = run(project.path(),
                    Json::array({call("edit_image", {{"path", "photos/Team.JPG"}, {"operation", "upscale"}}),
                                 call("edit_image", {{"path", "img/photo.final.jpeg"}, {"operation", "remove_background"}}),
                                 call("edit_image", {{"path", "img/photo.final.jpeg"}, {"operation", "remove_background"}})}),
                    {{"fal", "good-fal"}});
  ASSERT_EQ(report["steps"].size(), 3u);
  // The name is built from the source file, with its case kept, and not from the folder:
  // photos/Team.JPG becomes Team-2x.png in assets.
  EXPECT_EQ(text_of(report["steps"][0]), "{\n  \"path\": \"assets/Team-2x.png\"\n}");
  // Only the last extension is dropped, so photo.final.jpeg keeps "photo.final".
  EXPECT_EQ(value_of(report["steps"][1])["path"], "assets/photo.final-cutout.png");
  EXPECT_EQ(value_of(report["steps"][2])["path"], "assets/photo.final-cutout-2.png");
  EXPECT_EQ(file(project.path() / "assets" / "Team-2x.png"), "upscaled");
  EXPECT_EQ(file(project.path() / "assets" / "photo.final-cutout.png"), "cutout");
  // The log mixes requests to the provider with downloads; the rule about the key concerns the
  // downloads, which are the GET requests.
  for (const Json& e : fake_->log()) {
    if (e["method"] == "GET") {
      EXPECT_FALSE(e["headers"].contains("authorization"));
    }
  }
}

TEST_F(GenerationTools, EditImageRefusesInTheOrderOfItsChecks) {
  // The project is a subfolder, so that "../outside.png" names a file that really exists. The
  // refusal then comes from the place of the file and not from its absence.
  files::TempDir outer;
  fs::path project = outer.path() / "site";
  fs::create_directories(project);
  files::write_file_atomic(outer.path() / "outside.png", "secret");
  files::write_file_atomic(project / "hero.png", "hero");
  // The link lies inside the project while its target lies outside, so the path has to be resolved
  // before it is judged.
  fs::create_symlink(outer.path() / "outside.png", project / "link.png");
  // A FIFO is refused at once (it was opened and waited on for good), a file over the bound
  // before it is read (it was read whole and sent).
  ASSERT_EQ(::mkfifo((project / "pipe.png").c_str(), 0644), 0);
  // One byte over the bound: 64 << 20 is 67108864, and the file has 67108865.
  files::write_file_atomic(project / "huge.png", std::string((64 << 20) + 1, 'h'));
  // The wildcard catches any request to fal, so a call that slipped past the local checks would be
  // answered and appear in the log.
  fake_->script(Json::array({Json{{"path", "/fal-run/*"}, {"status", 401}, {"json", {{"detail", "Invalid key"}}}}}));
  // Some calls are wrong in two ways and so fix the order. "missing.png" with "sharpen" has to
  // complain about the file, so the file is checked before the operation. "hero.png" with
  // "Upscale" passes the file check and then fails on the operation, which is case-sensitive.
  Json report = run(project,
                    Json::array({call("edit_image", {{"path", "../outside.png"}, {"operation", "upscale"}}),
                                 call("edit_image", {{"path", "link.png"}, {"operation", "upscale"}}),
                                 call("edit_image", {{"path", "missing.png"}, {"operation", "sharpen"}}),
                                 call("edit_image", {{"path", "hero.png"}, {"operation", "Upscale"}}),
                                 call("edit_image", Json::object()),
                                 call("edit_image", {{"path", "hero.png"}, {"operation", "upscale"}}),
                                 call("edit_image", {{"path", "pipe.png"}, {"operation", "upscale"}}),
                                 call("edit_image", {{"path", "huge.png"}, {"operation", "upscale"}})}),
                    {{"fal", "bad-fal"}});
  ASSERT_EQ(report["steps"].size(), 8u);
  EXPECT_EQ(error_of(report["steps"][0]), "../outside.png isn't a file in this project");
  EXPECT_EQ(error_of(report["steps"][1]), "link.png isn't a file in this project");
  EXPECT_EQ(error_of(report["steps"][2]), "missing.png not found: there is no such file or folder");
  EXPECT_EQ(error_of(report["steps"][3]), "operation must be remove_background or upscale");
  // With no arguments at all the path leads to the project folder, so the complaint is that it is
  // a folder and not that an argument is missing.
  EXPECT_EQ(error_of(report["steps"][4]), " not found: it is a folder");
  EXPECT_EQ(error_of(report["steps"][5]), "fal refused the request (HTTP 401): Invalid key");
  EXPECT_EQ(error_of(report["steps"][6]), "pipe.png not found: it isn't a regular file");
  EXPECT_EQ(error_of(report["steps"][7]), "huge.png not found: it is larger than 64 MiB");
  // Of the eight calls, just the valid one for hero.png got as far as the provider.
  EXPECT_EQ(paths(), (V{"/fal-run/fal-ai/esrgan"}));
  EXPECT_FALSE(fs::exists(project / "assets"));
}

TEST_F(GenerationTools, GenerateVideoFromTextAndFromAProjectImage) {
  files::TempDir project;
  files::write_file_atomic(project.path() / "hero.webp", "hero-frame");
  std::string base = fake_->https_base();
  std::string frame = "data:image/webp;base64," + text::base64_encode("hero-frame");
  // The bodies show how arguments are repaired and not refused: a duration of 20 is cut to the
  // maximum of 15, 10.5 isn't a whole number and gives the default of 5, and the text "true" for
  // audio counts as false. The duration is sent as a string. A start image switches the path from
  // text-to-video to image-to-video and adds image_url at the end.
  fake_->script(Json::array({
      Json{{"method", "POST"}, {"path", "/fal-run/bytedance/seedance-2.0/fast/text-to-video"},
           {"requireHeaders", {{"authorization", "Key good-fal"}}},
           {"requireBody", R"({"prompt":"A Red Fox running through snow at dawn, slow-motion","aspect_ratio":"16:9",)"
                           R"("duration":"15","resolution":"720p","generate_audio":false})"},
           {"json", {{"video", {{"url", base + "/media/fox.mp4"}}}}}},
      Json{{"method", "POST"}, {"path", "/fal-run/bytedance/seedance-2.0/fast/image-to-video"},
           {"requireHeaders", {{"authorization", "Key good-fal"}}},
           {"requireBody", R"({"prompt":"","aspect_ratio":"9:16","duration":"5","resolution":"720p",)"
                           R"("generate_audio":true,"image_url":")" + frame + R"("})"},
           {"json", {{"video", {{"url", base + "/media/hero.mp4"}}}}}},
      Json{{"path", "/media/fox.mp4"}, {"body", "fox-video"}},
      Json{{"path", "/media/hero.mp4"}, {"body", "hero-video"}},
  }));
  Json report = run(project.path(),
                    Json::array({call("generate_video", {{"prompt", "A Red Fox running through snow at dawn, slow-motion"},
                                                         {"duration", 20}, {"audio", "true"}, {"image", ""}}),
                                 call("generate_video", {{"image", "hero.webp"}, {"aspect_ratio", "9:16"},
                                                         {"duration", 10.5}, {"audio", true}})}),
                    {{"fal", "good-fal"}});
  ASSERT_EQ(report["steps"].size(), 2u);
  // The name keeps the first six words of the prompt, in lower case: "at dawn, slow-motion" is
  // dropped.
  EXPECT_EQ(text_of(report["steps"][0]),
            "{\n  \"path\": \"assets/a-red-fox-running-through-snow.mp4\",\n  \"note\": \"Use it as a muted, "
            "looping, autoplaying <video playsinline> with a poster frame.\"\n}");
  Json hero = value_of(report["steps"][1]);
  // This call has no prompt, so the file takes the plain name "image", with the ending of a video.
  EXPECT_EQ(hero["path"], "assets/image.mp4");
  // The note depends on the sound: a silent clip may play by itself, while one with sound needs
  // controls or a muted start.
  EXPECT_EQ(hero["note"], "It has sound: give it controls, or start it muted with an unmute button.");
  EXPECT_EQ(file(project.path() / "assets" / "a-red-fox-running-through-snow.mp4"), "fox-video");
  EXPECT_EQ(file(project.path() / "assets" / "image.mp4"), "hero-video");
}

TEST_F(GenerationTools, AStartImageOutsideTheProjectIsRefusedBeforeAnyRequest) {
  files::TempDir outer;
  fs::path project = outer.path() / "site";
  fs::create_directories(project);
  // The file really exists, so the two refusals below can't come from a failed lookup.
  files::write_file_atomic(outer.path() / "private.png", "not for sending");
  // Any video request gets a reply with a null link, so one that left by mistake would be logged
  // and end in a different error.
  fake_->script(Json::array({Json{{"path", "/fal-run/*"}, {"json", {{"video", {{"url", nullptr}}}}}}}));
  std::string absolute = (outer.path() / "private.png").string();
  // The first two calls name the same outside file, once relative and once absolute. The last has
  // no image and does reach the fake, which proves that an empty log wouldn't just mean a broken
  // connection.
  Json report = run(project,
                    Json::array({call("generate_video", {{"prompt", "p"}, {"image", "../private.png"}}),
                                 call("generate_video", {{"prompt", "p"}, {"image", absolute}}),
                                 call("generate_video", {{"prompt", "p"}, {"image", "frame.png"}}),
                                 call("generate_video", {{"prompt", "p"}})}),
                    {{"fal", "good-fal"}});
  ASSERT_EQ(report["steps"].size(), 4u);
  EXPECT_EQ(error_of(report["steps"][0]), "../private.png isn't a file in this project");
  EXPECT_EQ(error_of(report["steps"][1]), absolute + " isn't a file in this project");
  EXPECT_EQ(error_of(report["steps"][2]), "frame.png not found: there is no such file or folder");
  EXPECT_EQ(error_of(report["steps"][3]), "fal returned no video");
  // The one logged request is the last call's, so the three with a bad image sent nothing.
  EXPECT_EQ(paths(), (V{"/fal-run/bytedance/seedance-2.0/fast/text-to-video"}));
}

// A clip that takes its time doesn't hold up the agent's other calls: each is answered by its id as
// soon as it is done, a generation beside it and a call of the browser's own lane alike.
TEST_F(GenerationTools, ACallWaitingOnAVideoDoesNotHoldUpTheOthers) {
  files::TempDir project;
  set_image_provider("fal");
  std::string base = fake_->https_base();
  // Only the video's generation is delayed. The image takes the same way, a request and then a
  // download, but is answered without a wait.
  fake_->script(Json::array({
      Json{{"path", "/fal-run/bytedance/seedance-2.0/fast/text-to-video"}, {"delayMs", 4000},
           {"json", {{"video", {{"url", base + "/media/slow.mp4"}}}}}},
      Json{{"path", "/media/slow.mp4"}, {"body", "slow-video"}},
      Json{{"path", "/fal-run/blackforestlabs/flux-3/text-to-image"},
           {"json", {{"images", Json::array({Json{{"url", base + "/media/quick.png"}}})}}}},
      Json{{"path", "/media/quick.png"}, {"body", "quick-image"}},
  }));
  // Four kinds of call at once: a slow one, a quick generation, one refused by a local check, and
  // an unknown tool. "Screenshot" with a capital letter isn't the tool "screenshot", because names
  // are matched exactly.
  Json parallel = Json::array({call("generate_video", {{"prompt", "slow clip"}}),
                               call("generate_image", {{"prompt", "quick image"}}),
                               call("edit_image", {{"path", "missing.png"}, {"operation", "upscale"}}),
                               call("Screenshot", Json::object())});
  // The group counts as a single step, and its answers lie in that step's "parallel" list.
  Json report = run(project.path(), Json::array({Json{{"parallel", parallel}}}), {{"fal", "k"}});
  ASSERT_EQ(report["steps"].size(), 1u);
  Json results = report["steps"][0]["parallel"];
  ASSERT_EQ(results.size(), 4u);
  // The answers are in the order of the calls and not of completion: the video finishes last and
  // still stands first.
  EXPECT_EQ(value_of(results[0])["path"], "assets/slow-clip.mp4");
  EXPECT_EQ(value_of(results[1])["path"], "assets/quick-image.png");
  EXPECT_EQ(error_of(results[2]), "missing.png not found: there is no such file or folder");
  EXPECT_EQ(error_of(results[3]), "unknown tool Screenshot");
  EXPECT_EQ(file(project.path() / "assets" / "slow-clip.mp4"), "slow-video");
  // One time for each call of the group, in the same order as the results.
  Json ms = report["elapsedMs"][0];
  // Confirms that the delay really took place; without it the limits in the next line would prove
  // nothing.
  EXPECT_GE(ms[0].get<int>(), 4000);
  // A call that had to queue behind the video would take at least 4000 ms. The limit of 3000
  // leaves room for a slow machine and still tells the two cases apart.
  for (int i = 1; i < 4; ++i) EXPECT_LT(ms[i].get<int>(), 3000) << i;
}

}  // namespace

