// The texts and rules of the automatic check and the art director: reading an answer, the
// review and fix prompts, the later-round filter, the request line, the command line, the brief.
#include <gtest/gtest.h>


#include <openssl/sha.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "review/art_director.hpp"
#include "review/auto_check.hpp"

using namespace morvane;
using namespace morvane::review;

namespace {

// One answer and what must be read from it. When parses is false the remaining fields are not
// compared.
struct CritiqueCase {
  const char* answer;
  bool parses;
  std::uint64_t score;
  bool ship;
  std::string idea;
  std::vector<std::string> notes;
};

TEST(Critique, ReadsTheFirstObjectOfTheAnswer) {
  // The text from the first "{" to the last "}" must be one JSON object, so two objects or braces
  // in the prose before it give nothing. A score of 12 is capped at 10; negative, fractional or
  // quoted scores count as 0, and so does 8.0. Shipping needs the exact verdict "ship" and a score
  // of at least 8. Notes are the first five strings, and entries of other types are skipped
  // without using up a place.
  const std::vector<CritiqueCase> cases = {
      {"Here it is:\n```json\n{\"score\": 6, \"verdict\": \"revise\", \"idea\": \"A harbour chart\", "
       "\"notes\": [\"Set the headline larger\"]}\n```\nThanks.",
       true, 6, false, "A harbour chart", {"Set the headline larger"}},
      {"} then {", false, 0, false, "", {}},
      {"{\"score\": 5} and {\"score\": 6}", false, 0, false, "", {}},
      {"Use {braces} wisely: {\"score\": 5}", false, 0, false, "", {}},
      {"no object at all", false, 0, false, "", {}},
      {R"({"score": 12, "verdict": "ship"})", true, 10, true, "", {}},
      {R"({"score": 7.5})", true, 0, false, "", {}},
      {R"({"score": 8.0, "verdict": "ship"})", true, 0, false, "", {}},
      {R"({"score": -1})", true, 0, false, "", {}},
      {R"({"score": "9"})", true, 0, false, "", {}},
      {R"({"score": 7, "verdict": "ship"})", true, 7, false, "", {}},
      {R"({"score": 9, "verdict": "Ship"})", true, 9, false, "", {}},
      {R"({"score": 8, "verdict": "ship"})", true, 8, true, "", {}},
      {R"({"notes": ["1","2","3","4","5","6","7"]})", true, 0, false, "", {"1", "2", "3", "4", "5"}},
      {R"({"notes": [1, "kept", {"x": 1}]})", true, 0, false, "", {"kept"}},
      {R"({"notes": [1, 2, 3, 4, 5, "a", "b", "c", "d", "e", "f"]})", true, 0, false, "", {"a", "b", "c", "d", "e"}},
      {R"({"idea": 3, "notes": "one"})", true, 0, false, "", {}},
  };
  for (const auto& c : cases) {
    // Puts the answer into the failure message, since the loop would otherwise not show which case
    // failed.
    SCOPED_TRACE(c.answer);
    auto got = parse_critique(c.answer);
    ASSERT_EQ(got.has_value(), c.parses);
    // An answer that was rightly refused has no critique to look into.
    if (!got) continue;
    EXPECT_EQ(got->score, c.score);
    EXPECT_EQ(got->ship, c.ship);
    EXPECT_EQ(got->idea, c.idea);
    EXPECT_EQ(got->notes, c.notes);
  }
}

TEST(ArtDirector, SystemPromptIsTheFixedText) {
  std::string_view p = kArtDirectorSystemPrompt;
  // Size, ends, line count and digest together pin the text byte for byte. The digest alone would
  // do that, but the other checks say more about what changed. An intended edit of the prompt has
  // to update them all.
  EXPECT_EQ(p.size(), 3154u);
  EXPECT_TRUE(p.ends_with("For **ship**, give at most two notes, or none.\r\n"));
  EXPECT_TRUE(p.starts_with("You are the art director reviewing a designer's work"));
  std::size_t lines = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // The cast matters: where char is signed, a byte of 0x80 or more is negative and would pass
    // the comparison unnoticed.
    EXPECT_LT(static_cast<unsigned char>(p[i]), 0x80u);
    if (p[i] == '\n') {
      ++lines;
      // Each newline must follow a carriage return, so an editor that turns the line endings into
      // plain newlines is noticed here.
      EXPECT_EQ(p[i - 1], '\r');
    }
  }
  EXPECT_EQ(lines, 34u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(p.data()), p.size(), digest);
  EXPECT_EQ(text::hex_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)),
            "b602856186c8fa0f86c4c1d1fe1e994ac24d98615b14ebe77d3b56903bc709fb");
}

TEST(ArtDirector, CommandLineWithAndWithoutAModel) {
  auto plain = reviewer_arguments(std::nullopt);
  // The positions are part of the expectation. The empty strings at 7 and 15 are arguments in
  // their own right; dropping one would shift everything after it.
  ASSERT_EQ(plain.size(), 17u);
  EXPECT_EQ(plain.back(), "--no-session-persistence");
  EXPECT_EQ(plain[7], "");
  EXPECT_EQ(plain[9], kArtDirectorSystemPrompt);
  EXPECT_EQ(plain[12], R"({"mcpServers":{}})");
  EXPECT_EQ(plain[15], "");
  // The model adds two arguments at the end, 17 and 2 making 19, and leaves the earlier positions
  // as they were.
  auto with_model = reviewer_arguments(std::string("claude-opus-4-1"));
  ASSERT_EQ(with_model.size(), 19u);
  EXPECT_EQ(with_model[17], "--model");
  EXPECT_EQ(with_model[18], "claude-opus-4-1");
}

TEST(ArtDirector, RequestLineCarriesTheTextThenEachPageAndItsImage) {
  std::string request = review_request_text("A bakery in Ghent", "Direction A");
  EXPECT_EQ(request,
            "# Brief\n\nA bakery in Ghent\n\n# Direction given to the designer\nDirection A\n\n# Pages\n\n"
            "Screenshots follow, full page at 1440px wide.");
  std::string line = review_request_line(request, {{"index.html", "\xff\xd8jpeg"}, {"menu.html", "ab"}});
  ASSERT_TRUE(line.ends_with("}\n"));
  // The request is one line of JSON, ended by its only newline. Line breaks inside the brief have
  // to be escaped, or a reader that goes line by line would see a broken message.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto v = json::parse(line);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["type"], "user");
  const Json& content = (*v)["message"]["content"];
  // One text block and two blocks for each of the two pages: 1 + 2 * 2 = 5.
  ASSERT_EQ(content.size(), 5u);
  EXPECT_EQ(content[0]["text"], request);
  EXPECT_EQ(content[1].dump(), R"({"type":"text","text":"Page: index.html"})");
  EXPECT_EQ(content[2].dump(),
            R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9hqcGVn"}})");
  EXPECT_EQ(content[3]["text"], "Page: menu.html");
  // The two bytes "ab" need one "=" of padding, while the six bytes of the first image need none,
  // so both forms are covered.
  EXPECT_EQ(content[4]["source"]["data"], "YWI=");
  // Looking at the raw text fixes the order of the keys, which the parsed value would not show.
  EXPECT_EQ(line.substr(0, 40), R"({"type":"user","message":{"role":"user",)");
}

TEST(ArtDirector, CostAndTokensOfAResultEvent) {
  struct Case {
    const char* event;
    double cost;
    std::uint64_t tokens;
  };
  // Tokens are the sum of the four usage counts, as in 10 + 20 + 30 + 40 = 100. In the third case
  // the negative, fractional and quoted counts add nothing and 3 is left, while the whole number 2
  // is accepted as a cost. Fields of the wrong type give 0 and are not an error.
  const std::vector<Case> cases = {
      {R"({"type":"result"})", 0, 0},
      {R"({"type":"result","total_cost_usd":0.25,"usage":{"input_tokens":10,"cache_read_input_tokens":20,"cache_creation_input_tokens":30,"output_tokens":40}})", 0.25, 100},
      {R"({"type":"result","total_cost_usd":2,"usage":{"input_tokens":-5,"output_tokens":1.0,"cache_read_input_tokens":"7","cache_creation_input_tokens":3}})", 2, 3},
      {R"({"type":"result","total_cost_usd":"1","usage":[1]})", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    Json e = *json::parse(c.event);
    EXPECT_DOUBLE_EQ(result_cost(e), c.cost);
    EXPECT_EQ(result_tokens(e), c.tokens);
  }
}

// A chat record of the kind the brief is read from.
Json user(const std::string& text) { return Json{{"type", "morvane_user"}, {"text", text}}; }

TEST(ReviewBrief, FromTheUsersOwnMessages) {
  struct Case {
    std::vector<Json> records;
    std::string brief;
  };
  // The brief is the first user text, with the last one added when it differs; those between are
  // left out. Texts that open with "[Automatic check]" are not the user's, and records whose text
  // is missing or not a string are ignored. The last case lacks the closing bracket, so it counts
  // as a request.
  const std::vector<Case> cases = {
      {{}, "(no brief)"},
      {{user("[Automatic check] I rendered the pages"), Json{{"type", "assistant"}}}, "(no brief)"},
      {{user("A site for a ferry line"), user("Make it bolder"), user("A site for a ferry line")},
       "A site for a ferry line"},
      {{user("first"), user("second"), user("third")}, "Original brief: first\n\nLatest request: third"},
      {{user("first"), user("[Automatic check]"), Json{{"type", "morvane_user"}, {"text", 3}},
        Json{{"type", "morvane_user"}}},
       "first"},
      {{user("first"), user("[Automatic check")}, "Original brief: first\n\nLatest request: [Automatic check"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brief_from_records(c.records), c.brief);
  }
  // A text of 16 bytes that is not the whole prefix is the user's own.
  EXPECT_EQ(brief_from_records({user("a"), user("[Automatic chec]")}),
            "Original brief: a\n\nLatest request: [Automatic chec]");
}

// Leaves ship at its default, since review_text is given only a score, an idea and notes to write
// out here.
Critique critique(std::uint64_t score, std::string idea, std::vector<std::string> notes) {
  Critique c;
  c.score = score;
  c.idea = std::move(idea);
  c.notes = std::move(notes);
  return c;
}

TEST(AutoCheckTexts, ReviewAndFixPrompts) {
  // Notes are numbered from 1 in the order given, and the text ends in a newline that the prompts
  // below trim away.
  std::string review = review_text(critique(6, "Tide tables as the grid", {"Set the hero at 160px", "Drop the cards"}));
  EXPECT_EQ(review, "Art director's review (6/10): Tide tables as the grid\n1. Set the hero at 160px\n2. Drop the cards\n");

  // The prompts are put together from these pieces. The director's part begins with a space
  // because it continues the opening sentence, the check's part with a blank line because it
  // starts a new paragraph.
  const std::string opening = "[Automatic check] I rendered the pages you just changed.";
  const std::string closing = "\n\nReply with one short line about what you changed.";
  const std::string director =
      " An art director reviewed them against the brief and the direction. Make the changes in the "
      "review, in order, as a designer pushing the work further (not a restyle away from the "
      "direction or anything the user asked for); look at the result with `screenshot`.\n\n";
  const std::string check =
      "\n\nThe check found these problems. Fix each one (use the screenshot tool to look where it "
      "helps, and leave things that are clearly intentional), then run `check` again.\n\n";
  const std::string report = "index.html (1 issue):\n- [contrast] Low contrast (at `h1`)\n\n";

  // The same text as fix_prompt gives for a review with an empty report, so notes read the same
  // whether the user applies them or the program sends them.
  EXPECT_EQ(review_prompt(review), opening + director + text::trim_white_space(review) + closing);
  struct Case {
    std::optional<std::string> review;
    std::string report;
    std::string prompt;
  };
  // A missing review or an empty report leaves out its whole section, and with both the review
  // comes first. The trailing newlines of each are trimmed, so the blank lines between sections
  // come from the fixed pieces alone.
  const std::vector<Case> cases = {
      {std::nullopt, report, opening + check + text::trim_white_space(report) + closing},
      {review, "", opening + director + text::trim_white_space(review) + closing},
      {review, report,
       opening + director + text::trim_white_space(review) + check + text::trim_white_space(report) + closing},
  };
  for (const auto& c : cases) {
    std::string got = fix_prompt(c.review, c.report);
    EXPECT_EQ(got, c.prompt);
    // The brief tells the program's own messages from the user's by this opening, so every form of
    // the prompt must keep it.
    EXPECT_TRUE(got.starts_with("[Automatic check]"));
    EXPECT_TRUE(got.ends_with(closing));
  }
}

TEST(AutoCheckTexts, LaterRoundsKeepOnlyRenderingIssues) {
  // Eight of the eighteen entries stay. An entry without a kind, with a number as its kind or with
  // "Contrast" in capitals is dropped, so the kind must match exactly.
  Json issues = *json::parse(R"([
    {"kind":"copy","message":"a"},{"kind":"contrast","message":"b"},{"kind":"writing"},
    {"kind":"generic"},{"kind":"font"},{"kind":"tap"},{"kind":"motion"},{"kind":"placeholder"},
    {"kind":"design-system"},{"kind":"image"},{"kind":"empty"},{"kind":"script"},{"message":"no kind"},
    {"kind":3},{"kind":"clipped"},{"kind":"overlap"},{"kind":"overflow"},{"kind":"Contrast"}])");
  keep_rendering_issues(issues);
  std::vector<std::string> kinds;
  for (const auto& i : issues) kinds.push_back(i["kind"]);
  // The list is filtered in place and the order is kept.
  EXPECT_EQ(kinds, (std::vector<std::string>{"contrast", "font", "image", "empty", "script", "clipped",
                                             "overlap", "overflow"}));
  // What remains keeps its other fields: the entry with message "b" was second and has moved to
  // the front.
  EXPECT_EQ(issues[0]["message"], "b");
}

}  // namespace
