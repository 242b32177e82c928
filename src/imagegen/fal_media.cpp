// edit_image and generate_video: a project image (or none) sent inline to a fal model, the
// model's result downloaded and saved under assets/.
#include "account/credentials.hpp"
#include "assets/asset_files.hpp"
#include "core/error.hpp"
#include "core/path_guard.hpp"
#include "core/runtime.hpp"
#include "core/user_folder.hpp"
#include "imagegen/providers_internal.hpp"

namespace morvane::imagegen {

namespace fs = std::filesystem;

namespace {

// The most of a project image sent inline to a model.
constexpr std::size_t kMaxSentImageBytes = std::size_t{64} << 20;

// The project image named by `arg` as a data URL. Refused with "<arg> isn't a file in this
// project" when it resolves outside the project (links followed), "<arg> not found" with the
// reason when it can't be read: read beneath the project's folder (links only while they stay in
// it), a regular file of at most 64 MiB, never waiting on a FIFO.
std::string project_image_url(const fs::path& project, const std::string& arg) {
  fs::path joined = project / fs::path(arg);  // an absolute path takes the folder's place
  if (!files::path_is_inside(project, joined)) throw Error(arg + " isn't a file in this project");
  const std::string name = joined.lexically_normal().lexically_relative(project.lexically_normal()).generic_string();
  std::string bytes;
  try {
    if (name.empty() || name == "." || name.ends_with("/")) throw Error(arg, {"it is a folder"});
    bytes = files::UserFolder::open(project).read(name, kMaxSentImageBytes, true);
  } catch (const Error& e) {
    throw Error(arg + " not found", e.causes().empty() ? std::vector<std::string>{e.message()} : e.causes());
  }
  return image_data_url(arg, bytes);
}

Task<std::string> fal_key(const char* missing) {
  auto looking = account::get_secret("fal");
  std::optional<std::string> key = co_await std::move(looking);
  if (!key) throw Error(missing);
  co_return std::move(*key);
}

Task<std::string> save(fs::path project, std::string name, std::string ext, std::string bytes) {
  auto saving = [project = std::move(project), name = std::move(name), ext = std::move(ext),
                 bytes = std::move(bytes)] { return assets::save_asset(project, name, ext, bytes); };
  co_return co_await core::run_blocking(std::move(saving));
}

}  // namespace

Task<Json> edit_image(fs::path project, std::string path, std::string operation) {
  auto keying = fal_key("image editing uses fal; connect it in Settings → Integrations");
  std::string key = co_await std::move(keying);
  auto reading = [project, path] { return project_image_url(project, path); };
  std::string url = co_await core::run_blocking(std::move(reading));

  Json input = Json::object();
  input["image_url"] = std::move(url);
  std::string model;
  std::string suffix;
  if (operation == "remove_background") {
    model = "fal-ai/birefnet";
    suffix = "cutout";
  } else if (operation == "upscale") {
    model = "fal-ai/esrgan";
    suffix = "2x";
    input["scale"] = 2;
  } else {
    throw Error("operation must be remove_background or upscale");
  }

  auto running = fal_run(std::move(key), model, std::move(input), detail::kImageLimit);
  Json reply = co_await std::move(running);
  std::optional<std::string> result;
  if (const Json* image = json::member(reply, "image")) result = json::text_member(*image, "url");
  if (!result) {
    const Json* images = json::member(reply, "images");
    if (images && images->is_array() && !images->empty()) {
      result = json::text_member((*images)[0], "url");
    }
  }
  if (!result) throw Error("fal returned no image");
  auto fetching = detail::get_bytes(*result, detail::kImageLimit);
  std::string bytes = co_await std::move(fetching);
  auto saving = save(std::move(project), edited_image_name(path, suffix), "png", std::move(bytes));
  Json out = Json::object();
  out["path"] = co_await std::move(saving);
  co_return out;
}

Task<Json> generate_video(fs::path project, std::string prompt, std::string aspect_ratio,
                          std::optional<std::string> image, std::uint64_t duration, bool audio) {
  auto keying = fal_key("video generation uses fal; connect it in Settings → Integrations");
  std::string key = co_await std::move(keying);
  std::uint64_t seconds = std::clamp<std::uint64_t>(duration, 4, 15);

  Json input = Json::object();
  input["prompt"] = prompt;
  input["aspect_ratio"] = aspect_ratio;
  input["duration"] = std::to_string(seconds);
  input["resolution"] = "720p";
  input["generate_audio"] = audio;
  std::string model = "bytedance/seedance-2.0/fast/text-to-video";
  if (image && !image->empty()) {
    // The start frame must be a file of this project, like every image the tools send away.
    auto reading = [project, path = *image] { return project_image_url(project, path); };
    input["image_url"] = co_await core::run_blocking(std::move(reading));
    model = "bytedance/seedance-2.0/fast/image-to-video";
  }

  auto running = fal_run(std::move(key), model, std::move(input), detail::kVideoLimit);
  Json reply = co_await std::move(running);
  std::optional<std::string> result;
  if (const Json* video = json::member(reply, "video")) result = json::text_member(*video, "url");
  if (!result) throw Error("fal returned no video");
  auto fetching = detail::get_bytes(*result, detail::kVideoLimit);
  std::string bytes = co_await std::move(fetching);
  auto saving = save(std::move(project), capped_name(assets::asset_slug(prompt)), "mp4", std::move(bytes));
  Json out = Json::object();
  out["path"] = co_await std::move(saving);
  out["note"] = audio ? "It has sound: give it controls, or start it muted with an unmute button."
                      : "Use it as a muted, looping, autoplaying <video playsinline> with a poster frame.";
  co_return out;
}

}  // namespace morvane::imagegen
