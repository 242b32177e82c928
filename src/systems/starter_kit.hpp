// The starter kit: four small browser scripts compiled into the program (a canvas of labelled
// artboards, device frames, a slide-deck stage, image slots) that design pages load with a plain
// script tag from the project's `morvane-kit/` folder, and the usage guide that goes with them.
//
// Face header of the `systems` room for the starter kit. `starter_files` is the only writer.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::systems {

// Copies the kit script of `which` (canvas, frames, deck, image-slot, compared byte for byte), or
// all four for "all", into folder/morvane-kit/, replacing files of those names. Answers the
// written paths ("morvane-kit/canvas.js", …) in the kit's order. A link at morvane-kit/ is
// replaced by a real folder (never written through); each file is renamed into place. Throws Error: "unknown starter
// <which>; use canvas, frames, deck, image-slot or all" before writing anything, or the file
// system's error for the first folder or file that can't be written (earlier files stay).
std::vector<std::string> starter_files(const std::filesystem::path& folder, std::string_view which);

// The kit's usage guide, a markdown text with CRLF line ends.
std::string_view starter_guide();

}  // namespace morvane::systems
