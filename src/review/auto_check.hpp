// The automatic check after an agent turn: the program looks at the pages the turn changed the
// way a designer would before handing the work on. It renders up to three of them in a private
// headless browser of its own, runs the page checker in each, in the first round after a message
// of the user's may have the art director judge full-page screenshots (art_director.hpp), shows
// each step in the chat as a program-made record, and sends the agent a fix prompt when
// something needs fixing. The fix prompt starts an automatic turn whose end starts the next
// check; a message of the user's is followed by at most two automatic rounds.
//
// Lifetime: one task per finished turn, spawned by the after-turn hook and never awaited; it
// owns its browser session and reviewer process and releases both on every way out (also when
// the task is dropped). It takes the automatic-rounds lock only to read the count and (through
// the runner's send_automatic_message) to raise it; never while rendering, checking or reviewing.
// It fails towards no one: what goes wrong shows as the check's outcome, or not at all.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_table.hpp"
#include "core/json.hpp"
#include "projects/project.hpp"
#include "review/art_director.hpp"

namespace morvane::review {

// Registers the check as an after-turn hook of the agent runner. Call once at start-up.
void register_auto_check_after_turn(agent::AgentServices services);

// One run, as the hook starts it: the project as the registry held it at the end of the turn,
// the full id of the turn's commit (nothing when the turn committed nothing), the first commit
// of earlier turns that ended with background work still running (their pages are checked too),
// and the turn's ticket: once the project is removed the run writes no record and no cost, and a
// stop or new chat since the turn ended means no fix message (the check ends as "stopped").
boost::asio::awaitable<void> auto_check(agent::AgentServices services, projects::Project project,
                                        std::optional<std::string> commit_id,
                                        std::optional<std::string> earlier_commit = std::nullopt,
                                        agent::TurnTicket ticket = {});

// What a run renders and checks: the pages in order, each at the preview base, with the checker's
// options; screenshots for the art director when asked (at most two), and the later-round
// filter.
struct PageCheckPlan {
  std::vector<std::string> pages;
  std::string preview_base;
  Json options;  // {designSystem, writing}
  bool screenshots = false;
  bool later_round_filter = false;
};

struct PagesChecked {
  std::string report;                     // the issue text of every page with issues
  std::optional<std::string> last_error;  // the last page that couldn't be rendered or checked
  std::vector<Screenshot> screenshots;
};

// The checker's options, the same for every page: the project's rules (or null) and the built-in
// writing rules of every language, as the check tool gives them.
Json checker_options(const std::optional<Json>& rules);

// Renders and checks the pages in one browser, launched for the first page that needs it (a
// failed launch fails that page, and the next page launches again) and always closed at the end.
// Never fails: a page that can't be opened or checked within the time limits, or in which the
// checker itself fails, is a failed page.
boost::asio::awaitable<PagesChecked> check_pages(PageCheckPlan plan);

// ---- the texts and rules of a run ----

// "Art director's review ({score}/10): {idea}\n", then "{n}. {note}\n" for each note from 1.
std::string review_text(const Critique& critique);

// Keeps, in order, only the issues a later round still fixes: those of the kinds "font",
// "image", "empty", "script", "clipped", "overlap", "overflow" and "contrast".
void keep_rendering_issues(Json& issues);

// The prompt of a review record that the user may apply (begins with "[Automatic check]").
std::string review_prompt(std::string_view review_text);

// The fix prompt: the opening (with the art director's paragraph when there is a review text),
// the check's paragraph when the report is not empty, and the closing request for one line.
std::string fix_prompt(const std::optional<std::string>& review_text, std::string_view report);


}  // namespace morvane::review
