#include "servers/dev_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace morvane::servers {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kLogLimit = 300;
// The most of one output line a log line holds: a longer one is wrapped into lines of this size,
// as a terminal would show it.
constexpr std::size_t kLogLineBytes = 4096;
// The most the whole log holds; the oldest lines go first.
constexpr std::size_t kLogBytes = std::size_t{256} << 10;
// How long a stop waits for the killed processes to have ended (and let go of their ports).
constexpr auto kStopWait = std::chrono::seconds(10);

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

core::ChildProcess spawn_dev_process(const fs::path& folder, const std::string& search_path,
                                     const std::string& program, const std::vector<std::string>& args,
                                     std::optional<std::uint16_t> port) {
  core::ChildOptions opt;
  opt.argv.push_back(program);
  opt.argv.insert(opt.argv.end(), args.begin(), args.end());
  opt.cwd = folder;
  if (port) opt.env_set.emplace_back("PORT", std::to_string(*port));
  opt.env_set.emplace_back("PATH", search_path);
  opt.env_set.emplace_back("BROWSER", "none");
  opt.env_set.emplace_back("FORCE_COLOR", "0");
  opt.stdout_mode = core::Stdio::pipe;
  opt.stderr_mode = core::Stdio::pipe;
  // Its own process group, ended with us, and ended when the last handle is released; the reaper
  // of its own orphans, so a stop reaches everything it started, also what a script detached
  // into a session of its own.
  opt.die_with_parent = true;
  opt.kill_on_drop = true;
  opt.own_descendants = true;
  try {
    return core::ChildProcess::spawn(opt);
  } catch (const std::exception& e) {
    throw Error::wrap("couldn't run " + program, e);
  }
}

// Appends a line to the log, which keeps the newest lines within kLogLimit lines and kLogBytes
// bytes; the caller holds the entry's lock.
void append_log_line(Status& status, std::string line) {
  if (line.size() > kLogLineBytes) line = std::string(text::utf8_prefix(line, kLogLineBytes));
  status.logs.push_back(std::move(line));
  std::size_t bytes = 0;
  std::size_t keep = 0;
  for (auto it = status.logs.rbegin(); it != status.logs.rend() && keep < kLogLimit; ++it) {
    if (keep > 0 && bytes + it->size() > kLogBytes) break;
    bytes += it->size();
    ++keep;
  }
  if (keep < status.logs.size()) status.logs.erase(status.logs.begin(), status.logs.end() - static_cast<std::ptrdiff_t>(keep));
}

// Appends a line to the log and publishes the whole status; the caller holds the entry's lock.
void add_line_and_emit(const std::string& id, DevServerEntry& entry, std::string line) {
  append_log_line(entry.status, std::move(line));
  emit_dev_server_status(id, entry.status);
}

// The address a server listens on at `port` of this machine.
std::string local_address(std::uint16_t port) { return "http://localhost:" + std::to_string(port) + "/"; }

asio::awaitable<void> read_dev_output_lines(std::string id, core::ChildProcess child,
                                            std::shared_ptr<DevServerEntry> entry, bool detect_url,
                                            bool from_stderr) {
  for (;;) {
    std::optional<std::string> line;
    try {
      // (Each co_await as its own statement: g++ 12 mishandles temporaries of co_await inside ?:.)
      if (from_stderr) {
        auto next = co_await child.read_stderr_line(kLogLineBytes);
        line = std::move(next);
      } else {
        auto next = co_await child.read_stdout_line(kLogLineBytes);
        line = std::move(next);
      }
    } catch (...) {
      co_return;
    }
    if (!line) co_return;
    // A line that isn't UTF-8 is shown with its bad bytes replaced, and the reading goes on: a
    // pipe nobody drains fills up and stops the server at its next write.
    if (!text::is_valid_utf8(*line)) *line = text::utf8_lossy(*line);
    auto guard = co_await entry->lock.lock();
    auto& st = entry->status;
    std::string shown = strip_ansi(*line);
    append_log_line(st, shown);
    if (detect_url && !st.url) {
      if (auto url = find_dev_server_url(*line)) {
        st.url = std::move(*url);
        st.state = "running";
        emit_dev_server_status(id, st);
        continue;
      }
    }
    // Only the new line goes out: the interface has the rest.
    emit_dev_server_log(id, {std::move(shown)});
  }
}

void pipe_dev_server_output(const std::string& id, const core::ChildProcess& child,
                            const std::shared_ptr<DevServerEntry>& entry, bool detect_url) {
  core::spawn_detached(core::io(), read_dev_output_lines(id, child, entry, detect_url, false),
                       "the dev server's output reader");
  core::spawn_detached(core::io(), read_dev_output_lines(id, child, entry, detect_url, true),
                       "the dev server's error reader");
}

// Hands a just-started process to the entry. When a stop came first, the new process group is
// killed instead and false is answered. The caller holds the entry's lock.
bool hand_over(DevServerEntry& entry, core::ChildProcess child) {
  if (entry.stopped) {
    child.kill_tree();
    return false;
  }
  entry.child = std::move(child);  // an older handle there is released first
  return true;
}

asio::awaitable<void> fail(const std::string& id, DevServerEntry& entry, std::string text) {
  auto guard = co_await entry.lock.lock();
  entry.status.state = "failed";
  add_line_and_emit(id, entry, std::move(text));
}

asio::awaitable<void> run_dev_server(std::string id, fs::path folder, DevScript script,
                                     std::shared_ptr<DevServerEntry> entry) {
  const std::string search_path = dev_server_search_path();
  std::optional<std::string> failure;
  try {
    if (!files::entry_exists(folder / "node_modules")) {
      {
        auto guard = co_await entry->lock.lock();
        if (entry->stopped) co_return;
        entry->status.state = "installing";
        add_line_and_emit(id, *entry, "$ " + script.manager + " install");
      }
      std::vector<std::string> args = {"install"};
      if (script.manager == "npm" && !files::entry_exists(folder / "package-lock.json")) {
        args.push_back("--no-package-lock");
      }
      core::ChildProcess install = spawn_dev_process(folder, search_path, script.manager, args, std::nullopt);
      pid_t install_pid = install.pid();
      {
        auto guard = co_await entry->lock.lock();
        if (!hand_over(*entry, install)) {
          guard.release();
          co_await install.wait();
          co_return;
        }
        pipe_dev_server_output(id, install, entry, false);
      }
      install = core::ChildProcess();
      for (;;) {
        co_await core::pause(300ms);
        auto guard = co_await entry->lock.lock();
        if (entry->stopped || !entry->child || entry->child.pid() != install_pid) co_return;
        auto done = entry->child.try_wait();
        if (!done) continue;
        entry->child = core::ChildProcess();
        if (!done->success()) throw Error(script.manager + " install failed");
        break;
      }
    }
    {
      auto guard = co_await entry->lock.lock();
      if (entry->stopped) co_return;
    }
    std::vector<std::string> args = script.args;
    std::optional<std::uint16_t> port = free_local_port();
    if (port) {
      auto extra = port_arguments(folder, args, *port);
      if (!extra.empty()) {
        if (script.manager == "npm") args.push_back("--");
        args.insert(args.end(), extra.begin(), extra.end());
      }
    }
    core::ChildProcess dev = spawn_dev_process(folder, search_path, script.manager, args, port);
    {
      auto guard = co_await entry->lock.lock();
      if (!hand_over(*entry, dev)) {
        guard.release();
        co_await dev.wait();
        co_return;
      }
      pipe_dev_server_output(id, dev, entry, true);
      // An address the readers saw already keeps its "running".
      if (!entry->status.url) entry->status.state = "starting";
      add_line_and_emit(id, *entry, "$ " + script.manager + " " + join(args));
    }
    dev = core::ChildProcess();
    for (;;) {
      co_await core::pause(500ms);
      auto guard = co_await entry->lock.lock();
      if (entry->stopped || !entry->child) co_return;
      auto done = entry->child.try_wait();
      if (!done) continue;
      entry->child = core::ChildProcess();
      entry->status.state = done->success() ? "stopped" : "failed";
      add_line_and_emit(id, *entry, "Dev server exited (" + exit_status_text(*done) + ")");
      co_return;
    }
  } catch (const std::exception& e) {
    failure = error_text(e);
  }
  if (failure) co_await fail(id, *entry, std::move(*failure));
}

// Stops the entry of `id`; the caller holds the map's lock.
asio::awaitable<void> stop_locked(const std::string& id, DevServerMap& map) {
  auto it = map.entries.find(id);
  if (it == map.entries.end()) co_return;
  std::shared_ptr<DevServerEntry> entry = std::move(it->second);
  map.entries.erase(it);
  auto guard = co_await entry->lock.lock();
  entry->stopped = true;
  core::ChildProcess child = std::move(entry->child);
  entry->child = core::ChildProcess();
  if (!child) co_return;
  // The whole tree: the package manager, the server it started, their children, also those in
  // a session of their own.
  // Waited for until each process has ended, so that what they held (the server's port above
  // all) is free once the stop has answered.
  auto killing = core::run_blocking([child] { child.kill_tree(kStopWait); });
  co_await std::move(killing);
  try {
    co_await child.wait();
  } catch (...) {
    // Its end is not published, but a failed wait is reported.
    report_error("couldn't wait for the dev server of project " + id + " to end");
  }
}

}  // namespace

Json status_to_json(const Status& s) {
  Json out = Json::object();
  out["state"] = s.state;
  out["url"] = s.url ? Json(*s.url) : Json(nullptr);
  out["command"] = s.command ? Json(*s.command) : Json(nullptr);
  out["logs"] = s.logs;
  return out;
}

void emit_dev_server_status(const std::string& id, const Status& status) {
  events::publish_project_event("devserver", id, "status", status_to_json(status));
}

void emit_dev_server_log(const std::string& id, const std::vector<std::string>& lines) {
  events::publish_project_event("devserver-log", id, "lines", Json(lines));
}

std::string strip_ansi(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != '\x1b') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && !((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z'))) ++j;
      i = j < line.size() ? j + 1 : line.size();
      continue;
    }
    ++i;  // the escape alone; what follows stays (another escape starts over)
  }
  return out;
}

namespace {

// The port a line like "listening on 29051" or "Server running on port 3000." names: a number
// after "listening on", "listening at" or "port" that ends the line (only full stops,
// exclamation marks and blanks after it) and stands after a blank or at the start, so that
// "Port 5173 is in use, trying another one" and the echoed command "> vite --port 5173" name none.
std::optional<std::uint16_t> bare_port(std::string_view line) {
  const std::string lower = text::ascii_lower(line);
  std::size_t end = lower.size();
  while (end > 0 && (lower[end - 1] == '.' || lower[end - 1] == '!' || lower[end - 1] == ' ' ||
                     lower[end - 1] == '\t')) {
    --end;
  }
  std::size_t digits = end;
  while (digits > 0 && lower[digits - 1] >= '0' && lower[digits - 1] <= '9') --digits;
  if (digits == end || end - digits > 5) return std::nullopt;
  std::size_t before = digits;
  while (before > 0 && (lower[before - 1] == ' ' || lower[before - 1] == ':')) --before;
  if (before == digits && (before == 0 || lower[before - 1] != ':')) return std::nullopt;
  const std::string_view head = std::string_view(lower).substr(0, before);
  auto ends_with_word = [&](std::string_view word) {
    if (head.size() < word.size() || head.substr(head.size() - word.size()) != word) return false;
    const std::size_t at = head.size() - word.size();
    return at == 0 || head[at - 1] == ' ' || head[at - 1] == '\t';
  };
  if (!ends_with_word("port") && !ends_with_word("listening on") && !ends_with_word("listening at")) {
    return std::nullopt;
  }
  const unsigned long port = std::stoul(std::string(lower.substr(digits, end - digits)));
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<std::string> find_dev_server_url(std::string_view raw) {
  std::string line = strip_ansi(raw);
  std::size_t at = line.find("http://localhost");
  if (at == std::string::npos) at = line.find("http://127.0.0.1");
  if (at == std::string::npos) {
    if (auto port = bare_port(line)) return local_address(*port);
    return std::nullopt;
  }
  std::string_view rest = std::string_view(line).substr(at);
  std::string url(rest.substr(0, find_space_or(rest, ',')));
  while (!url.empty() && (url.back() == '.' || url.back() == ')')) url.pop_back();
  return url;
}

// Whether a server could listen on `port` of the loopback address of `family` right now, as
// servers do (connections of an earlier one still closing don't count); an address family the
// machine lacks counts as free: nothing can listen there.
bool loopback_port_free(int family, std::uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return family == AF_INET6;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc = 0;
  if (family == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } else {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }
  if (rc == 0) rc = ::listen(fd, 1);
  const int err = errno;
  ::close(fd);
  return rc == 0 || (family == AF_INET6 && err == EADDRNOTAVAIL);
}

std::pair<std::uint16_t, std::uint16_t> ephemeral_port_range() {
  std::pair<std::uint16_t, std::uint16_t> range{32768, 60999};
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
    unsigned low = 0, high = 0;
    if (std::fscanf(f, "%u %u", &low, &high) == 2 && low >= 1 && low <= high && high <= 65535) {
      range = {static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high)};
    }
    std::fclose(f);
  }
  return range;
}

// The dev script binds the port only after it has started, so the port is chosen where nothing
// else takes ports on its own: below the range the system hands out for binds to port 0 and for
// outgoing connections. A port from that range, freed a moment before, can be taken by any other
// program on a busy machine before the script gets to it (the server then fails with
// "address in use").
std::optional<std::uint16_t> free_local_port() {
  constexpr unsigned kLowest = 20000;  // clear of the ports servers and dev tools usually claim
  const unsigned below = ephemeral_port_range().first;
  if (below > kLowest + 100) {
    static std::atomic<unsigned> next{0};
    const unsigned span = below - kLowest;
    // Different starts for different runs, and a different port for each start of one run.
    unsigned start = static_cast<unsigned>(::getpid()) * 7919u + next.fetch_add(613u);
    for (unsigned tries = 0; tries < 200; ++tries) {
      const auto port = static_cast<std::uint16_t>(kLowest + (start + tries * 97u) % span);
      if (loopback_port_free(AF_INET, port) && loopback_port_free(AF_INET6, port)) return port;
    }
  }
  // An unusual range leaves no room below it: a port the system picks.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  std::optional<std::uint16_t> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string exit_status_text(const core::ExitStatus& s) {
  if (s.signal != 0) return s.text();
  auto code = static_cast<std::uint32_t>(s.code);
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", code);
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(s.code);
}

std::string dev_server_search_path() {
  const char* path = std::getenv("PATH");
  std::string value = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  // Package managers installed per user (npm's own prefix, bun, pnpm's standalone installer).
  if (auto home = paths::home_dir()) {
    value = core::append_path_entry(value, (*home / ".local" / "bin").string());
    value = core::append_path_entry(value, (*home / ".bun" / "bin").string());
  }
  return value;
}

asio::awaitable<Status> devserver_status(const std::string& id, DevServerMap& map) {
  auto map_guard = co_await map.lock.lock();
  auto it = map.entries.find(id);
  if (it == map.entries.end()) co_return Status{};
  auto entry = it->second;
  auto guard = co_await entry->lock.lock();
  co_return entry->status;
}

asio::awaitable<void> devserver_start(const std::string& id, const fs::path& folder, DevServerMap& map) {
  // The folder is read first, on the blocking pool and without the map's lock: that lock is every
  // project's, and reading one project's odd or slow package.json must not hold up the others.
  auto why = std::make_shared<std::string>();
  auto detecting = core::run_blocking([folder, why] { return detect_dev_script(folder, why.get()); });
  std::optional<DevScript> script = co_await std::move(detecting);
  // One start or stop at a time: the old server is ended and the new entry stored under one
  // taking of the map's lock, so an entry replaced in the map has always been stopped first.
  auto map_guard = co_await map.lock.lock();
  co_await stop_locked(id, map);
  if (!script) throw Error(*why);
  auto entry = std::make_shared<DevServerEntry>();
  entry->status.state = "starting";
  entry->status.command = script->command;
  map.entries[id] = entry;
  map_guard.release();
  core::spawn_detached(core::io(), run_dev_server(id, folder, *script, entry), "the dev server " + id);
}

asio::awaitable<void> devserver_stop(const std::string& id, DevServerMap& map) {
  auto map_guard = co_await map.lock.lock();
  co_await stop_locked(id, map);
}

}  // namespace morvane::servers
