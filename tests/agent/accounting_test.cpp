// Turn costs, cost totals, context sizes and usage snapshots.
#include <gtest/gtest.h>

#include "account/stores.hpp"
#include "agent/accounting.hpp"
#include "agent/output_reader.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "projects/chat_log.hpp"
#include "projects/registry.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

Json parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

}  // namespace

TEST(AgentCost, TurnCostIsThePerTurnFigureNotTheRunningTotal) {
  // The agent's own per-turn figure wins.
  EXPECT_DOUBLE_EQ(agent::turn_cost("c1", parse(R"({"session_id":"s1","total_cost_usd":0.5,
      "model_usage_since_last_result":{"a":{"costUSD":0.25},"b":{"costUSD":0.125}}})")),
                   0.375);
  // Without it: the growth of the session's running total, also across a resumed run.
  EXPECT_DOUBLE_EQ(agent::turn_cost("c2", parse(R"({"session_id":"s2","total_cost_usd":0.1})")), 0.1);
  EXPECT_DOUBLE_EQ(agent::turn_cost("c2", parse(R"({"session_id":"s2","total_cost_usd":0.3})")), 0.2);
  EXPECT_DOUBLE_EQ(agent::turn_cost("c2", parse(R"({"session_id":"s2","total_cost_usd":0.45})")), 0.15);
  // A total that went down counts whole; no figure at all is 0.
  EXPECT_DOUBLE_EQ(agent::turn_cost("c2", parse(R"({"session_id":"s2","total_cost_usd":0.05})")), 0.05);
  EXPECT_DOUBLE_EQ(agent::turn_cost("c3", parse(R"({"session_id":"s3"})")), 0.0);
}

// A session resumed after a restart: the program's memory of the last running total is gone, the
// file kept beside the chat log still has it, so the growth is counted and not the whole total.
TEST(AgentCost, ResumedSessionAfterARestartCountsOnlyTheGrowth) {
  files::TempDir dir("turn-cost-");
  fs::path kept = dir.path() / "r1.session.json";
  // Before the restart: the figure is stored as the turn is counted.
  EXPECT_DOUBLE_EQ(agent::turn_cost("r1", parse(R"({"session_id":"sr-before","total_cost_usd":0.5})"), kept), 0.5);
  EXPECT_EQ(parse(files::read_file(kept).value_or("")), parse(R"({"session":"sr-before","total":0.5})"));
  // After it, as the new process reads it: the session "sr" was last seen at 0.5.
  files::write_file_atomic(kept, R"({"session":"sr","total":0.5})");
  EXPECT_DOUBLE_EQ(agent::turn_cost("r1", parse(R"({"session_id":"sr","total_cost_usd":0.75})"), kept), 0.25);
  EXPECT_DOUBLE_EQ(agent::turn_cost("r1", parse(R"({"session_id":"sr","total_cost_usd":1.0})"), kept), 0.25);
  // Another session in the file, or no readable file, counts the total whole.
  files::write_file_atomic(kept, R"({"session":"other","total":0.5})");
  EXPECT_DOUBLE_EQ(agent::turn_cost("r1", parse(R"({"session_id":"sr2","total_cost_usd":0.75})"), kept), 0.75);
  files::write_file_atomic(kept, "not json");
  EXPECT_DOUBLE_EQ(agent::turn_cost("r1", parse(R"({"session_id":"sr3","total_cost_usd":0.5})"), kept), 0.5);
}

TEST(AgentCost, TotalsKeepTheirKeysAndCountTurns) {
  Json record = parse(R"({"type":"morvane_cost","cost":0.5,"tokens":120,"durationMs":5,"fiveHour":0.0,"weekly":0.25})");
  Json first = agent::add_turn_to_totals(Json(), record);
  EXPECT_EQ(json::compact(first), R"({"cost":0.5,"tokens":120.0,"fiveHour":0.0,"weekly":0.25,"turns":1})");
  Json second = agent::add_turn_to_totals(first, record);
  EXPECT_EQ(json::compact(second), R"({"cost":1.0,"tokens":240.0,"fiveHour":0.0,"weekly":0.5,"turns":2})");
  // A file written by the review's cost alone has no turns; other keys stay where they are.
  Json review = parse(R"({"extra":"x","cost":0.25,"tokens":10.0})");
  EXPECT_EQ(json::compact(agent::add_turn_to_totals(review, record)),
            R"({"extra":"x","cost":0.75,"tokens":130.0,"fiveHour":0.0,"weekly":0.25,"turns":1})");
}

TEST(AgentCost, ReadBackTables) {
  files::TempDir dir("agent-cost-");
  auto write = [&](const std::string& name, const std::string& text) {
    files::write_file_atomic(dir.path() / name, text);
  };
  struct SizeCase {
    std::optional<std::string> text;
    std::uint64_t expected;
  } sizes[] = {{" 12345\n", 12345}, {"+7", 7}, {"-5", 0}, {"12ab", 0}, {"", 0}, {std::nullopt, 0},
               {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}};
  int n = 0;
  for (const auto& c : sizes) {
    std::string id = "s" + std::to_string(n++);
    if (c.text) write(id + ".context", *c.text);
    EXPECT_EQ(agent::read_context_size(dir.path(), id), c.expected) << id;
  }
  EXPECT_EQ(agent::read_context_size(dir.path(), "../s0"), 0u);

  write("a.cost.json", "[1,2]");
  write("b.cost.json", "not json");
  EXPECT_EQ(json::compact(agent::read_cost_totals(dir.path(), "a")), "[1,2]");
  const std::string zeros = R"({"cost":0,"tokens":0,"fiveHour":0,"weekly":0,"turns":0})";
  EXPECT_EQ(json::compact(agent::read_cost_totals(dir.path(), "b")), zeros);
  EXPECT_EQ(json::compact(agent::read_cost_totals(dir.path(), "none")), zeros);

  agent::add_project_cost(dir.path(), "r", 0.5, 100);
  agent::add_project_cost(dir.path(), "r", 0.25, 10);
  EXPECT_EQ(json::compact(agent::read_cost_totals(dir.path(), "r")), R"({"cost":0.75,"tokens":110.0})");
}

TEST(AgentCost, UsageSnapshotsAgeOutAfter599Seconds) {
  files::TempDir dir("agent-usage-");
  auto stores = account::load_account_stores(dir.path());
  const std::uint64_t now = 1'000'000;
  struct Case {
    Json usage;
    bool valid;
    double five_hour, weekly;
  } cases[] = {
      {parse(R"({"unifiedWindows":{"five_hour":{"utilization":0.5},"seven_day":{"utilization":0.25}},"at":999401})"),
       true, 0.5, 0.25},
      {parse(R"({"unifiedWindows":{"five_hour":{"utilization":0.5}},"at":999400})"), false, 0, 0},
      {parse(R"({"unifiedWindows":{"five_hour":{"utilization":2}},"at":2000000})"), true, 2, 0},
      {parse(R"({"unifiedWindows":{"five_hour":{"utilization":"x"}},"at":999999})"), true, 0, 0},
      {parse(R"({"unifiedWindows":{}})"), false, 0, 0},
  };
  for (const auto& c : cases) {
    account::write_json_store(dir.path(), stores->usage, "usage.json", c.usage);
    auto snap = agent::take_usage_snapshot(*stores, now);
    EXPECT_EQ(snap.valid, c.valid) << c.usage.dump();
    EXPECT_DOUBLE_EQ(snap.usage.five_hour, c.five_hour);
    EXPECT_DOUBLE_EQ(snap.usage.weekly, c.weekly);
  }
}

TEST(AgentChatLog, AppendsShortenedRecordsLineByLine) {
  files::TempDir home("agent-log-");
  fs::create_directories(home.path() / "chats");
  projects::ProjectRegistry registry;
  registry.chats_folder = home.path() / "chats";
  std::string big(10000, 'a');
  Json line = parse(R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"file_path":"x","nested":{"content":""}}}]}})");
  line["message"]["content"][0]["input"]["nested"]["content"] = big;
  projects::append_chat_log(registry, "p", line);
  projects::append_chat_log(registry, "p", parse(R"({"type":"morvane_user","text":"hi"})"));
  projects::append_chat_log(registry, "../escape", parse(R"({"type":"morvane_user"})"));
  auto text = files::read_file(registry.chats_folder / "p.jsonl");
  ASSERT_TRUE(text);
  auto nl = text->find('\n');
  Json first = parse(text->substr(0, nl));
  EXPECT_EQ(first["message"]["content"][0]["input"]["nested"]["content"], std::string(1500, 'a') + "…");
  EXPECT_EQ(text->substr(nl + 1), "{\"type\":\"morvane_user\",\"text\":\"hi\"}\n");
  EXPECT_FALSE(fs::exists(home.path() / "escape.jsonl"));
}
