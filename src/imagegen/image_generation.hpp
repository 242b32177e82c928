// Image and video generation on the user's own provider accounts: one image from a prompt with
// Gemini, OpenAI or fal (`create_image`), a background removed or an image upscaled two times
// through fal (`edit_image`), and a short clip through fal (`generate_video`). Every result is
// saved as a new file under the project's `assets/` folder (created exclusively, never over an
// existing file) and answered with its project-relative path. Nothing is written into the project
// before the result's bytes are in hand. The keys are read from the credential store on every
// call and go only into the provider's own request header; they are never part of a result, an
// error or a download.
//
// All operations run on the run time and hold no shared state, so calls may overlap freely.
// Image requests have the HTTP client's ordinary 120 s limit; a video request and its download
// have 600 s each, since making a clip takes minutes.
//
// Error texts (besides those of the HTTP client and of saving the file, passed on unchanged):
//   "no image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations, or
//    use search_photos for real photos."
//   "<Gemini|OpenAI|fal> refused the request (HTTP <status>): <detail>"
//   "Gemini returned no image", "OpenAI returned no image", "fal returned no image",
//   "fal returned no video", "download failed (HTTP <status>)", the Base64 decoder's own text,
//   "image editing uses fal; connect it in Settings → Integrations",
//   "video generation uses fal; connect it in Settings → Integrations",
//   "<path> isn't a file in this project", "<path> not found" (the system's reason as cause),
//   "operation must be remove_background or upscale".
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::imagegen {

template <class T>
using Task = boost::asio::awaitable<T>;

// The note every generated image carries.
extern const char* const kGeneratedImageNote;

// {"path": "assets/<slug>.png", "provider": "gemini"|"openai"|"fal", "note": kGeneratedImageNote}.
// The provider is the first connected of: `provider` when given (else the `imageProvider`
// setting), then "gemini", "openai", "fal". Once chosen, its outcome is final.
Task<Json> create_image(std::filesystem::path project, std::string prompt, std::string aspect_ratio,
                        std::optional<std::string> provider);

// {"path": "assets/<stem>-cutout.png" or "assets/<stem>-2x.png"}. `path` is project-relative (an
// absolute path is taken as it is) and must lie inside the project.
Task<Json> edit_image(std::filesystem::path project, std::string path, std::string operation);

// {"path": "assets/<slug>.mp4", "note": ...}. `image`, when given and not empty, is the start
// frame: a project image, refused before any request when it lies outside the project.
// `duration` is clamped to 4..15 seconds.
Task<Json> generate_video(std::filesystem::path project, std::string prompt,
                          std::string aspect_ratio, std::optional<std::string> image,
                          std::uint64_t duration, bool audio);

// The preferred image provider: `provider` when given (unchecked, even empty); else the
// `imageProvider` string of the settings file, read afresh; else none.
std::optional<std::string> image_provider_setting(const std::optional<std::string>& provider);

// One run of the fal model at `model` (its slashes kept in the address) with `input`; the reply as
// JSON (null when it is no JSON). A status outside 200..299 fails with the "fal refused" text.
Task<Json> fal_run(std::string key, std::string model, Json input,
                   std::chrono::seconds limit = std::chrono::seconds(120));

// OpenAI's pixel size for an aspect ratio: "1536x1024", "1024x1536" or "1024x1024".
std::string openai_size(std::string_view aspect_ratio);

// "data:<mime>;base64,<payload>", the mime type from the path text's ending (byte for byte):
// ".jpg"/".jpeg" image/jpeg, ".webp" image/webp, anything else image/png.
std::string image_data_url(std::string_view path_text, std::string_view bytes);

// The name an edited image is saved under: the path's last component without its last extension
// (a name whose only dot leads is kept whole), "image" when there is no last component; "-" and
// the suffix after it. Capped like every name made from outside text.
std::string edited_image_name(std::string_view path_text, std::string_view suffix);

// `name` cut to at most 80 bytes at a character boundary (at a "-" when one lies in the last
// third), so a long prompt or file name never makes a name the file system refuses.
std::string capped_name(std::string_view name);

}  // namespace morvane::imagegen
