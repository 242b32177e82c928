// The video writer on FFmpeg, built as a module of its own (libmorvane-video.so, beside the
// executable) that the program opens only when it exports a video: FFmpeg's libraries bring more
// than a hundred others, and loading them at every start would cost the tool server most of its
// start time. See export/video_encoder.hpp for the behaviour.
#include "export/video_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <malloc.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <algorithm>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"

namespace morvane::exporting {

namespace {

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "×" + std::to_string(h);
}

// The pixel size a PNG's header declares; nothing when the bytes don't begin as a PNG does.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  if (png.size() < 24 || png.substr(0, 16) != kSignature) return std::nullopt;
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return std::make_pair(word(16), word(20));
}

// How the Base64 text of every PNG begins (the start of the PNG signature).
constexpr std::string_view kPngInBase64 = "iVBORw0KGg";

// The PNG decoder's frame threads.
constexpr int kPngThreads = 2;

// What the H.264 encoder keeps in memory grows with every frame it holds at once: x264 keeps
// about 8 bytes a pixel for each (the picture, its half-pixel planes and its low-resolution copy
// for the look-ahead), 70 MB at 3840 × 2160. With a frame thread for each core and its default
// look-ahead it held about 30 of them, 2 GB at that size and 300 MB at 1280 × 720 (more than the
// browser that draws the frames). So the encoder works on one frame at a time, split into slices
// on a few threads (no frame of its own per thread), and looks ahead and reorders (B-frames) only
// as far as a fixed budget of held frames allows at the video's size: at 1280 × 720 as x264's
// preset does (3 B-frames, 10 frames of look-ahead), at 3840 × 2160 neither.
struct EncoderShape {
  int threads;
  int b_frames;
  int lookahead;
};

constexpr std::uint64_t kHeldFramesBudget = 160ull << 20;
constexpr std::uint64_t kBytesPerHeldPixel = 8;
// Frames x264 holds whatever its look-ahead: the one being encoded, its reference, the picture
// being reconstructed.
constexpr std::uint64_t kFramesAlwaysHeld = 3;

EncoderShape encoder_shape(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t frame = std::max<std::uint64_t>(1, std::uint64_t{width} * height * kBytesPerHeldPixel);
  const std::uint64_t held = kHeldFramesBudget / frame;
  const std::uint64_t spare = held > kFramesAlwaysHeld ? held - kFramesAlwaysHeld : 0;
  EncoderShape shape;
  shape.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  shape.b_frames = static_cast<int>(std::min<std::uint64_t>(spare, 3));
  shape.lookahead = static_cast<int>(std::min<std::uint64_t>(spare, 10));
  return shape;
}

}  // namespace

// ---- the writer ----

struct VideoWriter::State {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate = kVideoFrameRate;
  std::uint64_t next_frame = 0;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* picture = nullptr;  // the YUV picture handed to the encoder
  AVPacket* packet = nullptr;
  // The PNG decoder and the converter from its pixels to the encoder's, made on first use.
  AVCodecContext* png = nullptr;
  AVFrame* decoded = nullptr;
  AVPacket* png_packet = nullptr;
  // One converter per band of rows: the bands are converted side by side.
  std::vector<SwsContext*> scalers;
  std::vector<int> band_rows;  // the first row of each band, and the height at the end
  int scaler_format = -1;
  bool header_written = false;
  bool file_open = false;

  ~State() {
    free_scalers();
    av_packet_free(&png_packet);
    av_frame_free(&decoded);
    avcodec_free_context(&png);
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&encoder);
    if (format) {
      if (file_open) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  void free_scalers() {
    for (SwsContext* c : scalers) sws_freeContext(c);
    scalers.clear();
    band_rows.clear();
  }

  // Converters for `bands` bands of rows, each of an even number of rows (the chroma planes
  // have one row for every two), so that no band needs a row of another. False when the format
  // can't be converted.
  bool make_scalers(int format, unsigned bands) {
    free_scalers();
    const int h = static_cast<int>(height);
    const int w = static_cast<int>(width);
    int rows = ((h / static_cast<int>(bands)) + 1) & ~1;
    if (rows < 16) rows = h;
    for (int y = 0; y < h; y += rows) {
      const int band = std::min(rows, h - y);
      SwsContext* c = sws_getContext(w, band, static_cast<AVPixelFormat>(format), w, band,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!c) return false;
      // The stream says BT.709 in limited range (what players assume for HD, and what they read
      // from the tags for every size), so the pixels are made with that matrix, not the
      // converter's default BT.601: green would otherwise play as (0, 216, 2).
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      if (sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
        sws_freeContext(c);
        return false;
      }
      scalers.push_back(c);
      band_rows.push_back(y);
    }
    band_rows.push_back(h);
    scaler_format = format;
    return true;
  }

  // Converts the decoded frame into the encoder's picture, band by band, the bands at once.
  void convert() {
    if (scalers.size() == 1) {  // every plane as decoded (a palette included)
      sws_scale(scalers[0], decoded->data, decoded->linesize, 0, static_cast<int>(height),
                picture->data, picture->linesize);
      return;
    }
    auto band = [&](std::size_t k) {
      const int y = band_rows[k];
      const std::uint8_t* src[4] = {decoded->data[0] + static_cast<std::ptrdiff_t>(y) * decoded->linesize[0],
                                    nullptr, nullptr, nullptr};
      std::uint8_t* dst[4] = {picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0],
                              picture->data[1] + static_cast<std::ptrdiff_t>(y / 2) * picture->linesize[1],
                              picture->data[2] + static_cast<std::ptrdiff_t>(y / 2) * picture->linesize[2],
                              nullptr};
      sws_scale(scalers[k], src, decoded->linesize, 0, band_rows[k + 1] - y, dst, picture->linesize);
    };
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < scalers.size(); ++k) helpers.emplace_back(band, k);
    band(0);
    for (auto& t : helpers) t.join();
  }

  // Moves every packet the encoder has ready into the file.
  void drain(bool flushing) {
    for (;;) {
      int rc = avcodec_receive_packet(encoder, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) {
        throw Error(flushing ? "couldn't finish the video" : "the video encoder stopped",
                    {av_error(rc)});
      }
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      rc = av_interleaved_write_frame(format, packet);
      av_packet_unref(packet);
      if (rc < 0) {
        throw Error(flushing ? "couldn't finish the video" : "the video encoder stopped",
                    {av_error(rc)});
      }
    }
  }
};

VideoWriter::VideoWriter(const fs::path& path, std::uint32_t width, std::uint32_t height,
                         std::uint32_t frame_rate)
    : state_(std::make_unique<State>()) {
  // The encoder's own per-file report is no message for the user: only errors are logged.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  State& s = *state_;
  s.width = width;
  s.height = height;
  s.frame_rate = frame_rate;
  // Whatever is there is replaced: a plain file is overwritten in place (an export's hidden file
  // keeps its lock), anything else (a link, say) is removed first; a failure shows when opening.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);

  // The container follows from the file name (".mp4" gives MPEG-4).
  int rc = avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str());
  if (rc < 0 || !s.format) throw Error("couldn't create the video file", {av_error(rc)});

  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) throw Error("couldn't create the video file", {"no H.264 encoder in this build"});
  s.stream = avformat_new_stream(s.format, nullptr);
  s.encoder = avcodec_alloc_context3(codec);
  s.packet = av_packet_alloc();
  s.picture = av_frame_alloc();
  if (!s.stream || !s.encoder || !s.packet || !s.picture) throw Error("out of memory");

  AVCodecContext* e = s.encoder;
  e->codec_id = codec->id;
  e->width = static_cast<int>(width);
  e->height = static_cast<int>(height);
  e->pix_fmt = AV_PIX_FMT_YUV420P;
  e->time_base = AVRational{1, static_cast<int>(frame_rate)};
  e->framerate = AVRational{static_cast<int>(frame_rate), 1};
  e->sample_aspect_ratio = AVRational{1, 1};
  e->bit_rate = video_bit_rate(width, height, frame_rate);
  e->field_order = AV_FIELD_PROGRESSIVE;
  e->gop_size = static_cast<int>(frame_rate) * 2;
  // The colours the pixels are made in (see make_scalers), written into the stream's own
  // description and the file's, so every player reads them the same way.
  e->color_primaries = AVCOL_PRI_BT709;
  e->color_trc = AVCOL_TRC_BT709;
  e->colorspace = AVCOL_SPC_BT709;
  e->color_range = AVCOL_RANGE_MPEG;
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // A standard profile that every player decodes; the x264 defaults otherwise.
  if (e->priv_data) av_opt_set(e->priv_data, "preset", "veryfast", 0);
  // Threads and the frames held in flight, bounded by the frame's size (see EncoderShape).
  const EncoderShape shape = encoder_shape(width, height);
  e->thread_count = shape.threads;
  e->thread_type = FF_THREAD_SLICE;
  e->max_b_frames = shape.b_frames;
  if (e->priv_data) av_opt_set_int(e->priv_data, "rc-lookahead", shape.lookahead, 0);
  if (width == 0 || height == 0 || width > 16384 || height > 16384) {
    throw Error("the video encoder doesn't accept " + size_text(width, height));
  }
  rc = avcodec_open2(e, codec, nullptr);
  if (rc < 0) {
    throw Error("the video encoder doesn't accept " + size_text(width, height), {av_error(rc)});
  }
  rc = avcodec_parameters_from_context(s.stream->codecpar, e);
  if (rc < 0) throw Error("couldn't start the video", {av_error(rc)});
  s.stream->time_base = e->time_base;
  s.stream->avg_frame_rate = e->framerate;
  s.stream->r_frame_rate = e->framerate;

  rc = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) throw Error("couldn't create the video file", {av_error(rc)});
  s.file_open = true;
  // The index goes before the pictures once the file is whole ("faststart"), so the video
  // plays while it is still being downloaded (a web page, a chat preview).
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  rc = avformat_write_header(s.format, &options);
  av_dict_free(&options);
  if (rc < 0) throw Error("couldn't start the video", {av_error(rc)});
  s.header_written = true;

  s.picture->format = e->pix_fmt;
  s.picture->width = e->width;
  s.picture->height = e->height;
  rc = av_frame_get_buffer(s.picture, 0);
  if (rc < 0) throw Error("couldn't start the video", {av_error(rc)});
}

VideoWriter::~VideoWriter() = default;

std::uint64_t VideoWriter::frames_written() const { return state_->next_frame; }

void VideoWriter::write_png(std::string_view frame) {
  State& s = *state_;
  // The Base64 text of a PNG (as the browser sends a capture) is decoded here, on the encoder's
  // thread, instead of on the capture's between two frames. No PNG begins with a Base64
  // character: its first byte is 0x89.
  std::string decoded_text;
  std::string_view png = frame;
  if (png.substr(0, kPngInBase64.size()) == kPngInBase64) {
    try {
      decoded_text = text::base64_decode(frame);
    } catch (const Error& e) {
      throw Error("couldn't read a frame", {e.what()});
    }
    png = decoded_text;
  }
  if (!s.png) {
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (!dec) throw Error("couldn't read a frame", {"no PNG decoder in this build"});
    s.png = avcodec_alloc_context3(dec);
    s.decoded = av_frame_alloc();
    s.png_packet = av_packet_alloc();
    if (!s.png || !s.decoded || !s.png_packet) throw Error("out of memory");
    // Frames are decoded on threads of their own, one frame ahead of the encoder: decoding a PNG
    // costs about as much as encoding its frame. Each decoding thread holds a whole decoded
    // picture (33 MB at 3840 × 2160), so there are only as many as keep the encoder fed.
    s.png->thread_count = kPngThreads;
    s.png->thread_type = FF_THREAD_FRAME;
    int rc = avcodec_open2(s.png, dec, nullptr);
    if (rc < 0) throw Error("couldn't read a frame", {av_error(rc)});
  }
  if (png.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    throw Error("frame too large");
  }
  // Frames are decoded a few at a time, so a frame's own decoding can end after this call; what
  // can be refused at once (bytes that aren't a PNG, a frame of another size) is refused here.
  auto size = png_size(png);
  if (!size) throw Error("couldn't read a frame", {av_error(AVERROR_INVALIDDATA)});
  if (size->first != s.width || size->second != s.height) {
    throw Error("frame is " + size_text(size->first, size->second) + ", the video is " +
                size_text(s.width, s.height));
  }
  // The decoder reads past the end by its padding: the packet gets a padded copy.
  int rc = av_new_packet(s.png_packet, static_cast<int>(png.size()));
  if (rc < 0) throw Error("couldn't read a frame", {av_error(rc)});
  std::copy(png.begin(), png.end(), reinterpret_cast<char*>(s.png_packet->data));
  // Every PNG is a whole picture: without the key flag the decoder treats each frame after the
  // first as a change to the one before (APNG-style) and blends them, darkening every frame.
  s.png_packet->flags |= AV_PKT_FLAG_KEY;
  for (;;) {
    rc = avcodec_send_packet(s.png, s.png_packet);
    if (rc != AVERROR(EAGAIN)) break;
    // Every decoding thread is busy: the oldest frame goes to the encoder first.
    if (!encode_decoded()) break;
  }
  av_packet_unref(s.png_packet);
  if (rc < 0) throw Error("couldn't read a frame", {av_error(rc)});
  while (encode_decoded()) {
  }
}

bool VideoWriter::encode_decoded() {
  State& s = *state_;
  int rc = avcodec_receive_frame(s.png, s.decoded);
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return false;
  if (rc < 0) throw Error("couldn't read a frame", {av_error(rc)});
  const auto fw = static_cast<std::uint32_t>(s.decoded->width);
  const auto fh = static_cast<std::uint32_t>(s.decoded->height);
  if (fw != s.width || fh != s.height) {
    av_frame_unref(s.decoded);
    throw Error("frame is " + size_text(fw, fh) + ", the video is " + size_text(s.width, s.height));
  }
  // Alpha is dropped, not blended: a half-transparent pixel keeps its colour values.
  int source_format = s.decoded->format;
  switch (source_format) {
    case AV_PIX_FMT_RGBA: source_format = AV_PIX_FMT_RGB0; break;
    case AV_PIX_FMT_BGRA: source_format = AV_PIX_FMT_BGR0; break;
    default: break;
  }
  // Packed RGB frames (what a screenshot decodes to) are converted in bands at once; any other
  // format in one piece.
  const bool packed = source_format == AV_PIX_FMT_RGB0 || source_format == AV_PIX_FMT_BGR0 ||
                      source_format == AV_PIX_FMT_RGB24 || source_format == AV_PIX_FMT_BGR24;
  if (s.scalers.empty() || s.scaler_format != source_format) {
    const unsigned bands = packed ? std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u) : 1u;
    if (!s.make_scalers(source_format, bands)) {
      s.free_scalers();
      av_frame_unref(s.decoded);
      throw Error("couldn't read a frame", {"its pixel format can't be converted"});
    }
  }
  rc = av_frame_make_writable(s.picture);
  if (rc < 0) {
    av_frame_unref(s.decoded);
    throw Error("the video encoder stopped", {av_error(rc)});
  }
  s.convert();
  av_frame_unref(s.decoded);
  s.picture->pts = static_cast<std::int64_t>(s.next_frame);
  rc = avcodec_send_frame(s.encoder, s.picture);
  if (rc < 0) throw Error("the video encoder stopped", {av_error(rc)});
  ++s.next_frame;
  s.drain(false);
  return true;
}

void VideoWriter::finish() {
  State& s = *state_;
  if (s.png) {
    // The frames still being decoded go in first.
    int rc = avcodec_send_packet(s.png, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) throw Error("couldn't read a frame", {av_error(rc)});
    while (encode_decoded()) {
    }
  }
  int rc = avcodec_send_frame(s.encoder, nullptr);  // flush: every frame it still holds
  if (rc < 0 && rc != AVERROR_EOF) throw Error("couldn't finish the video", {av_error(rc)});
  s.drain(true);
  rc = av_write_trailer(s.format);
  if (rc < 0) throw Error("couldn't finish the video", {av_error(rc)});
  rc = avio_closep(&s.format->pb);
  s.file_open = false;
  if (rc < 0) throw Error("couldn't finish the video", {av_error(rc)});
}

void run_video_encoder(FrameChannel& frames, const fs::path& path, std::uint32_t width,
                        std::uint32_t height) {
  // The decoder's and the encoder's threads leave what they freed in the allocator's per-thread
  // pools; it goes back to the system once the video is done, so a long-running program doesn't
  // keep a video's worth of memory after every export.
  struct GiveBack {
    ~GiveBack() { malloc_trim(0); }
  } give_back;
  std::unique_ptr<VideoWriter> writer;
  try {
    writer = std::make_unique<VideoWriter>(path, width, height, kVideoFrameRate);
    while (auto frame = frames.receive()) {
      writer->write_png(*frame);
    }
    frames.close_receiver();
    writer->finish();
    writer.reset();
  } catch (...) {
    frames.close_receiver();
    writer.reset();
    throw;
  }
}

}  // namespace morvane::exporting

// The module's entry point, looked up by name when the program opens the module (and linked
// directly into the test and benchmark programs).
extern "C" void morvane_video_encoder_task(morvane::exporting::FrameChannel& frames,
                                           const std::filesystem::path& path, std::uint32_t width,
                                           std::uint32_t height) {
  morvane::exporting::run_video_encoder(frames, path, width, height);
}
