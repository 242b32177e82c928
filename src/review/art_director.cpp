/*
 * Runs one design review of a project's pages through the Claude CLI and turns its answer into a
 * Critique. art_director_review packs the brief, the direction and the screenshots into a single
 * JSON line, run_reviewer feeds that line to a child process and collects its output under a time
 * limit, and first_result_event picks out the event that carries the answer, the cost and the
 * token usage. The cost is booked first, then parse_critique reads the answer. The parsing helpers
 * report unusable input as nothing or zero, and the coroutine turns a missing result or critique
 * into an error.
 */
#include "review/art_director.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <memory>

#include "account/program_location.hpp"
#include "account/stores.hpp"
#include "agent/accounting.hpp"
#include "core/runtime.hpp"
#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::review {

namespace asio = boost::asio;

namespace {

// A JSON integer that is not negative; nothing for fractions, exponents and everything else.
std::optional<std::uint64_t> whole_count(const Json& v) {
  // Unsigned values are taken first: a count above the signed 64-bit range would come out negative
  // in the test below and be refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The first result event of the reviewer's output, or nothing.
std::optional<Json> first_result_event(const std::string& output) {
  // Invalid UTF-8 is replaced before splitting, so that a stray byte doesn't make an otherwise
  // good line unparsable. Lines that aren't JSON objects are passed over.
  for (const std::string& line : text::split_lines(text::utf8_lossy(output))) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) continue;
    auto type = v->find("type");
    if (type != v->end() && type->is_string() && type->get_ref<const std::string&>() == "result") {
      return v;
    }
  }
  return std::nullopt;
}

struct ReviewerRun {
  std::string output;
  bool timed_out = false;
};

// Starts the reviewer, writes the message and collects its output until it ends or the limit
// strikes. The process is killed on every way out that leaves it running.
asio::awaitable<ReviewerRun> run_reviewer(core::ChildOptions opt, std::string line,
                                          std::chrono::milliseconds limit,
                                          std::shared_ptr<agent::AgentTable> agents) {
  core::ChildProcess child;
  try {
    child = core::ChildProcess::spawn(opt);
  } catch (const std::exception& e) {
    throw Error("couldn't start the Claude CLI", {error_text(e)});
  }
  // Listed with the agents, so that the end of the program ends it with them.
  struct Listing {
    std::shared_ptr<agent::AgentTable> agents;
    pid_t pid;
    ~Listing() {
      if (agents) agents->note_ended(pid);
    }
  } listing{agents, child.pid()};
  if (agents) agents->note_started(child.pid());
  // Declared after the listing, so it is destroyed first: a process still running is killed before
  // its pid leaves the agents' table.
  struct KillOnExit {
    core::ChildProcess& child;
    ~KillOnExit() {
      if (!child.try_wait()) child.kill();
    }
  } kill_on_exit{child};

  auto write = child.write_stdin(std::move(line));
  co_await std::move(write);
  // End of input tells the reviewer that no further message follows; without it, it could go on
  // waiting for one.
  child.close_stdin();

  // The limit kills the process group, which closes its output, so the read below ends.
  auto timed_out = std::make_shared<bool>(false);
  // Timer and flag are shared because the watch is a detached task that may outlive this
  // coroutine's frame.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
  auto watch = [](std::shared_ptr<asio::steady_timer> timer, core::ChildProcess child,
                  std::shared_ptr<bool> timed_out) -> asio::awaitable<void> {
    boost::system::error_code ec;
    // A cancelled wait arrives as an error code here instead of an exception, so an ordinary
    // finish ends the watch quietly.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // cancelled: the reviewer ended in time
    *timed_out = true;
    child.kill();
  };
  core::spawn_detached(timer->get_executor(), watch(timer, child, timed_out),
                       "the art director's time limit");

  ReviewerRun run;
  try {
    auto read = child.read_stdout_all();
    run.output = co_await std::move(read);
    auto wait = child.wait();
    co_await std::move(wait);
  } catch (...) {
    // Without this the watch would sleep on to the limit and then kill through its own copy of the
    // child.
    timer->cancel();
    throw;
  }
  timer->cancel();
  // The watch sets the flag before it kills, so a read that ended because of the limit finds it
  // already set.
  run.timed_out = *timed_out;
  co_return run;
}

}  // namespace

// Takes the text from the first "{" to the last "}", so prose or a code fence around the object is
// ignored. A brace in the prose itself widens the cut and usually makes the parse fail, which
// gives nothing. Inside a valid object, a missing or mistyped member just leaves its field at the
// default.
std::optional<Critique> parse_critique(std::string_view answer) {
  auto open = answer.find('{');
  auto close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  auto v = json::parse(answer.substr(open, close - open + 1));
  if (!v || !v->is_object()) return std::nullopt;
  Critique c;
  if (auto it = v->find("score"); it != v->end()) {
    // A score of 14 is stored as 10; 8.5 or -1 is no whole count and leaves the default.
    if (auto n = whole_count(*it)) c.score = std::min<std::uint64_t>(*n, 10);
  }
  if (auto it = v->find("verdict"); it != v->end() && it->is_string()) {
    // Needs the score read above, so the order of the two blocks matters. The word "ship" with a
    // score of 7 is still no approval; with 8 it is.
    c.ship = it->get_ref<const std::string&>() == "ship" && c.score > 7;
  }
  if (auto idea = json::text_member(*v, "idea")) c.idea = *idea;
  if (auto it = v->find("notes"); it != v->end() && it->is_array()) {
    for (const auto& note : *it) {
      // Entries that aren't strings don't use up one of the five places: ["a", 3, "b"] gives two
      // notes.
      if (!note.is_string()) continue;
      c.notes.push_back(note.get<std::string>());
      if (c.notes.size() == 5) break;
    }
  }
  return c;
}

// The stream-json formats tie these arguments to the rest: review_request_line writes one message
// per line and first_result_event reads one event per line, so changing a format means changing
// its partner. The strict MCP option with an empty server list keeps the user's own MCP servers
// out of the review.
std::vector<std::string> reviewer_arguments(const std::optional<std::string>& model) {
  std::vector<std::string> args = {"-p",
                                   "--input-format",
                                   "stream-json",
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--tools",
                                   "",
                                   "--system-prompt",
                                   std::string(kArtDirectorSystemPrompt),
                                   "--strict-mcp-config",
                                   "--mcp-config",
                                   R"({"mcpServers":{}})",
                                   "--disable-slash-commands",
                                   "--setting-sources",
                                   "",
                                   "--no-session-persistence"};
  if (model) {
    args.push_back("--model");
    args.push_back(*model);
  }
  return args;
}

std::string review_request_text(std::string_view brief, std::string_view direction) {
  std::string out = "# Brief\n\n";
  out += brief;
  out += "\n\n# Direction given to the designer\n";
  out += direction;
  // The width is stated, not measured, so the caller has to supply full-page captures taken at
  // 1440px.
  out += "\n\n# Pages\n\nScreenshots follow, full page at 1440px wide.";
  return out;
}

std::string review_request_line(std::string_view request_text,
                                const std::vector<Screenshot>& screenshots) {
  Json content = Json::array();
  Json text = Json::object();
  text["type"] = "text";
  text["text"] = request_text;
  content.push_back(std::move(text));
  // Each picture follows a text block naming its page, which lets the notes refer to pages by
  // name. Two screenshots give five blocks: the request, then label and image twice.
  for (const auto& [page, jpeg] : screenshots) {
    Json label = Json::object();
    label["type"] = "text";
    label["text"] = "Page: " + page;
    content.push_back(std::move(label));
    Json source = Json::object();
    source["type"] = "base64";
    // Fixed, so the screenshot bytes must be JPEG.
    source["media_type"] = "image/jpeg";
    source["data"] = text::base64_encode(jpeg);
    Json image = Json::object();
    image["type"] = "image";
    image["source"] = std::move(source);
    content.push_back(std::move(image));
  }
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Json line = Json::object();
  line["type"] = "user";
  line["message"] = std::move(message);
  // dump() escapes line breaks inside strings, so the one added here is the only one and the
  // message stays a single input line.
  return line.dump() + "\n";
}

// Adds cached and fresh input to the output: 1200 input, 30000 cache read, 0 cache creation and
// 800 output give 32000. A missing or non-whole count adds nothing.
std::uint64_t result_tokens(const Json& result_event) {
  std::uint64_t tokens = 0;
  auto usage = result_event.find("usage");
  if (usage == result_event.end() || !usage->is_object()) return 0;
  for (const char* key : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens",
                          "output_tokens"}) {
    auto it = usage->find(key);
    if (it == usage->end()) continue;
    if (auto n = whole_count(*it)) tokens += *n;
  }
  return tokens;
}

// Unlike the token counts, fractions are accepted here; a missing or non-numeric cost counts as 0.
double result_cost(const Json& result_event) {
  auto it = result_event.find("total_cost_usd");
  if (it == result_event.end() || !it->is_number()) return 0;
  return it->get<double>();
}

asio::awaitable<Critique> art_director_review(agent::AgentServices services,
                                              projects::Project project,
                                              std::vector<Screenshot> screenshots,
                                              std::chrono::milliseconds time_limit,
                                              agent::TurnTicket ticket) {
  std::string request = review_request_text(review_brief(services, project.id),
                                            review_direction(services, project));
  std::string line = review_request_line(request, screenshots);

  std::optional<std::string> model = project.model;
  // The project's own model wins, then the stored default; with neither, no --model is passed and
  // the CLI chooses.
  if (!model && services.stores) model = account::setting(*services.stores, "defaultModel");

  const account::AgentLookup& lookup = account::resolve_agent_executable();
  core::ChildOptions opt;
  opt.argv = {lookup.program.native()};
  for (auto& a : reviewer_arguments(model)) opt.argv.push_back(std::move(a));
  opt.cwd = project.path;
  opt.env_set = {{"PATH", lookup.child_path}};
  opt.stdin_mode = core::Stdio::pipe;
  opt.stdout_mode = core::Stdio::pipe;
  // Error output is discarded, so a CLI that fails with a message there shows up below merely as a
  // missing result.
  opt.stderr_mode = core::Stdio::null;
  opt.die_with_parent = true;
  opt.kill_on_drop = true;

  auto op = run_reviewer(std::move(opt), std::move(line), time_limit, services.agents);
  ReviewerRun run = co_await std::move(op);
  // Checked before the output is read, since a killed run may leave it cut short.
  if (run.timed_out) throw Error("the review took too long");

  auto result = first_result_event(run.output);
  if (!result) throw Error("the review returned nothing");
  // Paid for even when the answer turns out unusable.
  if (auto hold = ticket.hold_write(); hold && services.projects) {
    agent::add_project_cost(services.projects->chats_folder, project.id, result_cost(*result),
                            result_tokens(*result));
  }
  std::string answer = json::text_member(*result, "result").value_or("");
  auto critique = parse_critique(answer);
  if (!critique) throw Error("the review wasn't in the expected form");
  co_return *critique;
}

}  // namespace morvane::review
