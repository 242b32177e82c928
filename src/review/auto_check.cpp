#include "review/auto_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "account/stores.hpp"
#include "agent/after_turn.hpp"
#include "agent/output_reader.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "render/design_check.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"
#include "review/changed_pages.hpp"
#include "servers/preview_server.hpp"
#include "systems/voices.hpp"

namespace morvane::review {

namespace asio = boost::asio;
using namespace std::chrono_literals;


namespace {

constexpr std::string_view kOpening = "[Automatic check] I rendered the pages you just changed.";
constexpr std::string_view kReviewParagraph =
    " An art director reviewed them against the brief and the direction. Make the changes in the "
    "review, in order, as a designer pushing the work further (not a restyle away from the "
    "direction or anything the user asked for); look at the result with `screenshot`.\n\n";
constexpr std::string_view kCheckParagraph =
    "\n\nThe check found these problems. Fix each one (use the screenshot tool to look where it "
    "helps, and leave things that are clearly intentional), then run `check` again.\n\n";
constexpr std::string_view kClosing = "\n\nReply with one short line about what you changed.";

constexpr std::array<std::string_view, 8> kRenderingKinds = {
    "font", "image", "empty", "script", "clipped", "overlap", "overflow", "contrast"};

// Every page is rendered at this size; the art director is told "1440px wide".
constexpr std::uint32_t kViewportWidth = 1440;
constexpr std::uint32_t kViewportHeight = 900;
// Screenshots: at most two, at most 7000 CSS px tall, scaled to fit 1600 x 2560 image pixels.
constexpr std::size_t kMaxScreenshots = 2;
constexpr double kMaxCaptureHeight = 7000;
constexpr double kMaxImageWidth = 1600;
constexpr double kMaxImageHeight = 2560;
// No DevTools call waits for ever: a page that never settles fails, and the browser is released.
constexpr std::chrono::milliseconds kCommandLimit = 30s;
constexpr std::chrono::milliseconds kCheckLimit = render::kDesignCheckTimeout;

// Per project, the first commit of the turns whose check waits for their background work.
struct WaitingCommits {
  std::mutex mu;
  std::map<std::string, std::string> first;
};

WaitingCommits& waiting_commits() {
  static auto* waiting = new WaitingCommits();
  return *waiting;
}

// A record of the check in the project's chat, unless the project was removed meanwhile.
void post_synthetic_event(const agent::AgentServices& services, const agent::TurnTicket& ticket,
                          const std::string& project_id, const Json& record) {
  auto hold = ticket.hold_write();
  if (!hold) return;
  agent::publish_chat_record(services.projects.get(), project_id, record);
}

Json text_array(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

Json score_value(const std::optional<std::uint64_t>& score) {
  return score ? Json(*score) : Json();
}

// The full-page JPEG of the open page for the art director, or nothing when a call fails.
asio::awaitable<std::optional<std::string>> review_screenshot(render::RenderingSession& session) {
  try {
    auto measure = render::measure_page(session, kMaxCaptureHeight);
    render::PageSize size = co_await std::move(measure);
    double scale = std::min({kMaxImageWidth / std::max(size.width, 1.0),
                             kMaxImageHeight / std::max(size.height, 1.0), 1.0});
    Json params = Json::object();
    params["format"] = "jpeg";
    params["quality"] = 82;
    params["captureBeyondViewport"] = true;
    params["clip"] = render::page_clip(size, scale);
    auto shot_op = render::capture_screenshot(session, std::move(params), kCommandLimit);
    co_return co_await std::move(shot_op);
  } catch (...) {
    co_return std::nullopt;
  }
}

// A fresh browser ready for pages: launched, with the error collector on every new document.
asio::awaitable<render::RenderingSession> start_browser() {
  auto launch = render::launch_renderer();
  render::RenderingSession session = co_await std::move(launch);
  auto add = render::add_script_on_new_document(session, std::string(render::kScriptErrorCollector));
  co_await std::move(add);
  co_return session;
}

struct PageOutcome {
  std::optional<Json> result;        // the checker's result; nothing when the page failed
  std::optional<std::string> error;  // why it failed
};

}  // namespace

Json checker_options(const std::optional<Json>& rules) {
  Json options = Json::object();
  options["designSystem"] = rules ? *rules : Json();
  options["writing"] = systems::writing_rules();
  return options;
}

std::string review_text(const Critique& critique) {
  std::string out = "Art director's review (" + std::to_string(critique.score) + "/10): " +
                    critique.idea + "\n";
  for (std::size_t i = 0; i < critique.notes.size(); ++i) {
    out += std::to_string(i + 1) + ". " + critique.notes[i] + "\n";
  }
  return out;
}

void keep_rendering_issues(Json& issues) {
  if (!issues.is_array()) return;
  Json kept = Json::array();
  for (auto& issue : issues) {
    auto kind = issue.is_object() ? json::text_member(issue, "kind") : std::nullopt;
    if (kind && std::find(kRenderingKinds.begin(), kRenderingKinds.end(), *kind) != kRenderingKinds.end()) {
      kept.push_back(std::move(issue));
    }
  }
  issues = std::move(kept);
}

std::string review_prompt(std::string_view review_text) {
  return std::string(kOpening) + std::string(kReviewParagraph) + text::trim_white_space(review_text) +
         std::string(kClosing);
}

std::string fix_prompt(const std::optional<std::string>& review_text, std::string_view report) {
  std::string out;
  if (review_text) {
    out = review_prompt(*review_text);
    out.resize(out.size() - kClosing.size());
  } else {
    out = std::string(kOpening);
  }
  if (!report.empty()) out += std::string(kCheckParagraph) + text::trim_white_space(report);
  out += kClosing;
  return out;
}

asio::awaitable<PagesChecked> check_pages(PageCheckPlan plan) {
  PagesChecked out;
  render::RenderingSession session;
  for (const std::string& page : plan.pages) {
    std::string address = page_check_address(plan.preview_base, page);
    PageOutcome outcome;
    try {
      if (!session.live()) {
        // Kept for the following pages only when launch, collector and first page all succeed.
        render::RenderingSession fresh;
        try {
          auto start = start_browser();
          fresh = co_await std::move(start);
          auto open = render::open_page(fresh, address, kViewportWidth, kViewportHeight, 1.0);
          co_await std::move(open);
        } catch (...) {
          render::close_browser(fresh);
          throw;
        }
        session = std::move(fresh);
      } else {
        auto open = render::open_page(session, address, kViewportWidth, kViewportHeight, 1.0);
        co_await std::move(open);
      }
      auto check = render::run_design_check(session, plan.options, kCheckLimit);
      outcome.result = co_await std::move(check);
    } catch (...) {
      outcome.error = error_text(std::current_exception());
    }

    if (outcome.error) {
      out.last_error = outcome.error;
      continue;
    }
    if (plan.screenshots && out.screenshots.size() < kMaxScreenshots) {
      auto shot_op = review_screenshot(session);
      if (auto shot = co_await std::move(shot_op)) out.screenshots.emplace_back(page, std::move(*shot));
    }
    Json& result = *outcome.result;
    if (plan.later_round_filter && result.is_object() && result.contains("issues") &&
        result["issues"].is_array()) {
      keep_rendering_issues(result["issues"]);
    }
    if (auto block = render::format_check_issues(page, result)) out.report += *block + "\n";
  }
  auto close = render::close_browser_in_pool(session);
  co_await std::move(close);
  co_return out;
}

asio::awaitable<void> auto_check(agent::AgentServices services, projects::Project project,
                                 std::optional<std::string> commit_id,
                                 std::optional<std::string> earlier_commit,
                                 agent::TurnTicket ticket) {
  auto setting = [&](std::string_view key) -> std::optional<std::string> {
    if (!services.stores) return std::nullopt;
    return account::setting(*services.stores, key);
  };
  // Gates: nothing of this leaves a trace. A stop or new chat since the turn ended: no check.
  if (!ticket.current()) co_return;
  if (project.kind == projects::Kind::folder) co_return;
  if (setting("autoCheck") == "off") co_return;
  if (!commit_id && !earlier_commit) co_return;

  auto rounds_op = agent::automatic_rounds(services, project.id);
  std::uint32_t round = co_await std::move(rounds_op);
  std::optional<std::string> art_director = setting("artDirector");
  if (round >= 2) co_return;
  bool director_on = art_director != "off";
  bool review_planned = round == 0 && project.kind == projects::Kind::design && director_on;
  bool later_round_filter = round != 0 && project.kind == projects::Kind::design && director_on;

  // The pages of earlier turns that waited for their background work are looked at too.
  const std::string& first = earlier_commit ? *earlier_commit : *commit_id;
  const std::string& last = commit_id ? *commit_id : *earlier_commit;
  std::vector<std::string> pages =
      select_check_pages(commits_changed_files(project.path, first, last), project.path);
  if (pages.empty()) co_return;

  Json started = Json::object();
  started["type"] = "morvane_check";
  started["status"] = "checking";
  started["pages"] = text_array(pages);
  started["review"] = review_planned;
  post_synthetic_event(services, ticket, project.id, started);

  std::optional<Json> rules;
  try {
    rules = systems::check_rules(project.path);
  } catch (...) {
    report_error("couldn't read the checker rules of " + project.id);
  }

  // From here on the "checking" entry always gets its outcome: a check that can't run at all
  // (no preview server, no browser) ends as failed with its cause instead of spinning forever.
  PagesChecked checked;
  try {
    PageCheckPlan plan;
    plan.pages = pages;
    plan.preview_base = servers::ensure_preview_server(project.id);
    plan.options = checker_options(rules);
    plan.screenshots = review_planned;
    plan.later_round_filter = later_round_filter;
    auto pages_op = check_pages(std::move(plan));
    checked = co_await std::move(pages_op);
  } catch (...) {
    checked = PagesChecked{};
    checked.last_error = error_text(std::current_exception());
  }
  std::string& report = checked.report;
  std::optional<std::string>& last_error = checked.last_error;
  std::vector<Screenshot>& screenshots = checked.screenshots;

  // The review, with the browser already gone.
  std::optional<std::uint64_t> score;
  std::optional<std::string> review;
  // No paid review for work the user stopped meanwhile.
  if (!screenshots.empty() && ticket.current()) {
    try {
      auto op = art_director_review(services, project, std::move(screenshots), kReviewTimeLimit, ticket);
      Critique critique = co_await std::move(op);
      score = critique.score;
      if (!critique.ship && !critique.notes.empty()) review = review_text(critique);
      if (review && art_director != "auto") {
        // The user decides: the notes go to the chat as a record to apply, not to the agent.
        Json record = Json::object();
        record["type"] = "morvane_review";
        record["pages"] = text_array(pages);
        record["score"] = critique.score;
        record["idea"] = critique.idea;
        record["notes"] = text_array(critique.notes);
        record["message"] = review_prompt(*review);
        post_synthetic_event(services, ticket, project.id, record);
        review.reset();
      }
    } catch (...) {
      std::string line = "art director review failed: " + error_text(std::current_exception()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }

  if (report.empty() && !review) {
    Json done = Json::object();
    done["type"] = "morvane_check";
    done["status"] = last_error ? "failed" : "clean";
    done["pages"] = text_array(pages);
    done["error"] = last_error ? Json(*last_error) : Json();
    done["score"] = score_value(score);
    post_synthetic_event(services, ticket, project.id, done);
    co_return;
  }

  // The user stopped the agent (or began a new chat) while the pages were looked at: no fix turn
  // starts after that, and the check says it ended there.
  if (!ticket.current()) {
    Json stopped = Json::object();
    stopped["type"] = "morvane_check";
    stopped["status"] = "stopped";
    stopped["pages"] = text_array(pages);
    stopped["error"] = "stopped before the fixes were sent";
    stopped["score"] = score_value(score);
    post_synthetic_event(services, ticket, project.id, stopped);
    co_return;
  }

  Json found = Json::object();
  found["type"] = "morvane_check";
  found["status"] = "found";
  found["pages"] = text_array(pages);
  found["issues"] = text::trim_white_space(review.value_or("") + "\n" + text::trim_white_space(report));
  found["score"] = score_value(score);
  found["review"] = review.has_value();
  post_synthetic_event(services, ticket, project.id, found);

  try {
    std::optional<std::uint64_t> since;
    if (ticket.marks) since = ticket.stops;
    auto send = agent::send_automatic_message(services, project.id, fix_prompt(review, report), since);
    co_await std::move(send);
  } catch (...) {
    // Not shown: the problems stay in the chat, and the raised count keeps its value.
  }
}

void register_auto_check_after_turn(agent::AgentServices services) {
  agent::register_after_turn_hook("automatic check", [services](const agent::AfterTurn& turn) {
    // A turn whose background work is still running is not looked at yet: its commit waits, and
    // the next turn that leaves no background task running checks its pages with its own.
    if (turn.background_tasks > 0) {
      if (turn.commit) {
        std::lock_guard lock(waiting_commits().mu);
        waiting_commits().first.try_emplace(turn.project.id, *turn.commit);
      }
      return;
    }
    if (turn.failed) return;
    std::optional<std::string> earlier;
    {
      std::lock_guard lock(waiting_commits().mu);
      auto it = waiting_commits().first.find(turn.project.id);
      if (it != waiting_commits().first.end()) {
        earlier = std::move(it->second);
        waiting_commits().first.erase(it);
      }
    }
    core::spawn_detached(core::io(), auto_check(services, turn.project, turn.commit, std::move(earlier), turn.ticket),
                         "the automatic check of " + turn.project.id);
  });
}

}  // namespace morvane::review
