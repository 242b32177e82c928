// The video encoder against the real ffprobe: H.264 at a constant 30 frames per second, the
// frame count, the bit rate rule, frame checks, and the bounded channel between capture and
// encoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "export/export.hpp"
#include "export/video_encoder.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace morvane::exporting;
namespace fs = std::filesystem;

namespace {

// A PNG of w × h pixels in one colour (made by the real ffmpeg), RGBA with the given alpha.
std::string png(int w, int h, const std::string& colour, const fs::path& dir) {
  const fs::path out = dir / ("f-" + std::to_string(w) + "x" + std::to_string(h) + colour + ".png");
  auto r = test::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=" + colour + ":s=" + std::to_string(w) + "x" +
                                  std::to_string(h),
                              "-frames:v", "1", "-pix_fmt", "rgba", out.string()});
  if (r.exit_code != 0) ADD_FAILURE() << r.err;
  return files::read_whole_file(out);
}

Json probe(const fs::path& video) {
  auto r = test::run_program({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries",
                              "stream=codec_name,width,height,r_frame_rate,avg_frame_rate,nb_read_frames,pix_fmt:format=format_name",
                              "-of", "json", video.string()});
  if (r.exit_code != 0) return Json{{"error", r.err}};
  return Json::parse(r.out);
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "no error";
}

}  // namespace

TEST(VideoEncoder, WritesH264At30FramesPerSecondWithEveryFrameFlushed) {
  files::TempDir dir("morvane-video-");
  const std::string red = png(320, 180, "red@0.5", dir.path());
  const std::string blue = png(320, 180, "blue", dir.path());
  const fs::path out = dir.path() / "clip.mp4";
  files::write_file_atomic(out, "an older file that is replaced");
  FrameChannel channel;
  std::thread encoder([&] { video_encoder_task(channel, out, 320, 180); });
  for (int i = 0; i < 45; ++i) ASSERT_FALSE(channel.send(i % 2 ? red : blue).has_value());
  channel.close_sender();
  encoder.join();
  Json info = probe(out);
  ASSERT_TRUE(info.contains("streams")) << info.dump();
  const Json& s = info["streams"][0];
  EXPECT_EQ(s["codec_name"], "h264");
  EXPECT_EQ(s["width"], 320);
  EXPECT_EQ(s["height"], 180);
  EXPECT_EQ(s["r_frame_rate"], "30/1");
  EXPECT_EQ(s["avg_frame_rate"], "30/1");
  EXPECT_EQ(s["nb_read_frames"], "45");
  EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
}

// The high-water mark of this process's resident memory (VmHWM) in MiB, started again from what
// is resident now when `reset` (Linux's clear_refs value 5).
double peak_resident_mib(bool reset = false) {
  if (reset) {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
  }
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// A second of 3840 × 2160 video (ffmpeg's moving test picture, as PNGs) is encoded, given as the
// browser sends its captures (Base64 text) and as PNG files, in about what the browser drawing it
// takes (300 MB): the encoder once held about 30 pictures of that size in flight, 2 GB. Every frame
// is in the file, in its order, as ffmpeg compares it with its source.
TEST(VideoEncoder, A4kVideoIsEncodedInBoundedMemoryWithEveryFrameInItsPlace) {
  files::TempDir dir("morvane-video-4k-");
  constexpr int kW = 3840, kH = 2160, kCount = 30;
  auto made = test::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=s=" + std::to_string(kW) + "x" + std::to_string(kH) + ":r=30",
                                 "-frames:v", std::to_string(kCount), (dir.path() / "f%03d.png").string()},
                                {}, {}, std::chrono::minutes(3));
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::vector<std::string> frames;
  for (int i = 1; i <= kCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    std::string png = files::read_whole_file(dir.path() / name);
    frames.push_back(i % 2 ? text::base64_encode(png) : std::move(png));
  }
  const fs::path out = dir.path() / "clip.mp4";
  const double before = peak_resident_mib(true);
  {
    VideoWriter writer(out, kW, kH);
    for (const auto& frame : frames) writer.write_png(frame);
    writer.finish();
  }
  const double grew = peak_resident_mib() - before;
  EXPECT_LT(grew, 400.0) << "MiB above what was resident before the video";
  EXPECT_EQ(probe(out)["streams"][0]["nb_read_frames"], std::to_string(kCount));
  // Each frame against its own source picture, in RGB, the video's colours read as its tags say
  // (BT.709, limited range): about 32.6 dB; a frame out of place or missing would compare with a
  // neighbouring picture of the moving pattern, about 22.7 dB.
  const fs::path stats = dir.path() / "psnr.txt";
  auto compared = test::run_program({"ffmpeg", "-v", "error", "-i", out.string(), "-framerate", "30", "-i",
                                     (dir.path() / "f%03d.png").string(), "-lavfi",
                                     "[0:v]scale=in_color_matrix=bt709:in_range=tv,format=gbrp[v];[1:v]format=gbrp[p];"
                                     "[v][p]psnr=stats_file=" + stats.string(), "-f", "null", "-"},
                                    {}, {}, std::chrono::minutes(3));
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  std::istringstream lines(files::read_whole_file(stats));
  std::string line;
  int counted = 0;
  while (std::getline(lines, line)) {
    const auto at = line.find("psnr_avg:");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    EXPECT_GT(value == "inf" ? 99.0 : std::strtod(value.c_str(), nullptr), 28.0) << line;
    ++counted;
  }
  EXPECT_EQ(counted, kCount);
}

TEST(VideoEncoder, BitRateRule) {
  EXPECT_EQ(video_bit_rate(1920, 1080), 12441600u);
  EXPECT_EQ(video_bit_rate(1280, 720), 5529600u);
  EXPECT_EQ(video_bit_rate(0, 720), 0u);
  EXPECT_EQ(video_bit_rate(65535, 65535), 4294967295u);
  // A video of a few pixels gets the least rate; one just above it the rule's.
  EXPECT_EQ(video_bit_rate(2, 2), 8000u);
  EXPECT_EQ(video_bit_rate(16, 2), 8000u);
  EXPECT_EQ(video_bit_rate(2, 64), 8000u);
  EXPECT_EQ(video_bit_rate(36, 37), 8000u);
  EXPECT_EQ(video_bit_rate(40, 40), 9600u);
}

TEST(VideoEncoder, RefusesFramesOfAnotherSizeAndSizesItCannotEncode) {
  files::TempDir dir("morvane-video-");
  const fs::path out = dir.path() / "clip.mp4";
  VideoWriter writer(out, 1280, 720);
  EXPECT_EQ(error_of([&] { writer.write_png(png(1280, 722, "white", dir.path())); }),
            "frame is 1280×722, the video is 1280×720");
  EXPECT_EQ(writer.frames_written(), 0u);
  EXPECT_EQ(error_of([&] { writer.write_png("not a picture"); }).rfind("couldn't read a frame", 0), 0u);
  writer.write_png(png(1280, 720, "white", dir.path()));
  writer.finish();
  EXPECT_EQ(probe(out)["streams"][0]["nb_read_frames"], "1");

  EXPECT_EQ(error_of([&] { VideoWriter bad(dir.path() / "zero.mp4", 0, 720); }),
            "the video encoder doesn't accept 0×720");
  EXPECT_EQ(error_of([&] { VideoWriter bad(dir.path() / "no/folder/x.mp4", 64, 64); })
                .rfind("couldn't create the video file", 0),
            0u);
}

TEST(VideoEncoder, AFailedEncoderClosesTheChannelSoTheSenderStops) {
  files::TempDir dir("morvane-video-");
  FrameChannel channel;
  std::string failure;
  std::thread encoder([&] {
    failure = error_of([&] { video_encoder_task(channel, dir.path() / "clip.mp4", 64, 64); });
  });
  // A frame of the wrong size stops the encoder; later sends hand their frames back.
  EXPECT_FALSE(channel.send(png(32, 32, "red", dir.path())).has_value());
  encoder.join();
  EXPECT_EQ(failure, "frame is 32×32, the video is 64×64");
  EXPECT_TRUE(channel.receiver_closed());
  EXPECT_TRUE(channel.send("frame").has_value());
  EXPECT_TRUE(channel.try_send("frame").has_value());
}

TEST(VideoEncoder, TheChannelHoldsAtMostFourFrames) {
  FrameChannel channel;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(channel.try_send(std::to_string(i)).has_value());
  EXPECT_EQ(channel.try_send("5"), std::optional<std::string>("5"));
  EXPECT_EQ(channel.receive(), std::optional<std::string>("0"));
  EXPECT_FALSE(channel.try_send("4").has_value());
  channel.close_sender();
  for (const char* f : {"1", "2", "3", "4"}) EXPECT_EQ(channel.receive(), std::optional<std::string>(f));
  EXPECT_FALSE(channel.receive().has_value());
}

TEST(VideoCapture, SizeTextsFrameCountsAndSeekTimes) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::vector<std::pair<std::string, Size>> sizes = {
      {"1280x720", Size({1280, 720})},     {" 1280 x 720 ", Size({1280, 720})},
      {"+1280x+720", Size({1280, 720})},   {"1281x721", Size({1281, 721})},
      {"1280X720", std::nullopt},          {"1280x720x2", std::nullopt},
      {"-1280x720", std::nullopt},         {"1280×720", std::nullopt},
      {"x720", std::nullopt},              {"+x720", std::nullopt},
      {"4294967296x1", std::nullopt},      {"4294967295x1", Size({4294967295u, 1})},
  };
  for (const auto& [text, want] : sizes) EXPECT_EQ(parse_video_size(text), want) << text;

  EXPECT_EQ(video_frame_count(5), 150u);
  EXPECT_EQ(video_frame_count(2.01), 61u);
  EXPECT_EQ(video_frame_count(0.001), 1u);
  EXPECT_EQ(video_frame_count(1e12), 4294967295u);

  const std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>> seeks = {
      {0, {"= 0;", "(0)"}},
      {1, {"= 33.333333333333336;", "(0.03333333333333333)"}},
      {30, {"= 1000;", "(1)"}},
  };
  for (const auto& [frame, want] : seeks) {
    const std::string script = video_seek_script(frame);
    EXPECT_NE(script.find(want.first), std::string::npos) << script;
    EXPECT_NE(script.find("morvaneSeek(" + want.second.substr(1)), std::string::npos) << script;
  }
}
