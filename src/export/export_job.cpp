// The export job behind the interface's `export` command, the ZIP of a project, and the formats
// of `export_now`.
#include <exception>
#include <system_error>

#include "core/error.hpp"
#include "core/partial_file.hpp"
#include "core/runtime.hpp"
#include "export/export.hpp"
#include "export/zip_folder.hpp"

namespace morvane::exporting {

asio::awaitable<void> export_zip(fs::path project_folder, fs::path path) {
  fs::path folder = project_folder.lexically_normal();
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
    folder = folder.parent_path();  // "…/Deck/" names the folder Deck
  }
  std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") throw Error("project has no name");
  // A half-made archive is no export: it doesn't stay in the Downloads folder.
  auto pack = core::run_blocking([folder, path = std::move(path), name] {
    try {
      zip_folder(folder, path, name, {".git", "node_modules"});
    } catch (...) {
      std::error_code ec;
      fs::remove(path, ec);
      throw;
    }
  });
  co_await std::move(pack);
}

asio::awaitable<void> export_page_now(std::string format, std::string url, fs::path path,
                                      LeftOut* left_out) {
  if (format == "pdf") {
    auto run = export_pdf(std::move(url), std::move(path), left_out);
    co_await std::move(run);
  } else if (format == "png" || format == "jpeg") {
    auto run = export_image(std::move(url), std::move(path), format, std::nullopt, left_out);
    co_await std::move(run);
  } else if (format == "svg") {
    auto run = export_svg(std::move(url), std::move(path), std::nullopt, left_out);
    co_await std::move(run);
  } else if (format == "html") {
    auto run = export_standalone_html(std::move(url), std::move(path), left_out);
    co_await std::move(run);
  } else if (format == "pptx") {
    auto run = export_pptx(std::move(url), std::move(path), left_out);
    co_await std::move(run);
  } else if (format == "mp4") {
    auto run = export_video_frames(std::move(url), std::move(path));
    co_await std::move(run);
  } else {
    throw Error("unknown format " + format);
  }
}

namespace {

// Writes the job's format into `out` (the hidden file that becomes the output file), and what
// it left out of a page into `left_out`.
asio::awaitable<void> run_format(const pages::ExportJob& job, fs::path out, LeftOut* left_out) {
  if (job.format == "zip") {
    auto run = export_zip(job.project_folder, std::move(out));
    co_await std::move(run);
    co_return;
  }
  if (!job.page_address) throw Error("choose a page to export");
  const std::string& url = *job.page_address;
  if (job.format == "png" && !job.selector) {
    auto run = export_full_page_png(url, std::move(out), left_out);
    co_await std::move(run);
  } else if (job.format == "png" || job.format == "jpeg") {
    auto run = export_image(url, std::move(out), job.format, job.selector, left_out);
    co_await std::move(run);
  } else if (job.format == "svg") {
    auto run = export_svg(url, std::move(out), job.selector, left_out);
    co_await std::move(run);
  } else if (job.format == "pdf") {
    auto run = export_pdf(url, std::move(out), left_out);
    co_await std::move(run);
  } else if (job.format == "html") {
    auto run = export_standalone_html(url, std::move(out), left_out);
    co_await std::move(run);
  } else if (job.format == "pptx") {
    auto run = export_pptx(url, std::move(out), left_out);
    co_await std::move(run);
  } else {
    auto run = export_video_frames(url, std::move(out), [&job](std::uint32_t i, std::uint32_t n) {
      pages::emit_export_progress(job, static_cast<double>(i + 1) / n * 0.95);
    });
    co_await std::move(run);
    pages::emit_export_progress(job, 1.0);
  }
}

}  // namespace

asio::awaitable<fs::path> commit_export(std::shared_ptr<files::PartialFile> partial) {
  auto commit = core::run_blocking([partial = std::move(partial)] { return partial->commit(); });
  co_return co_await std::move(commit);
}

asio::awaitable<void> run_export(pages::ExportJob job) {
  pages::emit_export_progress(job, 0.0);
  std::optional<std::string> message;
  LeftOut left_out;
  try {
    // The file is made under its hidden name and takes the output file's name once whole; any
    // failure (or the job's end with the program) removes it.
    std::shared_ptr<files::PartialFile> partial = job.partial;
    job.partial.reset();
    if (!partial) partial = std::make_shared<files::PartialFile>(job.output_file);
    auto run = run_format(job, partial->path(), &left_out);
    co_await std::move(run);
    // A file saved under the chosen name meanwhile is kept: the export takes the next free name.
    auto commit = commit_export(std::move(partial));
    job.output_file = co_await std::move(commit);
  } catch (...) {
    message = error_text(std::current_exception());
  }
  std::optional<std::string> notice;
  if (!left_out.empty()) notice = left_out_text(left_out);
  pages::emit_export_finished(job, message, notice);
}

}  // namespace morvane::exporting
