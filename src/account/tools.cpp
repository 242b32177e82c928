/*
 * Reports whether the agent program and the rendering engine are present, and installs either one
 * on request. Status looks at the agent's file, asks it for its version and looks up an engine,
 * giving one record for each tool. Installing branches on the tool id: npm in a child process for
 * the agent, the render installer for the engine. Both routes send their lines out as the same
 * "tool-progress" event. A failed version probe is only reported, while a failed npm run is thrown
 * to the caller.
 */
#include "account/tools.hpp"

#include <sys/stat.h>


#include "account/error_output.hpp"
#include "core/text.hpp"
#include "core/event_bus.hpp"
#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "render/install.hpp"

namespace morvane::account {

namespace asio = boost::asio;

namespace {

// A version probe that runs past this counts as failed: the tool still shows as installed, with a
// null version.
constexpr auto kVersionLimit = std::chrono::seconds(20);
// The vendor's npm package of the agent program; the registry checks its integrity.
constexpr const char* kAgentPackage = "@anthropic-ai/claude-code";

void emit_tool_progress(const std::string& tool, const std::string& line) {
  Json payload = Json::object();
  payload["tool"] = tool;
  payload["line"] = line;
  events::publish_event("tool-progress", payload);
}

Json tool_record(const char* id, const char* name, bool installed, Json version, Json path,
                 const char* description) {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["installed"] = installed;
  out["version"] = std::move(version);
  out["path"] = std::move(path);
  out["required"] = true;
  out["description"] = description;
  out["canInstall"] = true;
  return out;
}

// The rendering engine that jobs will use, and how the interface names it: the program's own
// download first, else the system's headless shell or chromium.
struct FoundRenderer {
  std::filesystem::path path;
  std::string label;
};

// The engine downloaded by the program wins even when the system has one too.
std::optional<FoundRenderer> found_renderer() {
  if (auto own = render::find_installed_renderer()) {
    return FoundRenderer{*own, "Chrome for Testing (installed by Morvane)"};
  }
  if (auto system = render::find_system_renderer()) {
    // Only the file name is examined, so a directory called "headless-shell" does not change the
    // label.
    bool shell = system->filename().string().find("headless-shell") != std::string::npos;
    return FoundRenderer{*system, shell ? "Chromium headless shell (from the system)"
                                        : "Chromium (from the system)"};
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Json> tools_status(std::filesystem::path agent_program, std::string child_path) {
  struct stat st {};
  bool installed = ::stat(agent_program.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  Json version;
  if (installed) {
    core::ChildOptions opt;
    opt.argv = {agent_program.string(), "--version"};
    opt.env_set = {{"PATH", child_path}};
    opt.kill_on_drop = true;
    // Captures the options by value, so the task handed to run_blocking owns what it uses.
    auto run = [opt] { return core::run_capture(opt, std::nullopt, kVersionLimit); };
    try {
      auto r = co_await core::run_blocking(std::move(run));
      if (!r.timed_out && r.status.success()) {
        // Standard error is used only when standard output is empty.
        std::string text = text::utf8_lossy(r.out.empty() ? r.err : r.out);
        auto nl = text.find('\n');
        // Without a newline `nl` is npos and substr takes the whole text. "1.2.3\r\nnote" becomes
        // "1.2.3\r" here and "1.2.3" after the next step.
        std::string first = text.substr(0, nl);
        if (!first.empty() && first.back() == '\r') first.pop_back();
        version = text::trim_white_space(first);
      }
    } catch (...) {
      // The probe could not be started: the version is unknown (null), as for a failed run.
      report_error("couldn't ask " + agent_program.string() + " for its version");
    }
  }
  auto renderer = found_renderer();
  Json out = Json::array();
  out.push_back(tool_record("claude", "Claude Code", installed, version,
                            installed ? Json(agent_program.string()) : Json(),
                            "Runs Claude for every design. Installed from Anthropic's official installer."));
  out.push_back(tool_record(
      "renderer", "Rendering engine", renderer.has_value(),
      renderer ? Json(renderer->label) : Json(),
      renderer ? Json(renderer->path.string()) : Json(),
      "Morvane's own headless browser for screenshots, design checks and exports (Google's Chrome "
      "for Testing). Downloaded automatically the first time it's needed; your own browsers are "
      "never used."));
  co_return out;
}

// Runs the command to its end, sending its output as progress for `tool`, and throws on an
// unsuccessful exit. Standard output is sent line by line as it is read; standard error follows in
// one go afterwards, so the two are not in the order they were written.
asio::awaitable<void> run_installer(std::vector<std::string> argv, std::string child_path,
                                    std::string tool) {
  core::ChildOptions opt;
  opt.argv = std::move(argv);
  opt.env_set = {{"PATH", child_path}, {"NONINTERACTIVE", "1"}};
  opt.stdout_mode = opt.stderr_mode = core::Stdio::pipe;
  auto child = core::ChildProcess::spawn(opt);  // its error is the system's, unchanged
  // Both outputs are pipes, and a child blocks once an unread pipe is full. Collection of standard
  // error is therefore set up ahead of the loop that reads standard output.
  auto collecting = ErrorOutput::collect(child);
  auto err_output = co_await std::move(collecting);
  bool streaming = true;
  for (;;) {
    std::optional<std::string> line;
    try {
      line = co_await child.read_stdout_line();
    } catch (...) {
      // A failed read is treated as the end of output, leaving the exit status to decide the
      // outcome.
      line.reset();
    }
    if (!line) break;
    if (!streaming) continue;  // drained after a read error so the installer can finish
    // One line of invalid UTF-8 ends progress from standard output for good, but the loop keeps
    // reading so the pipe cannot fill up.
    if (!text::is_valid_utf8(*line)) {
      streaming = false;
      continue;
    }
    emit_tool_progress(tool, *line);
  }
  std::string err = co_await err_output.text();
  std::vector<std::string> lines = text::split_lines(err);
  for (const auto& l : lines) {
    if (!text::trim_white_space(l).empty()) emit_tool_progress(tool, l);
  }
  auto status = co_await child.wait();
  if (!status.success()) {
    // The last line of standard error becomes the message: "warn a\nerror b" gives "install
    // failed: error b". With nothing there, the message ends after the colon.
    throw Error("install failed: " + (lines.empty() ? std::string() : lines.back()));
  }
}

// Accepts the two ids that tools_status reports, "claude" and "renderer"; another name throws.
asio::awaitable<void> tool_install(std::string tool, std::string child_path) {
  if (tool == "claude") {
    // The vendor's npm package into ~/.local (the program lands in ~/.local/bin/claude); no
    // downloaded script is piped into a shell.
    if (!core::find_program("npm", child_path)) {
      // Looked up in the same PATH the child will get, and before the spawn, so the user reads
      // what to install instead of a bare system error.
      throw Error("install failed: npm is not installed",
                  {"install Node.js and npm (Debian: apt install npm), then try again"});
    }
    auto home = paths::home_dir();
    // Has to stay in step with resolve_agent_executable, which looks in the `bin` folder under
    // this prefix and falls back to the same relative ".local" when there is no home directory.
    std::string prefix = home ? (*home / ".local").string() : std::string(".local");
    std::vector<std::string> argv = {"npm", "install", "--global", "--prefix", prefix,
                                     "--no-fund", "--no-audit", kAgentPackage};
    co_await run_installer(std::move(argv), child_path, tool);
    co_return;
  }
  if (tool == "renderer") {
    // A named task: g++ 12 would destroy a temporary callback inside the co_await twice.
    render::InstallProgress progress = [tool](const std::string& line) { emit_tool_progress(tool, line); };
    auto install = render::reinstall_renderer(std::move(progress));
    co_await std::move(install);
    co_return;
  }
  throw Error("unknown tool " + tool);
}

}  // namespace morvane::account
