// The hand-off tool: the agent's finished work on a code checkout committed, pushed to GitHub and
// opened as a pull request (the body lives in the handoff room). Answers the pull request's web
// address as one text item.
#include "handoff/pull_request.hpp"
#include "tools/args.hpp"
#include "tools/content.hpp"
#include "tools/schema.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

namespace morvane::tools {

void register_handoff_tools(ToolTable& table) {
  table.add(
      "open_pull_request",
      "Commit everything in this checkout, push its branch to GitHub with the user's Morvane "
      "GitHub sign-in, and open a pull request against the default branch. Returns the pull "
      "request URL. Pass `branch` when the work is on the default branch. Use it once the change "
      "builds and looks right; no git or gh needed.",
      object_schema({{"title", text().about("Pull request title, also the commit message")},
                     {"body", text().about("What changed and why, with a link back to the design")},
                     {"branch", text().about("A new branch to move the work to first, when it's on "
                                             "the default branch")}},
                    {"title", "body"}),
      [](ToolContext& ctx, const Json& args) -> boost::asio::awaitable<Json> {
        auto opening = handoff::open_pull_request(ctx.dir, text_arg(args, "title", "Design handoff"),
                                                  text_arg(args, "body"),
                                                  optional_text_arg(args, "branch"));
        co_return one_text(co_await std::move(opening));
      });
}

}  // namespace morvane::tools
