// The pure rules of image and video generation: request bodies byte for byte, OpenAI's size
// table, data URLs, the names results are saved under, and the preferred-provider setting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/files.hpp"
#include "core/json.hpp"
#include "imagegen/image_generation.hpp"
#include "imagegen/providers_internal.hpp"

using namespace morvane;
using namespace morvane::imagegen;

namespace {

TEST(ImageRequests, BodiesInWireOrderWithThePromptAndAspectRatioUnchanged) {
  EXPECT_EQ(json::compact(detail::gemini_body("", "4:5 ")),
            R"({"contents":[{"parts":[{"text":""}]}],"generationConfig":{"responseModalities":["IMAGE"],)"
            R"("imageConfig":{"aspectRatio":"4:5 ","imageSize":"2K"}}})");
  EXPECT_EQ(json::compact(detail::openai_body("a \"quoted\" fox", "16:9")),
            R"({"model":"gpt-image-2.5-flare","prompt":"a \"quoted\" fox","size":"1536x1024","quality":"high"})");
  EXPECT_EQ(json::compact(detail::fal_image_body("fox", "21:9")),
            R"({"prompt":"fox","aspect_ratio":"21:9","resolution":"2k","output_format":"png"})");
}

TEST(ImageRequests, OpenAiSizeForEachAspectRatio) {
  struct Case {
    const char* aspect;
    const char* size;
  };
  const Case cases[] = {{"16:9", "1536x1024"}, {"21:9", "1536x1024"}, {"3:2", "1536x1024"},
                        {"4:3", "1536x1024"}, {"9:16", "1024x1536"}, {"2:3", "1024x1536"},
                        {"3:4", "1024x1536"}, {"1:1", "1024x1024"}, {"4:5", "1024x1024"},
                        {"5:4", "1024x1024"}, {"9:21", "1024x1024"}, {"16:9 ", "1024x1024"},
                        {"16 : 9", "1024x1024"}, {"", "1024x1024"}};
  for (const Case& c : cases) EXPECT_EQ(openai_size(c.aspect), c.size) << c.aspect;
}

TEST(ImageRequests, DataUrlTypeFromThePathTextsEnding) {
  struct Case {
    const char* path;
    const char* prefix;
  };
  const Case cases[] = {{"a.jpg", "data:image/jpeg;base64,"},  {"a.jpeg", "data:image/jpeg;base64,"},
                        {"a.webp", "data:image/webp;base64,"}, {"a.png", "data:image/png;base64,"},
                        {"a.JPG", "data:image/png;base64,"},   {"a.gif", "data:image/png;base64,"},
                        {"jpg", "data:image/png;base64,"},     {"", "data:image/png;base64,"}};
  for (const Case& c : cases) EXPECT_EQ(image_data_url(c.path, "hi!"), std::string(c.prefix) + "aGkh") << c.path;
}

TEST(ImageNames, EditedImageStemKeepsCaseAndSpacesAndDropsOnlyTheLastExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {{"hero.png", "hero-cutout"},
                        {"photos/Team Photo.JPG", "Team Photo-cutout"},
                        {"img/photo.final.jpeg", "photo.final-cutout"},
                        {".logo", ".logo-cutout"},
                        {"", "image-cutout"},
                        {"pics/", "image-cutout"},
                        {"pics/..", "image-cutout"}};
  for (const Case& c : cases) EXPECT_EQ(edited_image_name(c.path, "cutout"), c.name) << c.path;
  EXPECT_EQ(edited_image_name("bad\xff.png", "2x"), "bad\xEF\xBF\xBD-2x");
}

TEST(ImageNames, NamesFromLongTextsAreCapped) {
  EXPECT_EQ(capped_name("a-red-fox"), "a-red-fox");
  std::string word(200, 'x');
  EXPECT_EQ(capped_name(word), std::string(80, 'x'));
  // Cut at the last dash in the final third, never leaving a trailing dash.
  std::string words = std::string(60, 'a') + "-" + std::string(60, 'b');
  EXPECT_EQ(capped_name(words), std::string(60, 'a'));
  // Never inside a UTF-8 sequence: 79 bytes then a two-byte letter.
  std::string accented = std::string(79, 'e') + "\xC3\xA9" + "tail";
  EXPECT_EQ(capped_name(accented), std::string(79, 'e'));
  EXPECT_LE(edited_image_name(std::string(250, 'n') + ".png", "cutout").size(), 80u + 7u);
}

TEST(ImageProviderSetting, TheCallersIdWinsElseTheSettingsStringElseNone) {
  files::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  auto settings = data.path() / "morvane" / "settings.json";
  EXPECT_EQ(image_provider_setting(std::nullopt), std::nullopt);  // no file
  std::filesystem::create_directories(settings.parent_path());
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {{R"({"theme":"dark"})", std::nullopt},
                        {R"({"imageProvider":3})", std::nullopt},
                        {R"({"imageProvider":""})", std::string()},
                        {R"({"imageProvider":"Gemini"})", std::string("Gemini")},
                        {"not json", std::nullopt},
                        {R"(["fal"])", std::nullopt}};
  for (const Case& c : cases) {
    files::write_file_atomic(settings, c.text);
    EXPECT_EQ(image_provider_setting(std::nullopt), c.want) << c.text;
  }
  files::write_file_atomic(settings, R"({"imageProvider":"fal"})");
  EXPECT_EQ(image_provider_setting(std::string("openai")), "openai");
  EXPECT_EQ(image_provider_setting(std::string()), "");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
