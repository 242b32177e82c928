// Export: one project page (or the whole project folder) written as a file. Every page format
// renders in a browser of its own (a fresh rendering session per export, ended on every way out);
// nothing is shared between exports, so several run side by side.
//
// The face of the export room: the format operations, the export job behind the interface's
// `export` command, and `export_now`'s body. zip_folder.hpp and video_encoder.hpp are faces too.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/partial_file.hpp"
#include "pages/export_start.hpp"

namespace morvane::exporting {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// The addresses a page export left out: what the page was still loading when the wait for its
// document ran out (render::left_out_resources). An operation given a list fills it.
using LeftOut = std::vector<std::string>;

// The export's words for what it left out: "left out what didn't arrive within 10 s: <address>",
// at most three addresses and how many more; empty for an empty list.
std::string left_out_text(const LeftOut& left_out);

// A PDF of the page. A deck (meta morvane:type "deck") is printed with its own CSS page size (one
// sheet per slide); any other page on one sheet 15 inches wide and as tall as its content, at most
// 200 inches. Backgrounds always print.
asio::awaitable<void> export_pdf(std::string url, fs::path path, LeftOut* left_out = nullptr);

// A PNG or JPEG ("png" or "jpeg") of the whole page, or of the box of the element `selector`
// names, at device scale 2; at most 16000 CSS pixels tall. JPEG at quality 90. "the element to
// export wasn't found on the page" when the selector matches nothing or isn't valid CSS.
asio::awaitable<void> export_image(std::string url, fs::path path, std::string format,
                                   std::optional<std::string> selector, LeftOut* left_out = nullptr);

// The export job's PNG of a whole page: its measured content size (at most 16000 CSS pixels tall)
// at device scale 2.
asio::awaitable<void> export_full_page_png(std::string url, fs::path path, LeftOut* left_out = nullptr);

// The page's body, or the element `selector` names, as an SVG drawing made in the page by the
// built-in converter. "couldn't convert the page to SVG" for every failure of the conversion.
asio::awaitable<void> export_svg(std::string url, fs::path path, std::optional<std::string> selector,
                                 LeftOut* left_out = nullptr);

// The page as one self-contained HTML file: its local stylesheets, scripts, pictures and CSS
// references inlined. "couldn't build the standalone file" when the page's source can't be read.
asio::awaitable<void> export_standalone_html(std::string url, fs::path path, LeftOut* left_out = nullptr);

// A PowerPoint deck: one slide per slide of a deck (else per 16:9 band of the page, at most 60),
// each a picture of its region without text and the texts laid over it as editable text boxes.
// "nothing to export", "couldn't build the PowerPoint file".
asio::awaitable<void> export_pptx(std::string url, fs::path path, LeftOut* left_out = nullptr);

// The declared pixel size of a video page: "<width>x<height>" (a lower-case x; blanks around the
// numbers and one leading "+" allowed), nothing for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_video_size(std::string_view text);

// The number of frames of a video `seconds` long at 30 frames per second, saturated to 32 bits.
std::uint32_t video_frame_count(double seconds);

// The seek script of frame `index`: pauses every animation at the frame's time, awaits
// window.morvaneSeek(seconds) when the page has one, then one animation frame.
std::string video_seek_script(std::uint32_t index);

// Called after each frame was handed to the encoder: (frame index, frame count).
using FrameProgress = std::function<void(std::uint32_t index, std::uint32_t count)>;

// An H.264 video of an animated page (meta morvane:type "video", morvane:duration in seconds,
// morvane:size "<w>x<h>", default 1920x1080): every frame captured by seeking the page's
// animations to its time, never by waiting on the clock, and encoded at 30 frames per second.
asio::awaitable<void> export_video_frames(std::string url, fs::path path,
                                          FrameProgress progress = {});

// The project folder as a ZIP under its own name, without its top-level ".git" and "node_modules".
asio::awaitable<void> export_zip(fs::path project_folder, fs::path path);

// The export job: publishes export-progress 0, runs the format's operation (video progress as
// it encodes) and publishes export-finished, exactly once, on every way out. The operation writes
// the job's hidden partial file (the job takes one for its output file when it was given none),
// which gets the output file's name once whole; a failed job leaves nothing in the folder.
asio::awaitable<void> run_export(pages::ExportJob job);

// Gives a whole export its name (files::PartialFile::commit, off the run time's threads): the
// chosen one, or the next free one when a file appeared under it meanwhile. Answers the path taken.
asio::awaitable<std::filesystem::path> commit_export(std::shared_ptr<files::PartialFile> partial);

// The operation of `export_now`'s formats: "pdf", "png", "jpeg", "svg", "html", "pptx", "mp4".
// Anything else (also "zip") is refused with "unknown format <format>" before anything is written.
asio::awaitable<void> export_page_now(std::string format, std::string url, fs::path path,
                                      LeftOut* left_out = nullptr);

}  // namespace morvane::exporting
