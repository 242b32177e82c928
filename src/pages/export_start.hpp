// The start of an export into the user's Downloads folder: where the file goes and what it is
// called, the page address the headless browser will load, the job's input, and the progress
// events the job publishes. The job itself (exporting::run_export, in the export room) writes
// the formats.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::projects {
struct Project;
}

namespace morvane::files {
class PartialFile;
}

namespace morvane::pages {

namespace fs = std::filesystem;

// What an export job is handed; it owns it from then on.
struct ExportJob {
  std::string project_id;
  fs::path project_folder;
  std::string format;                       // as sent: "pdf", "png", "jpeg", ...
  fs::path output_file;                     // the file's name in the Downloads folder
  // The name taken: the hidden file the job writes, which gets output_file's name once whole.
  // Without one the job takes output_file's itself.
  std::shared_ptr<files::PartialFile> partial;
  std::optional<std::string> page_address;  // only when a page was given
  std::optional<std::string> selector;
};

// The Downloads folder when it exists, else the home folder, else nothing.
std::optional<fs::path> downloads_folder();

// What the interface calls the folder an export went to: "Downloads" for the Downloads folder,
// "your home folder" for the home folder (where exports go without a Downloads folder), else the
// folder's path.
std::string download_folder_name(const fs::path& folder);

// The file extension of an export format ("jpeg" -> "jpg"), nothing for an unknown format.
std::optional<std::string> export_extension(std::string_view format);

// The file stem: the project name, " - <page without .html, '/' as '-'>" unless the page is
// index, every "/" and ":" made "-", then " - selection" when a selector was given.
std::string export_file_stem(std::string_view project_name, const std::optional<std::string>& page,
                             bool has_selector);

// The first of <stem>.<ext>, <stem> 2.<ext>, <stem> 3.<ext>, ... that doesn't exist and that no
// export is making. Creates nothing.
fs::path unique_download_path(const fs::path& folder, std::string_view stem, std::string_view ext);

// The same name, taken: its hidden partial file (files::PartialFile) is created exclusively, so
// two exports started at once never choose the same file, and nothing stands under the name until
// the export commits the whole file. Throws Error with the system's reason.
std::shared_ptr<files::PartialFile> reserve_download(const fs::path& folder, std::string_view stem,
                                                     std::string_view ext);

// The address of a project page on its preview server: the base address, the page's path with
// each segment percent-encoded (so "#", "?", "%" or a blank in a file name stay part of the name),
// and "?raw=1".
std::string export_page_address(std::string_view preview_base, std::string_view page);

// Checks the request and makes the job's input: "no Downloads folder", then "unknown export format
// <format>"; only then is the output file reserved and, with a page, `preview_base` asked for the
// project's preview address (export_page_address).
ExportJob prepare_export(const projects::Project& project, const std::string& format,
                         const std::optional<std::string>& page,
                         const std::optional<std::string>& selector,
                         const std::function<std::string(const std::string& id)>& preview_base);

// {"projectId", "format", "progress"} published as "export-progress".
Json export_progress_payload(const ExportJob& job, double fraction);
void emit_export_progress(const ExportJob& job, double fraction);
// Publishes "export-finished": {"projectId", "format", "ok": true, "path", "folder", "folderName"}
// (the folder that holds the file and what to call it, download_folder_name), with "message" when
// the export has something to say about the file (`notice`: what it left out), or {..., "ok":
// false, "message"}.
void emit_export_finished(const ExportJob& job, const std::optional<std::string>& error,
                          const std::optional<std::string>& notice = std::nullopt);

}  // namespace morvane::pages
