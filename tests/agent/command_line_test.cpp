// The agent's command line, its message line and the commit labels of turns.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/command_line.hpp"
#include "agent/output_reader.hpp"
#include "core/json.hpp"
#include "projects/project.hpp"

using namespace morvane;
using agent::CommandLineParts;
using projects::Kind;
using projects::Project;

namespace {

// Pins the exact arguments that agent_arguments builds from a project and its CommandLineParts,
// and the texts that go with a run: the message line, tool server and subagent JSON, commit labels
// and stale session ids. Each command line test starts from a plain project and basic parts,
// changes the fields it is about, and compares slices of the result, because order counts as much
// as content. The tests share no state, so they can run in any order.
Project project_of(Kind kind) {
  Project p;
  p.id = "p1";
  p.name = "P";
  p.path = "/home/u/Morvane/p1";
  p.kind = kind;
  return p;
}

// Leaves folders, file variants and default model and effort unset, so their flags appear only
// where a test adds them. The MCP config is set because several tests use its flag as a landmark.
CommandLineParts basic_parts() {
  CommandLineParts parts;
  parts.system_prompt = "PROMPT";
  parts.agents_json = "{\"designer\":{}}";
  parts.mcp_config = "{\"mcpServers\":{}}";
  return parts;
}

// The arguments from `first` up to (not including) `last`.
std::vector<std::string> between(const std::vector<std::string>& args, const std::string& first,
                                 const std::string& last) {
  auto a = std::find(args.begin(), args.end(), first);
  // The search starts at `a`, so an earlier `last` cannot turn the range backwards. A missing
  // `last` gives everything up to the end; a missing `first` gives an empty list.
  auto b = std::find(a, args.end(), last);
  return {a, b};
}

std::ptrdiff_t index_of(const std::vector<std::string>& args, const std::string& v) {
  auto it = std::find(args.begin(), args.end(), v);
  return it == args.end() ? -1 : it - args.begin();
}

}  // namespace

TEST(AgentCommandLine, DesignProjectOrderWithOwnRuleInsideTheAllowedList) {
  Project p = project_of(Kind::design);
  p.allowed_tools = {"Bash(make:*)"};
  p.session_id = "s-1";
  auto args = agent::agent_arguments(p, basic_parts());
  // Needs at least 15 arguments. The slice stops one entry into the allowed list, which the next
  // check covers in full.
  std::vector<std::string> head(args.begin(), args.begin() + 15);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "-p", "--input-format", "stream-json", "--output-format", "stream-json",
                      "--verbose", "--include-partial-messages", "--permission-mode", "acceptEdits",
                      "--append-system-prompt", "PROMPT", "--agents", "{\"designer\":{}}",
                      "--allowedTools", "WebFetch"}));
  // Cutting at --mcp-config takes in --setting-sources too, which proves that the project's own
  // rule comes last in the allowed list and before the next flag.
  auto allowed = between(args, "--allowedTools", "--mcp-config");
  EXPECT_EQ(allowed, (std::vector<std::string>{
                         "--allowedTools", "WebFetch", "WebSearch", "Skill", "ToolSearch", "Agent",
                         "Artifact", "ArtifactComments", "DesignSync", "Bash(ls:*)",
                         "Bash(git status:*)", "Bash(git diff:*)", "Bash(git log:*)",
                         "mcp__morvane", "Bash(make:*)", "--setting-sources", "user"}));
  std::vector<std::string> tail(args.end() - 4, args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--mcp-config", "{\"mcpServers\":{}}", "--resume", "s-1"}));
  // A design project gets only the git status, diff and log rules, not the general one.
  EXPECT_EQ(index_of(args, "Bash(git:*)"), -1);
}

TEST(AgentCommandLine, FolderProjectGetsCodeRulesAndNoSettingSources) {
  Project p = project_of(Kind::folder);
  p.allowed_tools = {"Bash(make:*)", "Bash(cmake:*)"};
  auto args = agent::agent_arguments(p, basic_parts());
  // Starts at the last entry shared with design projects, so what follows is the code rules and
  // then the project's own rules in their given order.
  auto allowed = between(args, "mcp__morvane", "--mcp-config");
  EXPECT_EQ(allowed, (std::vector<std::string>{
                         "mcp__morvane", "Bash(git:*)", "Bash(gh:*)", "Bash(npm:*)", "Bash(npx:*)",
                         "Bash(pnpm:*)", "Bash(yarn:*)", "Bash(bun:*)", "Bash(node:*)",
                         "Bash(cargo:*)", "Bash(python3:*)", "Bash(rg:*)", "Bash(grep:*)",
                         "Bash(make:*)", "Bash(cmake:*)"}));
  EXPECT_EQ(index_of(args, "--setting-sources"), -1);
  // No session id was set on this project, so there is nothing to resume.
  EXPECT_EQ(index_of(args, "--resume"), -1);
}

TEST(AgentCommandLine, ModelAndEffortFallBackToTheSettings) {
  // A project value wins over the default, and with neither the flag is left out. An empty project
  // model still counts as set: the last row gives an empty --model argument, not "opus".
  struct Case {
    std::optional<std::string> project_model, default_model, project_effort, default_effort;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
      {std::nullopt, "opus", std::nullopt, "high", {"--model", "opus", "--effort", "high"}},
      {"sonnet", "opus", "low", "high", {"--model", "sonnet", "--effort", "low"}},
      {"", "opus", std::nullopt, std::nullopt, {"--model", ""}},
  };
  for (const auto& c : cases) {
    Project p = project_of(Kind::design);
    p.model = c.project_model;
    p.effort = c.project_effort;
    auto parts = basic_parts();
    // Without this, --mcp-config would stand between "user" and the flags compared below.
    parts.mcp_config.reset();
    parts.default_model = c.default_model;
    parts.default_effort = c.default_effort;
    auto args = agent::agent_arguments(p, parts);
    // "user" is the value of --setting-sources, present because the project is a design one;
    // without it, stepping past the end would be undefined.
    auto at = std::find(args.begin(), args.end(), "user") + 1;
    EXPECT_EQ(std::vector<std::string>(at, args.end()), c.expected);
  }
}

TEST(AgentCommandLine, GuidesReferencesCodebaseAndFiles) {
  Project p = project_of(Kind::design);
  p.codebase = projects::Codebase{"acme/app", "/code/app", std::nullopt};
  auto parts = basic_parts();
  parts.guides_folder = "/data/harness/guides";
  parts.reference_folders = {"/home/u/Morvane/brand"};
  // The inline texts from basic_parts are still set, so this also shows that the file paths take
  // their place.
  parts.system_prompt_file = "/tmp/x/system-prompt.md";
  parts.agents_file = "/tmp/x/agents.json";
  auto args = agent::agent_arguments(p, parts);
  auto from = std::find(args.begin(), args.end(), "--mcp-config") + 2;
  EXPECT_EQ(std::vector<std::string>(from, args.end()),
            (std::vector<std::string>{"--add-dir", "/data/harness/guides", "--add-dir",
                                      "/home/u/Morvane/brand", "--disallowedTools",
                                      "Edit(//home/u/Morvane/brand/**)", "--add-dir", "/code/app",
                                      "--disallowedTools", "Edit(//code/app/**)"}));
  EXPECT_EQ(args[9], "--append-system-prompt-file");
  EXPECT_EQ(args[10], "/tmp/x/system-prompt.md");
  EXPECT_EQ(args[12], "/tmp/x/agents.json");
}

TEST(AgentCommandLine, JsonArgumentsAndTheMessageLine) {
  EXPECT_EQ(agent::user_message_line("hi"),
            "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\","
            "\"text\":\"hi\"}]}}\n");
  // The line break inside the text must come out escaped, since a raw one would split the message;
  // only the closing newline ends it.
  EXPECT_EQ(agent::user_message_line("a\"b\\c\nd é"),
            "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\","
            "\"text\":\"a\\\"b\\\\c\\nd é\"}]}}\n");
  EXPECT_EQ(agent::tool_server_config("/usr/bin/morvane", "http://127.0.0.1:5/p/x/", "/home/u/x"),
            "{\"mcpServers\":{\"morvane\":{\"command\":\"/usr/bin/morvane\",\"args\":[\"--mcp\","
            "\"--preview\",\"http://127.0.0.1:5/p/x/\",\"--dir\",\"/home/u/x\"]}}}");
  auto def = json::parse(agent::subagent_definition("PRE ", "PROMPT"));
  ASSERT_TRUE(def);
  EXPECT_EQ((*def)["designer"]["prompt"], "PRE PROMPT");
  EXPECT_EQ((*def)["designer"]["model"], "inherit");
  // The 27 characters reach just past the "description" key, pinning it as the first one under
  // "designer".
  EXPECT_EQ(def->dump().substr(0, 27), "{\"designer\":{\"description\":");
}

TEST(AgentTurns, CommitMessages) {
  // Each "é" takes two bytes in UTF-8, so the expected 72 characters are 144 bytes; a cut counted
  // in bytes would fail here.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  std::string seventy_two;
  for (int i = 0; i < 72; ++i) seventy_two += "é";
  // The label is the first line without its carriage return, unless a known opening picks a fixed
  // text. The automatic check needs its closing bracket to match. An empty first line gives
  // "Claude turn" even when more text follows.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"Make a landing page", "Make a landing page"},
      {"Answers to your questions:\n- A\n- B", "Build from answers to refinement questions"},
      {"[Automatic check]", "Fix issues from the automatic check"},
      {"[Automatic check", "[Automatic check"},
      {"first line\r\nsecond", "first line"},
      {hundred, seventy_two},
      {"", "Claude turn"},
      {"\nlater", "Claude turn"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::turn_commit_message(c.text), c.message) << c.text;
}

TEST(AgentTurns, StaleSessionAnswers) {
  auto result = json::parse(
      R"({"type":"result","is_error":true,"session_id":"abc","errors":["No conversation found with session ID: abc"],"startup_failure_reason":"resume_target_not_found"})");
  EXPECT_EQ(agent::stale_session_in_result(*result), "abc");
  // The failure reason together with the session id is enough, without an error flag or error
  // list.
  auto bare = json::parse(R"({"type":"result","session_id":"q","startup_failure_reason":"resume_target_not_found"})");
  EXPECT_EQ(agent::stale_session_in_result(*bare), "q");
  // A normal result carries a session id too, which must not be reported as stale.
  auto fine = json::parse(R"({"type":"result","is_error":false,"session_id":"abc"})");
  EXPECT_FALSE(agent::stale_session_in_result(*fine));
  EXPECT_EQ(agent::stale_session_in_text("No conversation found with session ID: 1-2-3"), "1-2-3");
  EXPECT_FALSE(agent::stale_session_in_text("warning: something else"));
}
