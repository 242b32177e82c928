/*
 * Holds the services as one fixed table and derives the rest from it: lookup walks the rows, and
 * the JSON form copies a row field by field. The id ties a row to its credential entry, its
 * settings keys and its probe request, so changing one cuts off what users stored under the old
 * id.
 */
#include "account/providers.hpp"

#include "core/json.hpp"

namespace morvane::account {

// Values follow the field order of Provider. A new row also needs a branch in test_request, or
// connecting it fails with "unknown provider".
const std::vector<Provider>& provider_table() {
  static const std::vector<Provider> table = {
      {"github", "GitHub", "Code", "Link repos as design context and open pull requests.", "", "",
       std::nullopt},
      {"vercel", "Vercel", "Publish", "Publish designs as live sites with a shareable link.",
       "Access token", "https://vercel.com/account/settings/tokens", std::nullopt},
      {"netlify", "Netlify", "Publish", "Publish designs as live sites with a shareable link.",
       "Personal access token",
       "https://app.netlify.com/user/applications#personal-access-tokens", std::nullopt},
      {"miro", "Miro", "Share", "Send pages to a Miro board as images.", "Access token",
       "https://miro.com/app/settings/user-profile/apps",
       "Board ID (optional; a new board is made if empty)"},
      {"slack", "Slack", "Share", "Post a screenshot and link to a channel for feedback.",
       "Bot token (xoxb-\u2026)", "https://api.slack.com/apps", "Channel ID"},
      {"gemini", "Google Gemini", "Images",
       "Generate images with Nano Banana 2.1 for illustrations and hero art.", "API key",
       "https://aistudio.google.com/apikey", std::nullopt},
      {"openai", "OpenAI", "Images", "Generate images with GPT Image 2.5.", "API key",
       "https://platform.openai.com/api-keys", std::nullopt},
      {"fal", "fal", "Images",
       "Generate images with FLUX 3 and video with Seedance; upscale and remove backgrounds.",
       "API key", "https://fal.ai/dashboard/keys", std::nullopt},
      {"unsplash", "Unsplash", "Photos", "Photo search for lifestyle and product shots.",
       "Access key", "https://unsplash.com/oauth/applications", std::nullopt},
      {"pexels", "Pexels", "Photos", "Photo and video search.", "API key",
       "https://www.pexels.com/api/new/", std::nullopt},
      {"brandfetch", "Brandfetch", "Brand",
       "Pull a company's logo, colors and fonts from its domain.", "API key",
       "https://developers.brandfetch.com/register", std::nullopt},
  };
  return table;
}

// The comparison is case-sensitive: "slack" finds its row, "Slack" gives null. The pointer refers
// into the static table, so it stays valid and the caller must not delete it.
const Provider* find_provider(std::string_view id) {
  for (const auto& p : provider_table()) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Json provider_json(const Provider& p) {
  Json out = Json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["group"] = p.group;
  out["description"] = p.description;
  out["secretLabel"] = p.secret_label;
  out["tokenUrl"] = p.token_url;
  // This is the prompt for the extra field, not the user's value, which integrations_status puts
  // beside the provider object.
  out["extra"] = p.extra ? Json(*p.extra) : Json();
  return out;
}

}  // namespace morvane::account
