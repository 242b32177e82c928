/*
 * Prepares an export and reports on it through events. prepare_export settles the folder, file
 * name and extension before it reserves a file, so an unknown format never gets as far as the
 * reservation, and it collects the results in an ExportJob. The emit functions later read that job
 * to tell listeners about progress and the end. Numbered names come from download_name both when a
 * free path is looked up and when one is reserved.
 */
#include "pages/export_start.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/partial_file.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "projects/names.hpp"
#include "projects/project.hpp"

namespace morvane::pages {

namespace {

// Only "jpeg" has an extension that differs from its format name. Names are compared exactly, so
// "jpg" or "PDF" is an unknown format.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFormats = {{
    {"pdf", "pdf"},
    {"png", "png"},
    {"jpeg", "jpg"},
    {"svg", "svg"},
    {"html", "html"},
    {"pptx", "pptx"},
    {"mp4", "mp4"},
    {"zip", "zip"},
}};

// The first name carries no number: "Shop.pdf" for n = 1, then "Shop 2.pdf" for n = 2.
std::string download_name(std::string_view stem, std::string_view ext, int n) {
  std::string name(stem);
  if (n > 1) name += " " + std::to_string(n);
  name += ".";
  name.append(ext);
  return name;
}

}  // namespace

// With the error code a folder that can't be examined counts as no folder instead of throwing, and
// the home folder is used. The result can still be empty, which prepare_export turns into an
// error.
std::optional<fs::path> downloads_folder() {
  std::error_code ec;
  if (auto downloads = paths::downloads_dir(); downloads && fs::is_directory(*downloads, ec)) {
    return downloads;
  }
  return paths::home_dir();
}

// Compares the folders themselves and not their spelling, so a link to the Downloads folder is
// still called "Downloads". A failed comparison counts as different, and the full path is returned
// in the end.
std::string download_folder_name(const fs::path& folder) {
  std::error_code ec;
  const auto same = [&](const std::optional<fs::path>& other) {
    return other && fs::equivalent(folder, *other, ec);
  };
  if (same(paths::downloads_dir())) return "Downloads";
  if (same(paths::home_dir())) return "your home folder";
  return folder.string();
}

std::optional<std::string> export_extension(std::string_view format) {
  for (auto [name, ext] : kFormats) {
    if (name == format) return std::string(ext);
  }
  return std::nullopt;
}

// For the project "Shop", "index.html" gives "Shop", and "blog/post.html" gives "Shop -
// blog-post", with " - selection" added for a selected element. Only a page whose whole stem is
// "index" is left out: "blog/index.html" gives "Shop - blog-index".
std::string export_file_stem(std::string_view project_name, const std::optional<std::string>& page,
                             bool has_selector) {
  std::string base(project_name);
  if (page) {
    std::string_view stem = *page;
    while (stem.ends_with(".html")) stem.remove_suffix(5);
    std::string page_stem(stem);
    for (char& c : page_stem) {
      if (c == '/') c = '-';
    }
    if (page_stem != "index") base += " - " + page_stem;
  }
  // Runs on the joined name, so separators in the project's name are handled as well.
  base = projects::dash_path_separators(base);
  if (has_selector) base += " - selection";
  return base;
}

// A name also counts as taken while its partial file exists, so an export still being written
// keeps its name. Nothing is created here.
fs::path unique_download_path(const fs::path& folder, std::string_view stem, std::string_view ext) {
  for (int n = 1;; ++n) {
    fs::path candidate = folder / download_name(stem, ext, n);
    std::error_code ec;
    if (!fs::exists(candidate, ec) && !files::entry_exists(candidate) &&
        !files::entry_exists(files::partial_path_for(candidate))) {
      return candidate;
    }
  }
}

// The lambda owns copies of `stem` and `ext`, because the text behind the views may be gone by the
// time of the commit.
std::shared_ptr<files::PartialFile> reserve_download(const fs::path& folder, std::string_view stem,
                                                     std::string_view ext) {
  // Kept by the partial file until its commit, which takes the next free name of the same series
  // when one was saved under the chosen name meanwhile.
  return files::PartialFile::create_free(
      folder, [stem = std::string(stem), ext = std::string(ext)](int n) { return download_name(stem, ext, n); });
}

// Encodes each path segment by itself so that the "/" between them stay separators. The page is
// joined directly to the base, which must therefore bring its own final "/".
std::string export_page_address(std::string_view preview_base, std::string_view page) {
  std::string address(preview_base);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = page.find('/', start);
    // In the last segment `slash` is npos and the length is far too large; substr cuts it off at
    // the end of the page name.
    address += text::percent_encode(page.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    address += '/';
    start = slash + 1;
  }
  address += "?raw=1";
  return address;
}

ExportJob prepare_export(const projects::Project& project, const std::string& format,
                         const std::optional<std::string>& page,
                         const std::optional<std::string>& selector,
                         const std::function<std::string(const std::string& id)>& preview_base) {
  auto folder = downloads_folder();
  if (!folder) throw Error("no Downloads folder");
  std::string stem = export_file_stem(project.name, page, selector.has_value());
  auto ext = export_extension(format);
  if (!ext) throw Error("unknown export format " + format);
  ExportJob job;
  job.project_id = project.id;
  job.project_folder = project.path;
  job.format = format;
  job.partial = reserve_download(*folder, stem, *ext);
  // Taken from the reservation and not built from the stem, since the reserved name may carry a
  // number.
  job.output_file = job.partial->final_path();
  // Without a page `preview_base` isn't called and the address keeps its default.
  if (page) job.page_address = export_page_address(preview_base(project.id), *page);
  job.selector = selector;
  return job;
}

Json export_progress_payload(const ExportJob& job, double fraction) {
  Json payload = Json::object();
  payload["projectId"] = job.project_id;
  payload["format"] = job.format;
  payload["progress"] = fraction;
  return payload;
}

void emit_export_progress(const ExportJob& job, double fraction) {
  events::publish_event("export-progress", export_progress_payload(job, fraction));
}

// `ok` tells the two outcomes apart, as "message" can hold either an error or a success notice. A
// notice given along with an error is dropped.
void emit_export_finished(const ExportJob& job, const std::optional<std::string>& error,
                          const std::optional<std::string>& notice) {
  Json payload = Json::object();
  payload["projectId"] = job.project_id;
  payload["format"] = job.format;
  payload["ok"] = !error.has_value();
  if (error) {
    payload["message"] = *error;
  } else {
    // The commit may save under another name than the one first reserved, so `output_file` must
    // hold the final path by now.
    payload["path"] = job.output_file.string();
    const fs::path folder = job.output_file.parent_path();
    payload["folder"] = folder.string();
    payload["folderName"] = download_folder_name(folder);
    if (notice) payload["message"] = *notice;
  }
  events::publish_event("export-finished", payload);
}

}  // namespace morvane::pages
