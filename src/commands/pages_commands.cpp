// The interface's commands on a design's files: new, deleted and kept pages, Edit-mode edits,
// image slots, tweaks, comments, uploads and the start of an export. Each reads its arguments in
// order, hands the blocking work (files and git) to the blocking pool and answers.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "export/export.hpp"
#include "fig/fig.hpp"
#include "imagegen/image_generation.hpp"
#include "pages/comments.hpp"
#include "pages/edits.hpp"
#include "pages/export_start.hpp"
#include "pages/page_files.hpp"
#include "pages/tweaks.hpp"
#include "pages/uploads.hpp"
#include "projects/project.hpp"
#include "servers/preview_server.hpp"

namespace morvane::commands {

namespace {

namespace fs = std::filesystem;

namespace asio = boost::asio;
using projects::Project;

asio::awaitable<Json> new_page(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string name = read_text_arg(args, "name");
  auto work = core::run_blocking([project, name] { return pages::new_page(project, name); });
  std::string file = co_await std::move(work);
  co_return Json(file);
}

asio::awaitable<Json> delete_page(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string page = read_text_arg(args, "page");
  auto work = core::run_blocking([project, page] { pages::delete_page(project, page); });
  co_await std::move(work);
  co_return Json();
}

asio::awaitable<Json> keep_variant(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string page = read_text_arg(args, "page");
  auto work = core::run_blocking([project, page] { return pages::keep_variant(project, page); });
  std::string base = co_await std::move(work);
  co_return Json(base);
}

asio::awaitable<Json> save_edits(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string page = read_text_arg(args, "page");
  std::vector<pages::Edit> edits = read_edits_arg(args, "edits");
  auto work = core::run_blocking([project, page, edits = std::move(edits)] {
    return pages::save_edits(project, page, edits);
  });
  std::vector<pages::TextChange> unapplied = co_await std::move(work);
  Json out = Json::array();
  for (auto& change : unapplied) {
    Json entry = Json::object();
    entry["from"] = std::move(change.from);
    entry["to"] = std::move(change.to);
    out.push_back(std::move(entry));
  }
  co_return out;
}

asio::awaitable<Json> set_image_slot(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string page = read_text_arg(args, "page");
  std::uint64_t index = read_index_arg(args, "index");
  std::string image = read_text_arg(args, "image");
  auto work = core::run_blocking([project, page, index, image] {
    pages::set_image_slot(project, page, index, image, "Image in " + page);
  });
  co_await std::move(work);
  co_return Json();
}

// The image for a slot: made by the provider the user prefers in the settings (or the first one
// connected) and saved under the project's assets/. The page and slot checks before it keep a bad
// request from costing an image.
asio::awaitable<Json> create_slot_image(const Project& project, const std::string& prompt,
                                        const std::string& aspect) {
  auto making = imagegen::create_image(project.path, prompt, aspect, std::nullopt);
  co_return co_await std::move(making);
}

asio::awaitable<Json> generate_slot_image(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string page = read_text_arg(args, "page");
  std::uint64_t index = read_index_arg(args, "index");
  std::string prompt = read_text_arg(args, "prompt");
  std::string aspect = read_optional_text_arg(args, "aspect").value_or("1:1");
  auto check = core::run_blocking([project, page, index] {
    pages::check_image_slot(project, page, index);
  });
  co_await std::move(check);
  Json made = co_await create_slot_image(project, prompt, aspect);
  auto path = json::text_member(made, "path");
  if (!path) throw Error("no image was made");
  auto work = core::run_blocking([project, page, index, image = *path] {
    pages::set_image_slot(project, page, index, image, "Generate image in " + page);
  });
  co_await std::move(work);
  co_return made;
}

asio::awaitable<Json> save_tweaks(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  Json values = read_object_arg(args, "values");
  auto work = core::run_blocking([project, values = std::move(values)] {
    pages::save_tweaks(project, values);
  });
  co_await std::move(work);
  co_return Json();
}

asio::awaitable<Json> list_comments(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto work = core::run_blocking([data = state.data_dir, project] {
    return pages::list_comments(data, project);
  });
  Json list = co_await std::move(work);
  co_return list;
}

asio::awaitable<Json> add_comment(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  Json comment = read_json_arg(args, "comment");
  if (!comment.is_null() && !comment.is_object()) {
    throw Error("missing or invalid argument `comment`",
                {"invalid type: " + json::describe(comment) + ", expected a map"});
  }
  auto work = core::run_blocking([data = state.data_dir, project, comment = std::move(comment)] {
    return pages::add_comment(data, project, comment);
  });
  Json stored = co_await std::move(work);
  co_return stored;
}

asio::awaitable<Json> update_comment(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::uint64_t id = read_comment_id_arg(args, "commentId");
  Json patch = read_object_arg(args, "patch");
  auto work = core::run_blocking([data = state.data_dir, project, id, patch = std::move(patch)] {
    pages::update_comment(data, project, id, patch);
  });
  co_await std::move(work);
  co_return Json();
}

asio::awaitable<Json> delete_comment(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::uint64_t id = read_comment_id_arg(args, "commentId");
  auto work = core::run_blocking([data = state.data_dir, project, id] {
    pages::delete_comment(data, project, id);
  });
  co_await std::move(work);
  co_return Json();
}

// Saves one uploaded file under uploads/. A Figma file (a name ending in ".fig", in any case) is
// handed on to the Figma import at once, and the answer is the layer file it wrote; the saved
// .fig file stays either way.
asio::awaitable<Json> attach_upload(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string name = read_text_arg(args, "name");
  std::string data = read_text_arg(args, "data");
  // A Figma file that is already there with these very bytes is imported again rather than saved
  // a second time: a retry after an import that was cut off leaves one copy.
  const bool figma = text::ascii_lower(name).ends_with(".fig");
  auto work = core::run_blocking([folder = project.path, name, data = std::move(data), figma] {
    return pages::save_upload(folder, name, text::base64_decode(data), figma);
  });
  std::string saved = co_await std::move(work);
  const std::string lower = text::ascii_lower(saved);
  if (lower.size() <= 3 || !lower.ends_with(".fig")) co_return Json(saved);

  const fs::path folder = project.path;
  auto import = core::run_blocking([file = folder / fs::path(saved)] { return fig::import_fig(file); });
  fs::path layers;
  try {
    layers = co_await std::move(import);
  } catch (...) {
    throw Error("couldn't read " + name + " as a Figma file: " + error_text(std::current_exception()));
  }
  co_return Json(layers.lexically_relative(folder).generic_string());
}

asio::awaitable<Json> start_export(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string format = read_text_arg(args, "format");
  std::optional<std::string> page = read_optional_text_arg(args, "page");
  std::optional<std::string> selector = read_optional_text_arg(args, "selector");
  auto prepare = core::run_blocking([project, format, page, selector] {
    return pages::prepare_export(project, format, page, selector, servers::ensure_preview_server);
  });
  pages::ExportJob job = co_await std::move(prepare);
  core::spawn_detached(core::io(), exporting::run_export(std::move(job)), "export");
  co_return Json();
}

// The formats export_now writes while the command waits ("zip" only through the export job).
bool is_page_format(const std::string& format) {
  for (const char* f : {"pdf", "png", "jpeg", "svg", "html", "pptx", "mp4"}) {
    if (format == f) return true;
  }
  return false;
}

asio::awaitable<Json> export_now(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string format = read_text_arg(args, "format");
  std::string page = read_optional_text_arg(args, "page").value_or("index.html");
  auto choose = core::run_blocking([project, format, page] {
    std::string url = pages::export_page_address(servers::ensure_preview_server(project.id), page);
    auto folder = pages::downloads_folder();
    if (!folder) throw Error("no Downloads folder");
    if (!is_page_format(format)) throw Error("unknown format " + format);
    std::string stem = pages::export_file_stem(project.name, std::nullopt, false);
    // Taken, not only looked up: two exports at once never write the same file. The file is
    // made under a hidden name and takes this one once whole; a failure removes it.
    auto partial = pages::reserve_download(*folder, stem, *pages::export_extension(format));
    return std::make_pair(std::move(url), std::move(partial));
  });
  auto [url, partial] = co_await std::move(choose);
  exporting::LeftOut left_out;
  auto run = exporting::export_page_now(format, url, partial->path(), &left_out);
  co_await std::move(run);
  // The answer stays the file's path, which the callers open; what the file lacks goes to the log.
  if (!left_out.empty()) report_error("export of " + page + " as " + format, exporting::left_out_text(left_out));
  auto commit = exporting::commit_export(std::move(partial));
  const fs::path path = co_await std::move(commit);
  co_return Json(path.string());
}

}  // namespace

void register_pages_commands(CommandTable& table) {
  table.add("new_page", new_page);
  table.add("delete_page", delete_page);
  table.add("keep_variant", keep_variant);
  table.add("save_edits", save_edits);
  table.add("set_image_slot", set_image_slot);
  table.add("generate_slot_image", generate_slot_image);
  table.add("save_tweaks", save_tweaks);
  table.add("list_comments", list_comments);
  table.add("add_comment", add_comment);
  table.add("update_comment", update_comment);
  table.add("delete_comment", delete_comment);
  table.add("attach_upload", attach_upload);
  table.add("export", start_export);
  table.add("export_now", export_now);
}

}  // namespace morvane::commands
