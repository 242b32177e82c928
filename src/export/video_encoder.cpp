// The frame channel and the bit rate of video export, and the encoder task, which runs the video
// writer of the video module (libmorvane-video.so): the module, and FFmpeg with it, is opened the
// first time a video is exported, never at the program's start.
#include "export/video_encoder.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include "core/error.hpp"
#include "core/paths.hpp"

// Defined by the video module; programs that link the writer directly (tests, benchmarks) have
// it here, the executable finds it by opening the module.
extern "C" void morvane_video_encoder_task(morvane::exporting::FrameChannel& frames,
                                           const std::filesystem::path& path, std::uint32_t width,
                                           std::uint32_t height) __attribute__((weak));

namespace morvane::exporting {

namespace {

using EncoderTask = void (*)(FrameChannel&, const fs::path&, std::uint32_t, std::uint32_t);

// Opens the video module from the executable's own folder (never a search path or the
// environment) once per process, and answers its encoder task.
EncoderTask encoder_task() {
  if (&morvane_video_encoder_task) return &morvane_video_encoder_task;
  static std::mutex lock;
  static EncoderTask task = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (task) return task;
  std::error_code ec;
  const fs::path exe = paths::own_executable(ec);
  if (ec) throw Error("couldn't start the video", {"the program's own folder is unknown: " + ec.message()});
  const fs::path module = exe.parent_path() / kVideoModuleName;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw Error("couldn't start the video", {"the video module " + module.string() + " cannot be loaded: " +
                                             (why ? why : "unknown cause")});
  }
  // The module stays open for the rest of the process: later exports use it again.
  task = reinterpret_cast<EncoderTask>(dlsym(handle, "morvane_video_encoder_task"));
  if (!task) throw Error("couldn't start the video", {"the video module " + module.string() + " has no encoder"});
  return task;
}

}  // namespace

std::uint32_t video_bit_rate(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate) {
  double rate = static_cast<double>(frame_rate) * width * height * 0.2;
  if (!(rate > 0)) return 0;
  // A video of a few pixels: the rule alone gives it less than the encoder takes (2 × 2 would get
  // 24 bit/s, and x264 refuses anything under 1 kbit/s).
  rate = std::max(rate, kMinVideoBitRate);
  if (rate >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::floor(rate));
}

// ---- the channel ----

std::optional<std::string> FrameChannel::try_send(std::string frame) {
  std::lock_guard lock(mutex_);
  if (receiver_closed_ || queue_.size() >= capacity_) return frame;
  queue_.push_back(std::move(frame));
  changed_.notify_all();
  return std::nullopt;
}

std::optional<std::string> FrameChannel::send(std::string frame) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
  if (receiver_closed_) return frame;
  queue_.push_back(std::move(frame));
  changed_.notify_all();
  return std::nullopt;
}

void FrameChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> FrameChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  std::string frame = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return frame;
}

void FrameChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  queue_.clear();
  changed_.notify_all();
}

bool FrameChannel::receiver_closed() const {
  std::lock_guard lock(mutex_);
  return receiver_closed_;
}

void video_encoder_task(FrameChannel& frames, const fs::path& path, std::uint32_t width,
                        std::uint32_t height) {
  EncoderTask task = nullptr;
  try {
    task = encoder_task();
  } catch (...) {
    frames.close_receiver();
    throw;
  }
  task(frames, path, width, height);
}

}  // namespace morvane::exporting
