/*
 * Runs the agent program as a child process for sign-in, status, sign-out, self-update and a usage
 * probe, each command line built by claude_command. A sign-in outlives the call that starts it:
 * auth_login puts the child in the slot and leaves its output to a detached reader, which
 * publishes the progress and the result. Code entry and cancelling reach that child through the
 * slot, under its lock. The short commands are captured whole through run_blocking, while the
 * probe reads its child line by line on the calling task.
 */
#include "account/agent_cli.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "account/error_output.hpp"
#include "core/text.hpp"
#include "account/program_location.hpp"
#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace morvane::account {

namespace asio = boost::asio;

namespace {

// The timeout text in auth_status spells out this number, so the two change together.
constexpr auto kStatusLimit = std::chrono::seconds(30);

// Takes all output so far, not the latest chunk, so a link cut in two by a read is whole in the
// next event. The url stays null until a word starts with the https prefix; the first such word
// wins.
Json progress_payload(const std::string& output) {
  Json url;
  for (auto& piece : text::split_white_space(output)) {
    if (piece.rfind("https://", 0) != 0) continue;
    std::string fixed;
    // Turns each HTML-escaped ampersand back into a plain one: the five characters are skipped
    // together and one is written, other characters are copied singly.
    for (size_t i = 0; i < piece.size();) {
      if (piece.compare(i, 5, "&amp;") == 0) {
        fixed += '&';
        i += 5;
      } else {
        fixed += piece[i++];
      }
    }
    url = fixed;
    break;
  }
  Json out = Json::object();
  out["url"] = url;
  out["waitingForCode"] = output.find("Paste code") != std::string::npos;
  return out;
}

// Reads to the end of standard output, takes its own entry out of the slot, waits for the exit and
// publishes the result. The entry stays in the slot during the reading, because auth_submit_code
// needs it there.
asio::awaitable<void> sign_in_reader(std::shared_ptr<SignInSlot> slot, core::ChildProcess child,
                                     std::uint64_t id, StopAgents stop_agents) {
  // The error output is collected alongside, so neither pipe can fill up.
  auto collecting = ErrorOutput::collect(child);
  auto err_output = co_await std::move(collecting);

  std::string output;
  for (;;) {
    std::string chunk;
    try {
      chunk = co_await child.read_stdout_some(4096);
    } catch (...) {
      chunk.clear();
    }
    // An empty chunk is the end of the output. A failed read is made to look the same, so it still
    // leads to the final event.
    if (chunk.empty()) break;
    output += text::utf8_lossy(chunk);
    events::publish_event("auth-progress", progress_payload(output));
  }
  std::string err = co_await err_output.text();

  std::optional<SignInSlot::Running> mine;
  {
    // The lock covers only the taking, so a new sign-in or a cancel need not wait for the child's
    // exit. A different id, or an empty slot, means this sign-in was replaced or cancelled: `mine`
    // stays empty and the result is ok false.
    auto guard = co_await slot->mu.lock();
    if (slot->current && slot->current->id == id) {
      mine = std::move(slot->current);
      // A moved-from optional still counts as filled, so it has to be emptied by hand.
      slot->current.reset();
    }
  }
  bool ok = false;
  if (mine) {
    // A child still waiting for a code sees the end of its input and can exit; the wait below
    // could otherwise hang.
    mine->process.close_stdin();
    try {
      ok = (co_await mine->process.wait()).success();
    } catch (...) {
      ok = false;
    }
    mine.reset();
  }
  std::string message;
  if (ok) {
    // Runs before the final event, so listeners hear of the new account only once the agents have
    // been stopped.
    if (stop_agents) co_await stop_agents();
  } else {
    message = text::trim_white_space(output + "\n" + err);
  }
  Json done = Json::object();
  done["ok"] = ok;
  done["message"] = message;
  events::publish_event("auth-finished", done);
}

}  // namespace

// Sets what all the commands share; pipes, folder and the tie to the parent's life are added by
// the callers that need them.
core::ChildOptions claude_command(std::vector<std::string> args) {
  const auto& lookup = account::resolve_agent_executable();
  core::ChildOptions opt;
  opt.argv.push_back(lookup.program.string());
  for (auto& a : args) opt.argv.push_back(std::move(a));
  opt.env_set = {{"PATH", lookup.child_path}};
  opt.kill_on_drop = true;
  return opt;
}

asio::awaitable<void> auth_login(std::shared_ptr<SignInSlot> slot, bool console,
                                 StopAgents stop_agents) {
  // Held until the new child is in the slot, so two calls at once cannot leave two sign-ins
  // running: the later one replaces the earlier.
  auto guard = co_await slot->mu.lock();
  if (slot->current) {
    slot->current->process.kill();
    slot->current.reset();  // its reader ends by itself and reports ok false
  }
  auto opt = claude_command({"auth", "login", console ? "--console" : "--claudeai"});
  opt.stdin_mode = opt.stdout_mode = opt.stderr_mode = core::Stdio::pipe;
  opt.die_with_parent = true;
  core::ChildProcess child;
  try {
    child = core::ChildProcess::spawn(opt);
  } catch (const std::exception& e) {
    throw Error("could not start the Claude CLI", {error_text(e)});
  }
  // Ids only grow. If sign-in 1 is replaced by 2, the reader of 1 finds id 2 in the slot and
  // leaves that entry alone.
  std::uint64_t id = ++slot->next_id;
  slot->current = SignInSlot::Running{child, id};
  auto executor = co_await asio::this_coro::executor;
  // Returns once the child has started; the outcome arrives later as an event.
  core::spawn_detached(executor, sign_in_reader(slot, child, id, std::move(stop_agents)),
                       "the sign-in reader");
}

asio::awaitable<void> auth_submit_code(std::shared_ptr<SignInSlot> slot, std::string code) {
  auto guard = co_await slot->mu.lock();
  if (!slot->current) throw Error("no sign-in in progress");
  core::ChildProcess process = slot->current->process;
  co_await process.write_stdin(text::trim_white_space(code) + "\n");
}

// Publishes nothing itself: the kill ends the child's output, and the reader then reports ok false
// because the slot is empty.
asio::awaitable<void> auth_cancel(std::shared_ptr<SignInSlot> slot) {
  auto guard = co_await slot->mu.lock();
  if (slot->current) {
    slot->current->process.kill();
    slot->current.reset();
  }
}

// A run that fails or times out answers loggedIn false with an error text; output that is no JSON
// answers loggedIn false without one.
asio::awaitable<Json> auth_status() {
  auto opt = claude_command({"auth", "status", "--json"});
  auto run = [opt] { return core::run_capture(opt, std::nullopt, kStatusLimit); };
  core::CaptureResult r;
  std::string failure;
  try {
    r = co_await core::run_blocking(std::move(run));
    if (r.timed_out) failure = "it did not answer within 30 s";
  } catch (const std::exception& e) {
    failure = error_text(e);
  }
  if (!failure.empty()) {
    Json out = Json::object();
    out["loggedIn"] = false;
    out["error"] = "Could not run the Claude CLI: " + failure;
    co_return out;
  }
  if (auto v = json::parse(r.out)) co_return *v;
  Json out = Json::object();
  out["loggedIn"] = false;
  co_return out;
}

// If stopping the agents throws, the sign-out is not run.
asio::awaitable<void> auth_logout(StopAgents stop_agents) {
  if (stop_agents) co_await stop_agents();
  auto opt = claude_command({"auth", "logout"});
  auto run = [opt] { return core::run_capture(opt); };
  co_await core::run_blocking(std::move(run));
}

asio::awaitable<std::string> claude_update() {
  auto opt = claude_command({"update"});
  auto run = [opt] { return core::run_capture(opt); };
  core::CaptureResult r;
  try {
    // No time limit is passed, unlike in auth_status.
    r = co_await core::run_blocking(std::move(run));
  } catch (const std::exception& e) {
    throw Error("couldn't run claude", {error_text(e)});
  }
  co_return text::trim_white_space(text::utf8_lossy(r.out));
}

// Throws if the folder or the child cannot be made; reaching the limit is a normal end. Events are
// published as they are read, so a killed run keeps its earlier ones.
asio::awaitable<void> run_usage_probe(std::filesystem::path data_dir, ObserveStreamEvent observe,
                                      std::chrono::seconds limit) {
  auto folder = data_dir / "probe";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error(os_error_text(ec));
  auto opt = claude_command({"-p", "Reply with only: ok", "--model", "haiku", "--output-format",
                             "stream-json", "--verbose", "--max-turns", "1",
                             "--no-session-persistence", "--tools", "", "--strict-mcp-config",
                             "--mcp-config", R"({"mcpServers":{}})", "--disable-slash-commands",
                             "--setting-sources", "", "--system-prompt", "Reply briefly."});
  opt.cwd = folder;
  opt.stdout_mode = core::Stdio::pipe;
  opt.die_with_parent = true;
  // The only lasting handle: when this task is dropped, the child goes with it.
  std::shared_ptr<core::ChildProcess> child;
  try {
    child = std::make_shared<core::ChildProcess>(core::ChildProcess::spawn(opt));
  } catch (const std::exception& e) {
    throw Error("couldn't start claude", {error_text(e)});
  }
  // The time limit: the run is ended, and whatever it reported stays.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
  // A shared pointer in the handler would be a second owner and could keep the child alive after
  // the task is dropped.
  std::weak_ptr<core::ChildProcess> weak = child;
  timer->async_wait([weak](const boost::system::error_code& e) {
    // Set when the timer was cancelled, so there is nothing left to kill.
    if (e) return;
    if (auto c = weak.lock()) c->kill();
  });
  bool reading = true;
  for (;;) {
    std::optional<std::string> line;
    try {
      line = co_await child->read_stdout_line();
    } catch (...) {
      line.reset();
    }
    if (!line) break;
    if (!reading) continue;  // after a read error the rest is only drained
    // Ends the parsing for good, but reading goes on so that the child cannot stall on a full
    // pipe.
    if (!text::is_valid_utf8(*line)) {
      reading = false;
      continue;
    }
    auto value = json::parse(*line);
    if (!value || !value->is_object()) continue;
    auto type = json::text_member(*value, "type");
    if (type != "rate_limit_event") continue;
    if (observe) {
      if (auto ev = observe(*value)) events::publish_event(ev->first, ev->second);
    }
  }
  try {
    co_await child->wait();
  } catch (...) {
    report_error("couldn't wait for the usage probe to end");
  }
  // Comes after the wait, so the limit also covers a child that has closed its output but not yet
  // exited.
  timer->cancel();
  // A cancelled probe ends here like any other (the cancellation ended its reads); the task that
  // runs it is told not to throw that cancellation again at its end.
  co_await asio::this_coro::throw_if_cancelled(false);
}

}  // namespace morvane::account
