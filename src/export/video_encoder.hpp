// The H.264 video encoder of video export: PNG frames in, an MP4 (or any container the output
// file's extension names) out, through FFmpeg's libavformat, libavcodec (libx264) and libswscale.
//
// 30 frames per second, constant: frame i has the time stamp i in the time base 1/30 and lasts one
// frame. The average bit rate is floor(30 × width × height × 0.2) bits per second. Every frame the
// encoder still holds is flushed into the file when it is finished.
//
// Frames reach the encoder through a FrameChannel: the capture sends, the encoder task (on the
// blocking pool) receives, and at most four frames wait in between.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvane::exporting {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kVideoFrameRate = 30;
inline constexpr std::size_t kFrameChannelCapacity = 4;
// The module that holds the writer (and links FFmpeg), looked up in the executable's own folder.
inline constexpr const char* kVideoModuleName = "libmorvane-video.so";

// The least bit rate a video gets, in bits per second: x264 refuses less than 1 kbit/s, and a
// video of a few 16 × 16 blocks (2 × 64 pixels) drawn at under a few kbit/s comes out up to 25
// levels off its colours in its first frames; at 8 kbit/s, within 10.
inline constexpr double kMinVideoBitRate = 8000;
// floor(frame_rate × width × height × 0.2), clamped to 0 … 4294967295, and at least
// kMinVideoBitRate for a frame with pixels (below 1,334 pixels at 30 frames per second).
std::uint32_t video_bit_rate(std::uint32_t width, std::uint32_t height,
                             std::uint32_t frame_rate = kVideoFrameRate);

// A bounded first-in-first-out channel of PNG frames (each the file, or its Base64 text as the
// browser sends it) between one sender and one receiver.
class FrameChannel {
 public:
  explicit FrameChannel(std::size_t capacity = kFrameChannelCapacity) : capacity_(capacity) {}

  // Queues the frame when there is room and the receiver is there: nothing. Otherwise the frame
  // is handed back (full: try again later; the receiver gone: `receiver_closed()` says so).
  std::optional<std::string> try_send(std::string frame);
  // Waits while the channel is full. Gives the frame back when the receiving end is gone.
  std::optional<std::string> send(std::string frame);
  // The sender is done: the receiver takes what is queued, then sees the end.
  void close_sender();

  // Waits for the next frame; nothing once the sender closed and the queue is empty.
  std::optional<std::string> receive();
  // The receiver is done (finished, or failed): later sends give their frames back.
  void close_receiver();
  bool receiver_closed() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// One open video file being written. It lives in the video module: the program reaches it only
// through `video_encoder_task`; tests and benchmarks link it directly.
class VideoWriter {
 public:
  // Replaces whatever lies at `path` (a plain file is overwritten in place), opens the file and the encoder. Errors: "couldn't create
  // the video file", "the video encoder doesn't accept {w}×{h}", "couldn't start the video" (each
  // with FFmpeg's reason as cause).
  VideoWriter(const fs::path& path, std::uint32_t width, std::uint32_t height,
              std::uint32_t frame_rate = kVideoFrameRate);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Decodes one PNG frame, given as the file or as its Base64 text (any colour type; alpha is
  // dropped, colours kept as they are) and encodes it as the next frame. Errors: the decoder's
  // ("couldn't read a frame: ..."), "frame is {fw}×{fh}, the video is {w}×{h}", "the video
  // encoder stopped". A frame that fails leaves no gap in the time stamps. Frames are decoded on
  // threads of their own, a frame ahead of the encoder: bytes that aren't a PNG and frames of
  // another size are refused by the call that brings them; a PNG whose picture data is damaged
  // fails a later call (or finish).
  void write_png(std::string_view frame);
  // Flushes the encoder, writes the file's index and closes it. "couldn't finish the video".
  void finish();

  std::uint64_t frames_written() const;

  struct State;

 private:
  // Encodes the oldest frame the PNG decoder has finished; false when none is ready.
  bool encode_decoded();

  std::unique_ptr<State> state_;
};

// The encoder task: opens the file, writes every frame the channel brings, finishes the file
// when the channel ends. Closes the receiving end on every way out, so a sender stops at its
// next send once the encoder has failed. Throws the writer's error, or "couldn't start the
// video" when the video module can't be opened.
void video_encoder_task(FrameChannel& frames, const fs::path& path, std::uint32_t width,
                        std::uint32_t height);

}  // namespace morvane::exporting
