// create_image: the provider choice, one provider's request, and the saved file.
#include "account/credentials.hpp"
#include "assets/asset_files.hpp"
#include "core/runtime.hpp"
#include "imagegen/providers_internal.hpp"

namespace morvane::imagegen {

namespace {

constexpr const char* kNoProvider =
    "no image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations, or "
    "use search_photos for real photos.";

bool known_provider(const std::string& id) { return id == "gemini" || id == "openai" || id == "fal"; }

}  // namespace

Task<Json> create_image(std::filesystem::path project, std::string prompt, std::string aspect_ratio,
                        std::optional<std::string> provider) {
  std::vector<std::string> candidates;
  if (auto preferred = image_provider_setting(provider)) candidates.push_back(*preferred);
  for (const char* id : {"gemini", "openai", "fal"}) candidates.emplace_back(id);

  std::string chosen;
  std::string key;
  for (const std::string& id : candidates) {
    auto looking = account::get_secret(id);
    std::optional<std::string> secret = co_await std::move(looking);
    // A key under an id that names no provider is dropped unused.
    if (!secret || !known_provider(id)) continue;
    chosen = id;
    key = std::move(*secret);
    break;
  }
  if (chosen.empty()) throw Error(kNoProvider);

  std::string bytes;
  if (chosen == "gemini") {
    auto making = detail::gemini_image(std::move(key), prompt, aspect_ratio);
    bytes = co_await std::move(making);
  } else if (chosen == "openai") {
    auto making = detail::openai_image(std::move(key), prompt, aspect_ratio);
    bytes = co_await std::move(making);
  } else {
    auto making = detail::fal_image(std::move(key), prompt, aspect_ratio);
    bytes = co_await std::move(making);
  }

  std::string slug = capped_name(assets::asset_slug(prompt));
  auto saving = [project, slug, bytes = std::move(bytes)] {
    return assets::save_asset(project, slug, "png", bytes);
  };
  std::string path = co_await core::run_blocking(std::move(saving));
  Json result = Json::object();
  result["path"] = path;
  result["provider"] = chosen;
  result["note"] = kGeneratedImageNote;
  co_return result;
}

}  // namespace morvane::imagegen
