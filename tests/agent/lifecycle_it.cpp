// Requests that arrive while a project's agent starts, through the real dispatcher, with the
// scripted fake agent program: a stop, a new chat, a sign-out, a removal, a changed setting and a
// second message, each at several moments of a start (inside its file work, held there by the
// table's start hook; while the agent program itself is still starting, held by the fake's gate;
// inside the turn). The end state is read from the fake's own log and the process table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <set>

#include "account/credentials.hpp"
#include "account/stores.hpp"
#include "agent/after_turn.hpp"
#include "agent/agent_table.hpp"
#include "agent/new_chat.hpp"
#include "app_state/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/endpoints.hpp"
#include "core/event_bus.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/registry.hpp"
#include "share/sync.hpp"
#include "agent_run.hpp"
#include "support/git_host.hpp"
#include "support/keyring_lock.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr auto kLifecycleLimit = std::chrono::milliseconds(60s);

// The projects for which the after-turn hooks ran (a hook of this test process, registered once).
std::mutex hooked_mu;
std::set<std::string> hooked;
bool after_turn_work_ran(const std::string& id) {
  std::lock_guard lock(hooked_mu);
  return hooked.contains(id);
}

// The program's shared-sync hook for the test that shares its project (hooks are registered once
// per process, before the first agent starts; this one forwards to the test's own).
std::mutex sync_hook_mu;
agent::AfterTurnHook sync_hook;

// The home of the whole test process, with the fake agent program at ~/.local/bin/claude: the
// agent program is looked up once per process.
const fs::path& lifecycle_home() {
  static const fs::path home = [] {
    fs::path h = test::lasting_temp_dir("morvane-lifecycle-home-").path();
    fs::create_directories(h / ".local/bin");
    fs::copy_file(fs::path(MORVANE_SOURCE_DIR) / "tests/fakes/fake_claude.sh", h / ".local/bin/claude");
    fs::permissions(h / ".local/bin/claude", fs::perms::owner_all);
    ::setenv("HOME", h.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    std::signal(SIGPIPE, SIG_IGN);  // as the program's main() does: a closed pipe is an error
    agent::register_after_turn_hook("lifecycle test", [](const agent::AfterTurn& turn) {
      std::lock_guard lock(hooked_mu);
      hooked.insert(turn.project.id);
    });
    agent::register_after_turn_hook("shared sync", [](const agent::AfterTurn& turn) {
      agent::AfterTurnHook hook;
      {
        std::lock_guard lock(sync_hook_mu);
        hook = sync_hook;
      }
      if (hook) hook(turn);
    });
    core::start_runtime(4);
    return h;
  }();
  return home;
}

// Holds the starts that reach the table's start hook while it is closed.
class StartGate {
 public:
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  // Lets the start held now go on; the next one is held again.
  void let_one_through() {
    {
      std::lock_guard lock(mu_);
      ++passes_;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !closed_ || passes_ > 0; });
    if (closed_) --passes_;
  }
  bool wait_arrived(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLifecycleLimit, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int arrived_ = 0;
  int passes_ = 0;
};

// A loopback TCP relay to `to` that holds every connection until it is opened: a sync's fetch
// waits in it, so a removal can come while the pull is under way.
class GatedRelay {
 public:
  explicit GatedRelay(std::uint16_t to) : to_(to) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "the relay couldn't listen";
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // shut down
        std::lock_guard lock(mu_);
        ++connections_;
        cv_.notify_all();
        pumps_.emplace_back([this, c] { relay(c); });
      }
    });
  }
  ~GatedRelay() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (auto& t : pumps_) t.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until a connection is held.
  bool wait_connected() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLifecycleLimit, [&] { return connections_ > 0; });
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  void relay(int client) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return open_ || stop_; });
      if (!open_) {
        ::close(client);
        return;
      }
    }
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to_);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char buf[65536];
      for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0) break;
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          ended = n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) != n;
        }
        std::lock_guard lock(mu_);
        if (ended || stop_) break;
      }
    }
    ::close(up);
    ::close(client);
  }

  std::uint16_t to_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, stop_ = false;
  int connections_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

// One run of the fake agent program as its log tells it: its pid, its command line as logged
// (each argument in brackets) and the message lines it read.
struct AgentRunLog {
  pid_t pid = 0;
  std::string command_line;
  std::vector<std::string> inputs;
};

enum class Moment { before, file_work, agent_start, turn, commit, sync };
enum class Request {
  interrupt, new_chat, sign_out, remove, set_model, set_allowed_tools, second_message, stop_then_message,
  model_then_sign_out,
  message_to_a_closed_agent,  // the agent stopped reading: the message goes to a fresh one
  folder_deleted              // the project's folder is deleted (no request at all at the start)
};

struct LifecycleCase {
  const char* name;
  Request request;
  Moment moment;
};

class RequestDuringStart : public ::testing::TestWithParam<LifecycleCase> {
 protected:
  void SetUp() override {
    const fs::path& home = lifecycle_home();
    (void)home;
    const Moment moment = GetParam().moment;
    log_ = dir_.path() / "fake-claude.log";
    ::setenv("FAKE_CLAUDE_LOG", log_.c_str(), 1);
    const bool deaf = GetParam().request == Request::message_to_a_closed_agent;
    ::setenv("FAKE_CLAUDE_AGENT", deaf ? "deaf" : moment == Moment::turn ? "hang" : "plain", 1);
    ::setenv("FAKE_CLAUDE_WRITE", "turn.txt", 1);
    // Written by a turn that carries on once the command it waited for was killed.
    ::setenv("FAKE_CLAUDE_AFTER", "after-stop.txt", 1);
    if (deaf) {
      ::setenv("FAKE_CLAUDE_ONCE", (dir_.path() / "deaf-once").c_str(), 1);
    } else {
      ::unsetenv("FAKE_CLAUDE_ONCE");
    }
    if (moment == Moment::agent_start) {
      gate_fifo_ = dir_.path() / "gate";
      ASSERT_EQ(::mkfifo(gate_fifo_.c_str(), 0600), 0);
      ::setenv("FAKE_CLAUDE_GATE", gate_fifo_.c_str(), 1);
    } else {
      ::unsetenv("FAKE_CLAUDE_GATE");
    }
    events_ = events::subscribe_events();
    state_.data_dir = dir_.path() / "data";
    state_.projects = projects::open_project_store(state_.data_dir);
    state_.projects->projects_folder = dir_.path() / "Morvane";
    state_.stores = account::load_account_stores(state_.data_dir);
    state_.agents = std::make_shared<agent::AgentTable>();
    state_.agents->start_hook = [gate = gate_](const std::string&) { gate->pass(); };
    state_.agents->commit_hook = [gate = commit_gate_](const std::string&) { gate->pass(); };
    // Once an agent's whole group has ended, its output reader has handled all it read.
    state_.agents->after_group_end = [ended = groups_ended_] { ended->fetch_add(1); };
    Json made = call("create_project", {{"name", "Poster"}});
    id_ = made["id"].get<std::string>();
    folder_ = made["path"].get<std::string>();
  }

  void TearDown() override {
    gate_->open();
    commit_gate_->open();
    core::block_on(agent::stop_all_agents(app_state::agent_services(state_)));
    for (const auto& run : runs()) {
      EXPECT_TRUE(test::until([&] { return !test::process_runs(run.pid); }, kLifecycleLimit));
    }
    state_.agents->start_hook = nullptr;
    state_.agents->commit_hook = nullptr;
    {
      std::lock_guard lock(sync_hook_mu);
      sync_hook = nullptr;
    }
    if (relay_) {
      relay_->open();
      core::block_on(account::delete_secret("github"));
    }
    relay_.reset();
    git_host_.reset();
  }

  // Shares the project with a team whose repository, on the loopback git host, holds a teammate's
  // page the project lacks, reached through a relay that holds the pull until it is opened; the
  // program's shared-sync hook runs after each turn.
  void share_through_relay() {
    test::hold_keyring_lock();
    const std::string token = "lifecycle-share-token";
    const fs::path root = dir_.path() / "host";
    const fs::path bare = root / "team" / "poster.git";
    fs::create_directories(bare);
    test::git(bare, {"init", "--bare", "-q", "-b", "main"});
    test::git(folder_, {"push", "-q", bare.string(), "HEAD:refs/heads/main"});
    const fs::path mate = dir_.path() / "mate";
    test::git(dir_.path(), {"clone", "-q", bare.string(), mate.string()});
    files::write_file_atomic(mate / "team.html", "<h1>From a teammate</h1>");
    test::git(mate, {"add", "team.html"});
    test::git(mate, {"-c", "user.name=Mate", "-c", "user.email=mate@localhost", "commit", "-q", "-m", "Team page"});
    test::git(mate, {"push", "-q", "origin", "HEAD:main"});
    git_host_ = std::make_unique<test::LoopbackGitHost>(root, token, dir_.path() / "host.log");
    const std::string origin = git_host_->origin();
    relay_ = std::make_unique<GatedRelay>(static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
    const fs::path endpoints_file = dir_.path() / "endpoints.json";
    files::write_file_atomic(endpoints_file,
                             Json{{"endpoints", {{"github_web", relay_->origin()}}}, {"loopbackOnly", true}}.dump());
    ::setenv("MORVANE_ENDPOINTS", endpoints_file.c_str(), 1);
    endpoints::reload();
    core::block_on(account::set_secret("github", token));
    projects::set_project_shared(*state_.projects, id_, "team/poster");
    std::lock_guard lock(sync_hook_mu);
    sync_hook = share::sync_after_turn(app_state::agent_services(state_));
  }

  Json call(const std::string& cmd, Json args) {
    return core::block_on(commands::dispatch(state_, cmd, std::move(args)));
  }
  std::future<Json> call_async(std::string cmd, Json args) {
    return std::async(std::launch::async, [this, cmd = std::move(cmd), args = std::move(args)] {
      return call(cmd, args);
    });
  }

  // The runs of the agent (not the other commands of the program, such as a sign-out's).
  std::vector<AgentRunLog> runs() {
    std::vector<AgentRunLog> out;
    std::istringstream in(files::read_file(log_).value_or(""));
    static const std::regex input_line(R"(^(\d+) input (.*)$)");
    static const std::regex start_line(R"(^(\d+) /\S* \[)");
    std::string line;
    std::smatch m;
    bool in_start = false;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, input_line)) {
        const pid_t pid = std::stoi(m[1]);
        for (auto& run : out) {
          if (run.pid == pid) run.inputs.push_back(m[2]);
        }
        in_start = false;
      } else if (std::regex_search(line, m, start_line)) {
        out.push_back({std::stoi(m[1]), line, {}});
        in_start = true;
      } else if (in_start) {
        out.back().command_line += "\n" + line;  // an argument that spans lines (the prompt)
      }
    }
    std::erase_if(out, [](const AgentRunLog& r) {
      return r.command_line.find("[--input-format]") == std::string::npos;
    });
    return out;
  }

  bool read_message(const AgentRunLog& run, const std::string& text) {
    return std::any_of(run.inputs.begin(), run.inputs.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // No agent process is left: none of the logged runs, and in the process table no child of
  // this process that runs the agent program with a message stream (one that has not yet written
  // its log line counts too).
  bool all_runs_ended() {
    auto all = runs();
    if (std::any_of(all.begin(), all.end(), [](const AgentRunLog& r) { return test::process_runs(r.pid); })) {
      return false;
    }
    const std::string program = (lifecycle_home() / ".local/bin/claude").string();
    for (const auto& p : test::all_processes()) {
      if (p.ppid != ::getpid() || p.state == 'Z') continue;
      auto args = test::process_args(p.pid);
      const bool agent = std::find(args.begin(), args.end(), program) != args.end() &&
                         std::find(args.begin(), args.end(), "--input-format") != args.end();
      if (agent) return false;
    }
    return true;
  }

  // Lets a run waiting at the fake's gate go on (there is a reader once it waits there).
  bool open_agent_gate() {
    return test::until([&] {
      int fd = ::open(gate_fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      bool ok = ::write(fd, "go\n", 3) == 3;
      ::close(fd);
      return ok;
    }, kLifecycleLimit);
  }

  // Every entry of the project folder with its size and change time.
  std::map<std::string, std::string> folder_state() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(folder_, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      out[it->path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                                 std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
  }

  // The project's events published so far, in order, taken from the channel.
  const std::vector<Json>& events_seen() {
    while (auto item = events_->try_next()) {
      if (item->kind != events::EventReceiver::Item::Kind::message) continue;
      auto v = json::parse(item->text);
      if (v && v->is_object() && (*v)["payload"].is_object() && (*v)["payload"].value("projectId", "") == id_) {
        seen_.push_back(std::move(*v));
      }
    }
    return seen_;
  }
  // The project's `claude-exit` events since the last look.
  std::size_t exits_published() {
    const auto& seen = events_seen();
    std::size_t n = 0;
    for (; exits_counted_ < seen.size(); ++exits_counted_) n += seen[exits_counted_]["name"] == "claude-exit";
    return n;
  }
  bool published(const std::string& name) {
    const auto& seen = events_seen();
    return std::any_of(seen.begin(), seen.end(), [&](const Json& e) { return e["name"] == name; });
  }

  std::string chat_log() {
    return files::read_file(state_.projects->chats_folder / (id_ + ".jsonl")).value_or("");
  }

  bool listed() {
    for (const auto& p : call("list_projects", Json::object())) {
      if (p.value("id", "") == id_) return true;
    }
    return false;
  }

  files::TempDir dir_{"morvane-lifecycle-"};
  fs::path log_, gate_fifo_;
  std::unique_ptr<test::LoopbackGitHost> git_host_;
  std::unique_ptr<GatedRelay> relay_;
  std::shared_ptr<StartGate> gate_ = std::make_shared<StartGate>();
  std::shared_ptr<StartGate> commit_gate_ = std::make_shared<StartGate>();
  std::shared_ptr<std::atomic<int>> groups_ended_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<events::EventReceiver> events_;
  std::vector<Json> seen_;
  std::size_t exits_counted_ = 0;
  app_state::AppState state_;
  std::string id_;
  fs::path folder_;
};

bool is_stop(Request r) {
  return r == Request::interrupt || r == Request::new_chat || r == Request::sign_out ||
         r == Request::model_then_sign_out;
}

TEST_P(RequestDuringStart, EndsInTheStateTheRequestAskedFor) {
  const LifecycleCase& c = GetParam();
  const Json first = {{"id", id_}, {"text", "first message"}};

  // A summary of the previous chat waits for the first message to a new agent: a stopped message
  // must leave it for the next one.
  const bool with_summary = c.request == Request::interrupt && c.moment == Moment::file_work;
  const fs::path summary = *agent::chat_summary_path(*state_.projects, id_);
  if (with_summary) files::write_file_atomic(summary, "The poster is blue.");

  // The project's folder was deleted before the message: said in the system's words, and no
  // agent is started in it.
  const std::string folder_gone = "the folder of \"Poster\" is missing: " + folder_.string();
  auto answer_of = [](auto&& call_it) -> std::string {
    try {
      call_it();
      return "null";
    } catch (const std::exception& e) {
      return error_text(e);
    }
  };
  if (c.moment == Moment::before) {
    fs::remove_all(folder_);
    EXPECT_EQ(answer_of([&] { call("send_message", first); }), folder_gone);
    EXPECT_EQ(runs().size(), 0u);
    EXPECT_EQ(call("is_busy", {{"id", id_}}), false);
    return;
  }

  // Bring the start to the moment, then make the request.
  std::future<Json> sent;
  if (c.moment == Moment::file_work) {
    gate_->close();
    sent = call_async("send_message", first);
    ASSERT_TRUE(gate_->wait_arrived(1)) << "the start never reached its hook";
  } else if (c.moment == Moment::sync) {
    ASSERT_NO_FATAL_FAILURE(share_through_relay());
    EXPECT_TRUE(call("send_message", first).is_null());
    ASSERT_TRUE(relay_->wait_connected()) << "the turn's sync never reached the team's repository";
  } else if (c.moment == Moment::commit) {
    commit_gate_->close();
    EXPECT_TRUE(call("send_message", first).is_null());
    ASSERT_TRUE(commit_gate_->wait_arrived(1)) << "the turn never reached its commit";
  } else {
    EXPECT_TRUE(call("send_message", first).is_null());
    ASSERT_TRUE(test::until([&] {
      auto r = runs();
      return r.size() == 1 && (c.moment == Moment::agent_start || read_message(r[0], "first message"));
    }, kLifecycleLimit)) << "the agent did not get as far as the moment";
  }

  std::future<Json> removed, second;
  std::map<std::string, std::string> folder_at_answer;
  switch (c.request) {
    case Request::folder_deleted:
      // The folder goes while the start is prepared: the start fails with that cause, not with
      // the agent program's.
      fs::remove_all(folder_);
      gate_->open();
      EXPECT_EQ(answer_of([&] { sent.get(); }), folder_gone);
      EXPECT_EQ(runs().size(), 0u);
      EXPECT_EQ(core::block_on(agent::agent_phase(app_state::agent_services(state_), id_)), agent::AgentPhase::idle);
      return;
    case Request::message_to_a_closed_agent: {
      // The agent stopped reading after its turn; the next message meets a closed pipe and goes
      // to a fresh agent. The dropped one then speaks once more: its words are no one's.
      auto results = [&] {
        const std::string log = chat_log();
        std::size_t n = 0;
        for (auto at = log.find("\"type\":\"result\""); at != std::string::npos; at = log.find("\"type\":\"result\"", at + 1)) ++n;
        return n;
      };
      const pid_t deaf = runs().at(0).pid;
      ASSERT_TRUE(test::until([&] {
        return files::read_file(log_).value_or("").find(std::to_string(deaf) + " closed\n") != std::string::npos;
      }, kLifecycleLimit));
      ASSERT_TRUE(test::until([&] { return results() == 1; }, kLifecycleLimit)) << "the first turn never ended";
      EXPECT_TRUE(call("send_message", {{"id", id_}, {"text", "second message"}}).is_null());
      ASSERT_TRUE(test::until([&] {
        auto r = runs();
        return r.size() == 2 && read_message(r[1], "second message");
      }, kLifecycleLimit));
      ASSERT_TRUE(test::until([&] { return !test::process_runs(deaf); }, kLifecycleLimit));
      ASSERT_TRUE(test::until([&] { return groups_ended_->load() >= 1; }, kLifecycleLimit))
          << "the dropped agent's output never ended";
      // Each message has one answer in the chat: the first agent's turn and the fresh agent's.
      ASSERT_TRUE(test::until([&] { return results() >= 2; }, kLifecycleLimit));
      EXPECT_EQ(results(), 2u);
      EXPECT_EQ(chat_log().find("late words"), std::string::npos) << "the dropped agent's words reached the chat";
      for (const Json& e : events_seen()) {
        EXPECT_EQ(e.dump().find("late words"), std::string::npos) << "published: " << e.dump();
      }
      return;
    }
    case Request::interrupt: EXPECT_TRUE(call("interrupt", {{"id", id_}}).is_null()); break;
    case Request::stop_then_message: {
      // The stopped agent's own end comes later; by then a new agent is in the next turn, which
      // that end must not touch. The interface hears of the stop at once, and only once.
      const pid_t old_agent = runs().at(0).pid;
      EXPECT_TRUE(call("interrupt", {{"id", id_}}).is_null());
      EXPECT_EQ(exits_published(), 1u) << "the stop was not announced when it took the agent away";
      EXPECT_TRUE(call("send_message", {{"id", id_}, {"text", "next message"}}).is_null());
      ASSERT_TRUE(test::until([&] { return !test::process_runs(old_agent); }, kLifecycleLimit));
      ASSERT_TRUE(test::until([&] {
        auto r = runs();
        return r.size() == 2 && read_message(r[1], "next message");
      }, kLifecycleLimit));
      // The old agent's output has ended once its process is gone and reaped; what its end
      // published would be in the channel by the time the next turn runs.
      ASSERT_TRUE(test::until([&] { return core::block_on(agent::agent_is_busy(app_state::agent_services(state_), id_)); },
                              kLifecycleLimit));
      EXPECT_EQ(exits_published(), 0u) << "the stopped agent's end was announced while the next turn ran";
      EXPECT_EQ(call("is_busy", {{"id", id_}}), true);
      return;
    }
    case Request::new_chat: EXPECT_EQ(call("new_chat", {{"id", id_}}), ""); break;
    case Request::sign_out: EXPECT_TRUE(call("auth_logout", Json::object()).is_null()); break;
    case Request::model_then_sign_out:
      // The changed model makes the start again; the sign-out comes inside that second start.
      EXPECT_TRUE(call("set_model", {{"id", id_}, {"model", "model-b"}}).is_null());
      gate_->let_one_through();
      ASSERT_TRUE(gate_->wait_arrived(2)) << "the start was not made again for the new model";
      EXPECT_TRUE(call("auth_logout", Json::object()).is_null());
      break;
    case Request::remove:
      // The folder is read the moment the answer comes, on the caller's own thread.
      removed = std::async(std::launch::async, [this, &folder_at_answer] {
        Json answer = call("remove_project", {{"id", id_}});
        folder_at_answer = folder_state();
        return answer;
      });
      // The removal is under way once the agent runner knows of it; its answer waits for the start
      // (and for a turn's commit under way).
      ASSERT_TRUE(test::until([&] {
        return core::block_on(agent::agent_phase(app_state::agent_services(state_), id_)) == agent::AgentPhase::removed;
      }, kLifecycleLimit));
      break;
    case Request::set_model:
      EXPECT_TRUE(call("set_model", {{"id", id_}, {"model", "model-b"}, {"effort", "high"}}).is_null());
      break;
    case Request::set_allowed_tools:
      EXPECT_TRUE(call("set_allowed_tools", {{"id", id_}, {"tools", {"Bash(make:*)"}}}).is_null());
      break;
    case Request::second_message:
      second = call_async("send_message", {{"id", id_}, {"text", "second message"}});
      break;
  }
  gate_->open();
  commit_gate_->open();
  if (relay_) relay_->open();
  if (removed.valid()) EXPECT_TRUE(removed.get().is_null());
  if (sent.valid()) EXPECT_TRUE(sent.get().is_null());
  if (second.valid()) EXPECT_TRUE(second.get().is_null());

  if (is_stop(c.request) || c.request == Request::remove) {
    // No agent afterwards, and none ever when the request came during the file work; the message
    // never reached an agent that was not yet in its turn.
    ASSERT_TRUE(test::until([&] { return all_runs_ended(); }, kLifecycleLimit));
    auto all = runs();
    if (c.moment == Moment::file_work) EXPECT_EQ(all.size(), 0u) << "an agent started after the request";
    // The stop is final at once: the stopped agent does nothing more of its turn (the command it
    // waited for ends, the agent itself goes on no further), and none of it reaches the chat.
    EXPECT_FALSE(fs::exists(folder_ / "after-stop.txt")) << "the stopped agent went on with its turn";
    if (c.moment == Moment::turn) {
      EXPECT_EQ(chat_log().find("\"type\":\"result\""), std::string::npos) << "a result of the stopped turn";
    }
    const bool message_reached = c.moment == Moment::turn || c.moment == Moment::commit || c.moment == Moment::sync;
    if (c.moment == Moment::commit) {
      // The turn's commit, under way at the removal, was made before the answer, or not at all:
      // nothing comes into the folder or the removed project's records afterwards.
      ASSERT_TRUE(test::until([&] { return published("turn-finished"); }, kLifecycleLimit));
      EXPECT_FALSE(fs::exists(state_.projects->chats_folder / (id_ + ".jsonl")));
      EXPECT_FALSE(after_turn_work_ran(id_)) << "after-turn work started for the removed project";
    }
    if (!message_reached) {
      for (const auto& r : all) EXPECT_FALSE(read_message(r, "first message")) << "the message reached the agent";
    }
    EXPECT_EQ(core::block_on(agent::agent_phase(app_state::agent_services(state_), id_)),
              c.request == Request::remove ? agent::AgentPhase::removed : agent::AgentPhase::idle);
    EXPECT_EQ(call("is_busy", {{"id", id_}}), false);
    // The interface is told once that the project has no agent.
    EXPECT_EQ(exits_published(), 1u);
    if (with_summary) {
      ASSERT_TRUE(fs::exists(summary)) << "the stopped message used up the summary";
      gate_->open();
      EXPECT_TRUE(call("send_message", {{"id", id_}, {"text", "next message"}}).is_null());
      ASSERT_TRUE(test::until([&] {
        auto r = runs();
        return r.size() == 1 && read_message(r[0], "next message");
      }, kLifecycleLimit));
      EXPECT_TRUE(read_message(runs()[0], "The poster is blue.")) << "the next message lacks the summary";
      EXPECT_FALSE(fs::exists(summary));
    }
    if (c.moment == Moment::sync) {
      // The sync under way at the removal ends (its pull was held until the removal began): what
      // it wrote into the folder came before the removal's answer.
      ASSERT_TRUE(test::until([&] { return published("project-synced") || published("project-sync-failed"); },
                              kLifecycleLimit)) << "the sync never ended";
      EXPECT_TRUE(published("project-synced")) << "the sync failed";
      EXPECT_TRUE(fs::exists(folder_ / "team.html")) << "the teammate's page was never pulled";
    }
    if (c.request == Request::remove) {
      EXPECT_FALSE(listed());
      EXPECT_EQ(folder_state(), folder_at_answer) << "the folder changed after the removal answered";
      EXPECT_FALSE(fs::exists(folder_ / "turn.txt") && !message_reached);
    }
    return;
  }

  if (c.request == Request::second_message) {
    // One agent, which got both messages in the order they were sent.
    ASSERT_TRUE(test::until([&] {
      auto r = runs();
      return r.size() == 1 && r[0].inputs.size() == 2;
    }, kLifecycleLimit));
    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].inputs[0].find("first message"), std::string::npos);
    EXPECT_NE(r[0].inputs[1].find("second message"), std::string::npos);
    return;
  }

  // A changed setting: the agent that answers the next message carries it. During the file work
  // that is the message under way; later, the agent is restarted and the next message starts one.
  const std::string carried = c.request == Request::set_model
                                  ? "[--model] [model-b] [--effort] [high]"
                                  : "[mcp__morvane] [Bash(make:*)] [--setting-sources] [user]";
  std::string answered_by = "first message";
  if (c.moment != Moment::file_work) {
    ASSERT_TRUE(test::until([&] { return all_runs_ended(); }, kLifecycleLimit))
        << "the agent with the old setting still runs";
    EXPECT_FALSE(fs::exists(folder_ / "after-stop.txt")) << "the agent with the old setting went on with its turn";
    EXPECT_TRUE(call("send_message", {{"id", id_}, {"text", "next message"}}).is_null());
    if (c.moment == Moment::agent_start) ASSERT_TRUE(open_agent_gate());
    answered_by = "next message";
  }
  ASSERT_TRUE(test::until([&] {
    for (const auto& r : runs()) {
      if (read_message(r, answered_by)) return true;
    }
    return false;
  }, kLifecycleLimit)) << "no agent got the message";
  for (const auto& r : runs()) {
    if (!read_message(r, answered_by)) continue;
    EXPECT_NE(r.command_line.find(carried), std::string::npos) << "the agent that answered lacks " << carried;
    EXPECT_TRUE(test::process_runs(r.pid));
  }
  if (c.moment == Moment::file_work) EXPECT_EQ(runs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestDuringStart,
    ::testing::Values(LifecycleCase{"StopDuringFileWork", Request::interrupt, Moment::file_work},
                      LifecycleCase{"NewChatDuringFileWork", Request::new_chat, Moment::file_work},
                      LifecycleCase{"SignOutDuringFileWork", Request::sign_out, Moment::file_work},
                      LifecycleCase{"RemovalDuringFileWork", Request::remove, Moment::file_work},
                      LifecycleCase{"ModelDuringFileWork", Request::set_model, Moment::file_work},
                      LifecycleCase{"ToolsDuringFileWork", Request::set_allowed_tools, Moment::file_work},
                      LifecycleCase{"SecondMessageDuringFileWork", Request::second_message, Moment::file_work},
                      LifecycleCase{"ModelThenSignOutDuringFileWork", Request::model_then_sign_out, Moment::file_work},
                      LifecycleCase{"StopWhileTheAgentStarts", Request::interrupt, Moment::agent_start},
                      LifecycleCase{"SignOutWhileTheAgentStarts", Request::sign_out, Moment::agent_start},
                      LifecycleCase{"RemovalWhileTheAgentStarts", Request::remove, Moment::agent_start},
                      LifecycleCase{"ModelWhileTheAgentStarts", Request::set_model, Moment::agent_start},
                      LifecycleCase{"StopInTheTurn", Request::interrupt, Moment::turn},
                      LifecycleCase{"SignOutInTheTurn", Request::sign_out, Moment::turn},
                      LifecycleCase{"RemovalInTheTurn", Request::remove, Moment::turn},
                      LifecycleCase{"ModelInTheTurn", Request::set_model, Moment::turn},
                      LifecycleCase{"StopInTheTurnThenTheNextMessage", Request::stop_then_message, Moment::turn},
                      LifecycleCase{"RemovalDuringTheTurnsCommit", Request::remove, Moment::commit},
                      LifecycleCase{"RemovalDuringTheSyncAfterTheTurn", Request::remove, Moment::sync},
                      LifecycleCase{"MessageToAnAgentThatStoppedReading", Request::message_to_a_closed_agent, Moment::turn},
                      LifecycleCase{"FolderDeletedBeforeTheMessage", Request::folder_deleted, Moment::before},
                      LifecycleCase{"FolderDeletedDuringFileWork", Request::folder_deleted, Moment::file_work}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
