// Hand-off: `share_to` sends a design to a Slack channel, a Miro board, a Vercel or Netlify site,
// opens the coding agent in a console on the linked code, or gives it a new branch of the linked
// code from which it opens a pull request.
#include <unistd.h>

#include "account/program_location.hpp"
#include "account/stores.hpp"
#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "export/export.hpp"
#include "handoff/console.hpp"
#include "handoff/handoff.hpp"
#include "handoff/pull_request.hpp"
#include "pages/export_start.hpp"
#include "projects/project.hpp"
#include "servers/preview_server.hpp"

namespace morvane::commands {

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// A missing key, a value that isn't a string (null included) and settings that aren't an object
// all come back as nullopt, so callers handle one "not set" case. An empty string counts as set.
std::optional<std::string> text_setting(const Json& settings, const std::string& key) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The shape for destinations that yield a link. The two agent branches build their own object,
// with a message and no url.
Json answer(std::string url, std::string message) {
  Json out = Json::object();
  out["url"] = std::move(url);
  out["message"] = std::move(message);
  return out;
}

// The local code folder of a project: its linked folder when that exists and isn't code the
// program fetched into its own data folder.
std::optional<fs::path> local_code_folder(const projects::Project& project,
                                          const fs::path& data_dir) {
  if (!project.codebase) return std::nullopt;
  std::error_code ec;
  // Links and ".." are resolved first, so the comparison below works on real locations. This call
  // accepts a path that doesn't exist, hence the separate directory check.
  fs::path folder = fs::weakly_canonical(project.codebase->path, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  fs::path data = fs::weakly_canonical(data_dir, ec);
  if (!ec) {
    // With data at /home/u/data, a folder /home/u/data/code/app gives "code/app" and is refused,
    // and the data folder itself gives "." and is refused too. /home/u/src gives "../src" and is
    // kept.
    auto rel = folder.lexically_relative(data);
    if (!rel.empty() && *rel.begin() != "..") return std::nullopt;
  }
  return folder;
}

// Renders the page into a new temporary PNG (a unique name, so two shares at once keep their own
// pictures) and hands it over; the caller deletes it.
asio::awaitable<fs::path> render_share_picture(std::string url) {
  auto make = core::run_blocking([] { return handoff::make_temp_file("png"); });
  fs::path picture = co_await std::move(make);
  // The error is held so that the picture can be removed before it goes on. The caller never
  // learns the path of a failed render and couldn't delete the file itself.
  std::exception_ptr failure;
  try {
    auto op = exporting::export_image(url, picture, "png", std::nullopt);
    co_await std::move(op);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The error_code form keeps a failed removal from throwing in place of the render's own error.
    std::error_code ec;
    fs::remove(picture, ec);
    std::rethrow_exception(failure);
  }
  co_return picture;
}

// The preview address is worked out before the destination is looked at, so a failure there ends
// any share, even one that doesn't use the address. Each branch then returns its own answer.
asio::awaitable<Json> share_to(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  std::string to = read_text_arg(args, "to");
  std::string page = read_optional_text_arg(args, "page").value_or("index.html");
  std::string id = project.id;
  auto address = core::run_blocking([id, page] {
    return pages::export_page_address(servers::ensure_preview_server(id), page);
  });
  std::string url = co_await std::move(address);
  // One snapshot serves the whole command; the put_setting calls further down don't change it.
  Json settings = account::read_settings(*state.stores);

  if (to == "slack" || to == "miro") {
    std::optional<std::string> channel;
    // Checked before the render, so a missing channel costs no picture. Miro's setting is handed
    // on as an optional instead.
    if (to == "slack") {
      channel = text_setting(settings, "integration.slack.extra");
      if (!channel) throw Error("set a Slack channel ID in Settings \u2192 Integrations");
    }
    auto render = render_share_picture(url);
    fs::path picture = co_await std::move(render);
    std::exception_ptr failure;
    std::string link;
    try {
      if (to == "slack") {
        // The last argument is the link stored by an earlier Vercel or Netlify share of this
        // project, or nullopt when there was none.
        auto op = handoff::share_to_slack(picture, project.name, *channel,
                                          text_setting(settings, "published." + id));
        link = co_await std::move(op);
      } else {
        auto op = handoff::share_to_miro(picture, project.name,
                                         text_setting(settings, "integration.miro.extra"));
        link = co_await std::move(op);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Reached after success and failure alike, so the temporary picture goes before the error is
    // rethrown or the link is answered.
    std::error_code ec;
    fs::remove(picture, ec);
    if (failure) std::rethrow_exception(failure);
    co_return answer(link, to == "slack" ? "Posted to Slack." : "Added to your Miro board.");
  }
  if (to == "vercel") {
    auto op = handoff::share_to_vercel(project.path, project.name);
    std::string link = co_await std::move(op);
    // Stored only once publishing has succeeded. Both hosts write this same key, so the latest
    // publish replaces the link a later Slack share passes along.
    account::put_setting(*state.stores, "published." + id, Json(link));
    co_return answer(link, "Published to Vercel. The link is copied.");
  }
  if (to == "netlify") {
    // The first publish passes nullopt. The site that comes back is stored under the same key, so
    // the next publish of this project hands it in again.
    auto op = handoff::share_to_netlify(text_setting(settings, "netlify.site." + id),
                                        project.path, project.name);
    auto [link, site] = co_await std::move(op);
    account::put_setting(*state.stores, "netlify.site." + id, Json(site));
    account::put_setting(*state.stores, "published." + id, Json(link));
    co_return answer(link, "Published to Netlify. The link is copied.");
  }
  if (to == "claude-code") {
    // Read inside the branch, so destinations without an agent don't require a prompt.
    std::string prompt = read_text_arg(args, "prompt");
    std::optional<fs::path> folder = local_code_folder(project, state.data_dir);
    if (!folder) throw Error("no local code is linked to this design");
    const account::AgentLookup& agent = account::resolve_agent_executable();
    handoff::AgentConsole console;
    console.folder = *folder;
    console.prompt = prompt;
    console.agent_program = agent.program;
    console.child_path = agent.child_path;
    console.terminal = text_setting(settings, "handoff.terminal");
    auto op = handoff::open_agent_terminal(std::move(console));
    co_await std::move(op);
    Json out = Json::object();
    out["message"] = "Opened Claude Code in " + folder->string() + ".";
    co_return out;
  }
  if (to == "github-pr") {
    std::string prompt = read_text_arg(args, "prompt");
    // Unlike the branch above, this one also takes code that lies in the data folder, because the
    // agent opens in the checkout rather than in the linked folder.
    if (!project.codebase) throw Error("link a codebase to this design first");
    auto preparing = handoff::share_to_github_pr(state.data_dir / "handoff", handoff::handoff_slug(project.name),
                                                 project.codebase->source, project.codebase->path);
    handoff::HandoffCheckout checkout = co_await std::move(preparing);
    const account::AgentLookup& agent = account::resolve_agent_executable();
    handoff::AgentConsole console;
    console.folder = checkout.folder;
    console.prompt = handoff::pull_request_prompt(prompt, checkout.branch, project.path);
    console.agent_program = agent.program;
    console.child_path = agent.child_path;
    // The console starts in the checkout, so the design's own folder has to be passed separately;
    // the prompt is given the same path.
    console.added_dirs = {project.path};
    console.tool_server = true;
    console.terminal = text_setting(settings, "handoff.terminal");
    auto op = handoff::open_agent_terminal(std::move(console));
    co_await std::move(op);
    Json out = Json::object();
    // Answered once the console call is done; the pull request comes later, so there is no link to
    // return.
    out["message"] = "Opened Claude Code on branch " + checkout.branch +
                     ". It will open the pull request when it's done.";
    co_return out;
  }
  throw Error("unknown destination " + to);
}

}  // namespace

void register_handoff_commands(CommandTable& table) { table.add("share_to", share_to); }

}  // namespace morvane::commands
