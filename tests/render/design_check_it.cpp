// The design check in the real headless browser: one fixture page per finding, each giving exactly
// its message (and its neighbours' edges giving nothing), the caps, the removal of repeats and the
// cut to 30, and a checker that fails in the page failing the check instead of passing it.
#include <gtest/gtest.h>

#include <map>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "render/design_check.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace asio = boost::asio;

namespace {

// Pages collect their script errors the way the tool server's browser does.
const char* kCollector =
    "window.__morvaneErrors = [];"
    "addEventListener('error', (e) => __morvaneErrors.push(String(e.message || e).slice(0, 200)));"
    "addEventListener('unhandledrejection', (e) => __morvaneErrors.push('Unhandled rejection: ' + "
    "String(e.reason).slice(0, 180)));";

// Wraps the body in <main>, which is why the expected selectors start there. An empty `lang`
// leaves the attribute out, as the accessibility fixtures need. `head` comes after the base style,
// so a fixture's rules win over it at equal specificity. The base (Georgia, #111 on the white
// page, no margin) is chosen to give no finding by itself; the "clean" fixture checks that.
std::string page(const std::string& body, const std::string& lang = "en", const std::string& head = "") {
  return "<!doctype html><html" + (lang.empty() ? std::string() : " lang=\"" + lang + "\"") +
         "><head><meta charset=\"utf-8\"><style>body{margin:0;font:16px/1.4 Georgia, serif;color:#111}"
         "</style>" + head + "</head><body><main>" + body + "</main></body></html>";
}

// `n` words of running text with a spaced em dash after every tenth of the first forty.
std::string running_words(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    out += "plain";
    // The dashes fall after words 10, 20, 30 and 40. Texts of 479 and 480 words thus both hold
    // four, and only the length differs: 4 in 479 is reported and 4 in 480, one in every 120
    // words, is not.
    out += (i % 10 == 0 && i <= 40) ? " \xe2\x80\x94 " : " ";
  }
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The writing rules passed to each check. {match} stands for the words found, and an empty "why"
// adds nothing to the message. "no" has no rules of its own and reaches those of "nb" through the
// aliases, so the finding on that page names writing/nb.yaml. The ids are what a design system
// lists under writingOff to silence a rule.
const char* kWriting = R"json({"byLocale":{
  "en":{"avoid":[{"id":"ai-stock-words","word":"seamless","use":"","message":"“{match}” is a stock word of generated copy.","why":"Readers stop trusting it.","applies_to":null}],
        "rules":[{"id":"ai-not-x-but-y","type":"pattern","pattern":"not just [^,]+, it's","flags":"i","message":"“{match}” argues against a claim nobody made.","why":""}]},
  "nb":{"avoid":[{"id":"ai-stock-words","word":"sømløs","use":"","message":"“{match}” is a stock word.","why":"","applies_to":null}],"rules":[]}},
  "aliases":{"no":"nb","nn":"nb"}})json";

// A page in en-GB falls under "en"; the Danish entry lists "leverage" too, so rules of the wrong
// language would show "brug". The long paragraph has 80 words in one sentence, each over six
// letters: lix is 80 / 1 + 100 * 80 / 80 = 180, far over the 20 allowed. The shorter paragraphs
// don't enter that figure, and with 79 words in the long one no score is reported.
const char* kVoice = R"json({"voice":{"source":"en","fallback":null,
  "readability":{"en":{"measure":"lix","max":20}},
  "byLocale":{
    "en":{"avoid":[{"word":"leverage","use":"use","message":"","why":""},{"word":"utilize","use":"(drop it)","message":"Cut filler.","why":""}],
          "terms":[{"preferred":"GitHub","forbidden":["Github"]}],
          "rules":[{"id":"short-headings","type":"length","applies_to":"heading","max_words":3,"message":"Keep headings short.","why":""}]},
    "da":{"avoid":[{"word":"leverage","use":"brug"}],"terms":[],"rules":[]}}}})json";

// The members with defaults come last so that most rows can leave them out. A row that needs a
// design system has to write out the width as well, since aggregate initialization goes by
// position.
struct Fixture {
  // Only printed when a comparison fails; the page's address comes from its place in the list.
  std::string name;
  std::string html;
  // The order counts. The findings must come in the order the checker gives them, which isn't
  // always document order: the missing lang of <html> stands last among the accessibility
  // findings.
  std::vector<std::string> expected;  // "kind|selector|message", selector "null" for none
  // The same 20px button is on two rows: at 390 it is a tap target that is too small, at 1440 it
  // gives nothing.
  std::uint32_t width = 1440;
  // JSON text, parsed by options(); "null" means the page has no design system. Besides fonts and
  // colors it can carry voice rules and a writingOff entry, given once as a list and once as a
  // single string.
  std::string design_system = "null";
};

// Builds the list anew on each call. Env::SetUp calls it to number the routes and the first test
// calls it to number the addresses, so it must give the same rows in the same order each time.
std::vector<Fixture> fixtures() {
  // An endless animation with no prefers-reduced-motion rule. The "motion" page is reported for
  // it, and the same page marked as a video through its meta tag is not.
  const std::string keyframes =
      "<style>@keyframes spin{to{transform:rotate(360deg)}}.spin{animation:spin 1s linear infinite}</style>";
  std::string pairs;
  std::vector<std::string> pair_hits;
  // Ten pairs, where the fixture's cap is eight. Within a pair the second line starts 4px below
  // the first, and a line is 16 * 1.4 = 22.4px high, so they overlap. Pairs are 60px apart: the
  // first ends near 126px and the next starts at 160px, so neighbours don't touch.
  for (int i = 0; i < 10; ++i) {
    const std::string top = std::to_string(100 + 60 * i);
    const std::string below = std::to_string(104 + 60 * i);
    pairs += "<p style=\"position:absolute;left:0;margin:0;top:" + top + "px\">Pair " + std::to_string(i) +
             " first</p><p style=\"position:absolute;left:0;margin:0;top:" + below + "px\">Pair " +
             std::to_string(i) + " second</p>";
    // The last two pairs overlap as well but must not be reported.
    if (i < 8) {
      // Each pair adds two paragraphs, so the first line of pair i is paragraph 2 * i + 1: pair 0
      // is p 1 and pair 7 is p 15. The finding is placed on the first of the two.
      pair_hits.push_back("overlap|main > p:nth-of-type(" + std::to_string(2 * i + 1) + ")|Text \"Pair " +
                          std::to_string(i) + " first\" overlaps \"Pair " + std::to_string(i) + " second\".");
    }
  }
  // The image travels inside the page, so it loads without a request, and the fixtures that use it
  // get findings about alt text only and none about a broken image.
  const std::string dot_gif = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  std::vector<std::string> ten_images;
  // The page holds eleven such images and no lang attribute. Ten findings fill the cap, so neither
  // the eleventh image nor the missing lang is reported.
  for (int i = 1; i <= 10; ++i) {
    ten_images.push_back("a11y|main > img:nth-of-type(" + std::to_string(i) +
                         ")|Image has no alt text (use alt=\"\" if it's decorative).");
  }
  std::vector<std::string> five_errors;
  std::string seven_throws;
  for (int i = 1; i <= 7; ++i) {
    // Each throw has a script element of its own. An uncaught error ends only the script it occurs
    // in, so all seven are raised.
    seven_throws += "<script>throw new Error('failure " + std::to_string(i) + "')</script>";
    // Seven errors occur and the first five are expected. They belong to no element, hence the
    // selector "null".
    if (i <= 5) five_errors.push_back("script|null|Script error: Uncaught Error: failure " + std::to_string(i));
  }
  // Three sections use this gradient and are counted. Four others stay out of the count: one from
  // 100 to 128 instead of 131, one of translucent black, one drawing 1px grid lines, and one whose
  // two colours meet at a hard edge at 50%. A count of 3 therefore shows that those were left
  // alone.
  const std::string grey = "linear-gradient(rgb(100, 100, 100), rgb(131, 131, 131))";
  // Ends inside an open style attribute. Whoever uses it must add the gradient, any further
  // properties, and then the closing quote and tag.
  const std::string section = "<section style=\"width:600px;height:200px;background-image:";

  // Many rows come in pairs on either side of a limit. A page 1441px wide in 1440 passes, while
  // 1500px is reported as 60 over. Text 2px outside its clipping box passes and 3px is reported. A
  // contrast of 4.42 passes although the message asks for 4.5, and 4.3 doesn't. When a limit in
  // the checker moves, change both rows of its pair.
  return {
      {"clean", page("<h1>Quiet page</h1><p>Nothing here needs fixing.</p>"), {}},
      {"overflow", page("<h1>A wide page</h1><div style=\"width:1500px;height:10px\"></div>"),
       {"overflow|null|The page scrolls sideways: it is 1500px wide in a 1440px viewport.",
        "overflow|main > div|Sticks out past the right edge by 60px."}},
      {"overflow within a pixel", page("<h1>A wide page</h1><div style=\"width:1441px;height:10px\"></div>"), {}},
      {"clipped by its own box",
       page("<h1>Boxes</h1><p style=\"width:100px;height:20px;overflow:hidden;white-space:nowrap;margin:0\">A line too long for its box</p>"
            "<p style=\"width:100px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis;margin:0\">A line cut with an ellipsis</p>"),
       {"clipped|main > p:nth-of-type(1)|Text \"A line too long for its box\" doesn't fit its box and is cut off."}},
      // Screen-reader-only text: a 1 × 1 px clipped box, hidden on purpose.
      {"text for screen readers only",
       page("<h1>Hidden words</h1><p><a href=\"#n\">Change<span style=\"position:absolute;width:1px;height:1px;overflow:hidden;"
            "clip:rect(0 0 0 0);white-space:nowrap\"> your name</span></a></p>"), {}},
      {"clipped by ancestors",
       page("<h1>Boards</h1>"
            "<div class=\"board\" style=\"position:relative;width:300px;height:200px;overflow:hidden\">"
            "<p style=\"position:absolute;margin:0;top:0;left:0;width:350px\">Wide one</p>"
            "<p style=\"position:absolute;margin:0;top:40px;left:0;width:320px\">Wide two</p>"
            "<p style=\"position:absolute;margin:0;top:80px;left:0;width:310px\">Wide three</p>"
            "<p style=\"position:absolute;margin:0;top:120px;left:0;width:302px\">Just inside</p></div>"
            "<div class=\"frame\" style=\"position:relative;width:300px;height:100px;overflow:hidden\">"
            "<p style=\"position:absolute;margin:0;top:0;left:0;width:303px\">Three over</p></div>"
            "<div class=\"scroller\" style=\"width:200px;height:60px;overflow:auto\"><p style=\"width:400px;margin:0\">Scrolls sideways inside</p></div>"
            "<div class=\"track\" style=\"position:relative;width:200px;height:40px;overflow:hidden\">"
            "<p class=\"marquee\" style=\"position:absolute;margin:0;width:400px\">Moving text in a marquee</p></div>",
            "en",
            "<style>@keyframes slide{to{transform:translateX(-200px)}}.marquee{animation:slide 5s linear infinite}"
            "@media (prefers-reduced-motion: reduce){.marquee{animation:none}}</style>"),
       {"clipped|main > div.board:nth-of-type(1) > p:nth-of-type(1)|3 pieces of text spill outside main > div.board:nth-of-type(1) and are cut off, e.g. \"Wide one\" by 50px.",
        "clipped|main > div.frame:nth-of-type(2) > p|Text \"Three over\" spills 3px outside main > div.frame:nth-of-type(2) and is cut off."}},
      {"overlap",
       page("<p style=\"position:absolute;top:100px;left:0;margin:0\">First words</p>"
            "<p style=\"position:absolute;top:104px;left:0;margin:0\">Second words</p>"
            // A display line whose line box reaches the caption under it, but whose glyphs don't.
            "<p style=\"position:absolute;top:300px;left:0;margin:0;font-size:80px;line-height:1\">Display</p>"
            "<p style=\"position:absolute;top:372px;left:0;margin:0;font-size:14px;line-height:1\">A caption under it</p>"),
       {"overlap|main > p:nth-of-type(1)|Text \"First words\" overlaps \"Second words\"."}},
      {"overlap stops at eight", page(pairs), pair_hits},
      {"images",
       page("<h1>Pictures</h1><img src=\"/missing.png\" alt=\"\"><image-slot label=\"Hero photo\"></image-slot>"),
       {"image|main > img|Image doesn't load: /missing.png",
        "placeholder|main > image-slot[label=\"Hero photo\"]|Image slot \"Hero photo\" is still empty (use search_photos or leave it for the user)."}},
      {"font",
       page("<h1>Type</h1><p style=\"font-family:'Morvane Missing Face', serif\">Set in a face that never loads.</p>",
            "en", "<style>@font-face{font-family:'Morvane Missing Face';src:url(/fonts/missing.woff2)}</style>"),
       {"font|main > p|Font \"Morvane Missing Face\" isn't loaded, so a fallback shows instead. Load it (Google Fonts) or pick another."}},
      {"undeclared font",
       page("<h1>Type</h1><p style=\"font-family:Fraunces, serif\">Set in a face no rule declares.</p>"),
       {"font|main > p|Font \"Fraunces\" isn't loaded, so a fallback shows instead. Load it (Google Fonts) or pick another."}},
      // Installed with the test machine's packages (fonts-dejavu-core); measured, not declared.
      {"installed font",
       page("<h1>Type</h1><p style=\"font-family:'DejaVu Serif', serif\">Set in a face the machine has.</p>"), {}},
      // Each chip's colour is composited over what lies behind it: 0.6 black over #f0f0f0 is
      // rgb(96, 96, 96); 0.7 white over #111 is rgb(183.6, 183.6, 183.6) (9.5:1 for #111, no
      // finding); 0.3 white over #111 is rgb(88.4, 88.4, 88.4); half black over half blue over
      // the white page is rgb(63.75, 63.75, 127.5) (9.3:1 for white); half-black ink on white
      // is rgb(127.5, 127.5, 127.5). Over an image nothing is known, so nothing is said.
      {"translucent chips",
       page("<h1>Chips</h1>"
            "<section style=\"background:#f0f0f0;padding:20px\"><span style=\"background:rgba(0,0,0,0.6);color:#777\">On a dark chip</span></section>"
            "<section style=\"background:#111;padding:20px\"><span style=\"background:rgba(255,255,255,0.7);color:#111\">900</span></section>"
            "<section style=\"background:#111;padding:20px\"><span style=\"background:rgba(255,255,255,0.3);color:#111\">Faint chip</span></section>"
            "<div style=\"background:rgba(0,0,255,0.5)\"><p style=\"background:rgba(0,0,0,0.5);color:#fff;margin:0\">Two veils</p></div>"
            "<p style=\"color:rgba(0,0,0,0.5)\">Half-black ink</p>"
            "<div style=\"background-image:linear-gradient(#000,#000);padding:20px\"><span style=\"background:rgba(255,255,255,0.5);color:#777\">Over a photo</span></div>"),
       {"contrast|main > section:nth-of-type(1) > span|Text \"On a dark chip\" has a contrast ratio of 1.4:1 (needs 4.5:1).",
        "contrast|main > section:nth-of-type(3) > span|Text \"Faint chip\" has a contrast ratio of 2.7:1 (needs 4.5:1).",
        "contrast|main > p|Text \"Half-black ink\" has a contrast ratio of 4.0:1 (needs 4.5:1)."}},
      // A colour mix computes to color(srgb ...), which is read; a form that can't be read (oklch)
      // hides the ground behind it, so nothing is said rather than a figure for the wrong colour.
      {"mixed and unreadable grounds",
       page("<h1>Grounds</h1>"
            "<p style=\"background:color-mix(in srgb, #000 50%, #fff);color:#fff\">Mixed half grey</p>"
            "<p style=\"background:color-mix(in srgb, #1f4d43 90%, #fff);color:#fff\">Mixed spruce</p>"
            "<p style=\"background:oklch(0.3 0.05 160);color:#fff\">Unreadable ground</p>"),
       {"contrast|main > p:nth-of-type(1)|Text \"Mixed half grey\" has a contrast ratio of 4.0:1 (needs 4.5:1)."}},
      {"contrast",
       page("<h1>Greys</h1><p style=\"color:#888\">Grey on white</p><p style=\"color:#777\">Passes at 4.48</p>"
            "<p style=\"color:#787878\">Passes at 4.42</p><p style=\"color:#7a7a7a\">Just under</p>"
            "<p style=\"color:#888;font-size:19px;font-weight:700\">Bold and large</p>"
            "<div style=\"background-image:linear-gradient(#fff,#fff)\"><p style=\"color:#ccc\">On an image</p></div>"),
       {"contrast|main > p:nth-of-type(1)|Text \"Grey on white\" has a contrast ratio of 3.5:1 (needs 4.5:1).",
        "contrast|main > p:nth-of-type(4)|Text \"Just under\" has a contrast ratio of 4.3:1 (needs 4.5:1)."}},
      {"tap on a phone", page("<h1>Phone layout</h1><button style=\"width:20px;height:20px;padding:0;border:0\">x</button>"),
       {"tap|main > button|Tap target \"x\" is 20\xc3\x97" "20px; make it at least 44\xc3\x97" "44."}, 390},
      {"tap on a desktop", page("<h1>Phone layout</h1><button style=\"width:20px;height:20px;padding:0;border:0\">x</button>"), {}},
      {"script errors", page("<h1>Script errors</h1>" + seven_throws), five_errors},
      {"design system",
       page("<h1>System</h1><p style=\"color:#663399\">Off palette</p><p style=\"font-family:Verdana\">Other face</p>"),
       {"design-system|main > p:nth-of-type(1)|Color rgb(102, 51, 153) isn't in the design system's palette; use its color variables.",
        "design-system|null|1 elements set raw hex colors in style attributes; use the design system's color variables.",
        "design-system|null|Font \"Verdana\" isn't part of the design system (Georgia)."},
       1440, R"({"fonts":["Georgia"],"colors":["#111111","#fff","#0055ffcc"]})"},
      {"accessibility",
       page("<h2>Section</h2><h4>Deep</h4><img src=\"" + dot_gif + "\" width=\"10\" height=\"10\">"
            "<button style=\"width:50px;height:50px\"></button><input name=\"email\">"
            "<div tabindex=\"2\">Focus me</div><div onclick=\"void 0\">Go</div>", ""),
       {"a11y|main > img|Image has no alt text (use alt=\"\" if it's decorative).",
        "a11y|main > button|Button has no accessible name; screen readers announce it as blank. Add text or aria-label.",
        "a11y|main > input|Form field email has no label (a placeholder isn't one).",
        "a11y|main > div:nth-of-type(1)|tabindex=\"2\" changes the keyboard focus order; use 0 or the DOM order.",
        "a11y|main > div:nth-of-type(2)|Clickable div can't be reached by keyboard; use a <button>.",
        "a11y|main > h2|The page has headings but no <h1>.",
        "a11y|main > h4|Heading levels skip from h2 to h4; screen-reader users navigate by them.",
        "a11y|null|The <html> element has no lang attribute (e.g. lang=\"en\")."}},
      {"accessibility stops at ten",
       page("<h1>Gallery</h1>" + repeat("<img src=\"" + dot_gif + "\" width=\"10\" height=\"10\">", 11), ""),
       ten_images},
      {"placeholder copy", page("<h1>Welcome</h1><p>Lorem ipsum dolor sit amet.</p>"),
       {"copy|main > p|Placeholder copy \"Lorem ipsum\" is still on the page; write real copy for this audience."}},
      {"bracketed placeholder", page("<h1>[Company name] makes things</h1>"),
       {"copy|main > h1|Placeholder copy \"[Company name]\" is still on the page; write real copy for this audience."}},
      {"voice",
       page("<h1>A heading with far too many words</h1><p>We leverage Github daily.</p><ul><li>Please utilize this</li></ul>"
            "<p>" + repeat("abcdefgh ", 79) + "abcdefgh.</p>", "en-GB"),
       {"copy|main > p:nth-of-type(1)|\"leverage\" is on the voice guide's avoid list; use \"use\". (en voice rules)",
        "copy|main > ul > li|\"utilize\": Cut filler: drop it. (en voice rules)",
        "copy|main > p:nth-of-type(1)|\"Github\" should be written \"GitHub\". (en voice rules)",
        "copy|main > p:nth-of-type(1)|\"Github\" should be \"GitHub\" (voice guide terms). (en voice rules)",
        "copy|main > h1|\"A heading with far too many words\" is too long: Keep headings short. (en voice rules)",
        "copy|null|Running text scores 180.0 on lix; the voice guide aims for at most 20. Shorter sentences and more common words help. (en voice rules)"},
       1440, kVoice},
      {"voice below the readability floor",
       page("<h1>Short</h1><p>" + repeat("abcdefgh ", 78) + "abcdefgh.</p><p>GitHub and GITHUB both.</p>", "en"),
       {}, 1440, kVoice},
      {"writing",
       page("<h1>Plain</h1><p>A seamless way to work.</p><p>It is not just a tool, it's a partner.</p>"),
       {"writing|main > p:nth-of-type(1)|\"seamless\": \xe2\x80\x9cseamless\xe2\x80\x9d is a stock word of generated copy. Readers stop trusting it. (reads as machine-written; writing/en.yaml)",
        "writing|main > p:nth-of-type(2)|\"not just a tool, it's\": \xe2\x80\x9cnot just a tool, it's\xe2\x80\x9d argues against a claim nobody made. (reads as machine-written; writing/en.yaml)"}},
      {"writing rule switched off",
       page("<h1>Plain</h1><p>A seamless way to work.</p><p>It is not just a tool, it's a partner.</p>"),
       {"writing|main > p:nth-of-type(2)|\"not just a tool, it's\": \xe2\x80\x9cnot just a tool, it's\xe2\x80\x9d argues against a claim nobody made. (reads as machine-written; writing/en.yaml)"},
       1440, R"({"voice":{"byLocale":{"*":{}},"writingOff":["ai-stock-words"]}})"},
      {"writing through an alias", page("<h1>Enkel</h1><p>En sømløs dag.</p>", "no"),
       {"writing|main > p|\"sømløs\": \xe2\x80\x9csømløs\xe2\x80\x9d is a stock word. (reads as machine-written; writing/nb.yaml)"}},
      {"dashes in 479 words", page("<h1>Dashes</h1><p>" + running_words(479) + "</p>"),
       {"writing|null|4 dashes in 479 words of running text; models use the dash as their only connector. Use full stops, commas, colons or brackets for most of them."}},
      {"dashes in 480 words", page("<h1>Dashes</h1><p>" + running_words(480) + "</p>"), {}},
      {"dashes switched off", page("<h1>Dashes</h1><p>" + running_words(479) + "</p>"), {}, 1440,
       R"({"voice":{"byLocale":{"*":{}},"writingOff":"ai-dashes"}})"},
      {"purple gradient",
       page("<h1>Launch week</h1><section style=\"height:400px;background:linear-gradient(135deg,#7c3aed,#2563eb)\"></section>"),
       {"generic|main > section|A purple-to-blue gradient is the most recognizable generated-design clich\xc3\xa9. Use the project's own palette. (Leave it if the brief asked for exactly this.)"}},
      {"gradient surfaces",
       page("<h1>Plain grounds</h1>" + repeat(section + grey + "\"></section>", 3) +
            section + "linear-gradient(rgb(100, 100, 100), rgb(128, 128, 128))\"></section>" +
            section + "linear-gradient(rgba(0, 0, 0, 0.6), rgba(0, 0, 0, 0.3))\"></section>" +
            section + "linear-gradient(#ddd 1px, transparent 1px);background-size:20px 20px\"></section>" +
            section + "linear-gradient(#ff0000 50%, #0000ff 50%)\"></section>"),
       {"generic|main > section:nth-of-type(1)|3 large gradient surfaces. Pick flat color with one deliberate exception, or a real material from the art direction. (Leave it if the brief asked for exactly this.)"}},
      {"default type", page("<h1>Welcome to the page</h1><p>Body copy set in the usual face.</p>", "en",
                            "<style>body{font-family:Inter, sans-serif}</style>"),
       {"font|main > h1|Font \"Inter\" isn't loaded, so a fallback shows instead. Load it (Google Fonts) or pick another.",
        "generic|main > h1|Headline and text are both in Inter, the default voice of generated UI. Choose type with character from the art direction. (Leave it if the brief asked for exactly this.)"}},
      {"default type under a design system", page("<h1>Welcome to the page</h1><p>Body copy set in the usual face.</p>", "en",
                            "<style>body{font-family:Inter, sans-serif}</style>"),
       // Inter is named but neither declared nor installed: a fallback shows, and that is said.
       {"font|main > h1|Font \"Inter\" isn't loaded, so a fallback shows instead. Load it (Google Fonts) or pick another."},
       1440, R"({"fonts":["Inter"]})"},
      {"warm paper and a serif", page("<h1>Slow mornings</h1><p>Notes from the kitchen table.</p>", "en",
                            "<style>body{background:#f5efe6}h1{font-family:Fraunces, serif}</style>"),
       {"font|main > h1|Font \"Fraunces\" isn't loaded, so a fallback shows instead. Load it (Google Fonts) or pick another.",
        "generic|main > h1|A serif headline (Fraunces) on a warm cream ground is the house look of AI-made design right now. Take the ground and type from the art direction instead. (Leave it if the brief asked for exactly this.)"}},
      {"control room", page("<h1>System status</h1><p>All services answer within their limits.</p><p>Last deploy at noon.</p>", "en",
                            "<style>body{background:#0b0b0f;color:#e0e0e0}p{font-family:monospace}</style>"),
       {"generic|main > h1|Near-black ground with monospace text throughout is the dark house look (the \"control room\"). Use it only if the brief really is a terminal or a cockpit. (Leave it if the brief asked for exactly this.)"}},
      {"tracked labels", page("<h1>Feature overview</h1>" + repeat("<p><span class=\"eyebrow\">Label</span> and its line.</p>", 6), "en",
                            "<style>.eyebrow{text-transform:uppercase;font-size:12px;letter-spacing:0.1em}</style>"),
       {"generic|main > p:nth-of-type(1) > span.eyebrow|6 small, tracked, uppercase labels. One or two can work; on every heading and card they're a generated-design tic. Let hierarchy come from size, weight and placement. (Leave it if the brief asked for exactly this.)"}},
      {"gradient text and glass", page("<h1 class=\"shine\">Bright futures</h1><div class=\"glass\">One pane</div><div class=\"glass\">Two panes</div>", "en",
                            "<style>.shine{background:linear-gradient(90deg,#e11d48,#f59e0b);-webkit-background-clip:text;background-clip:text;color:transparent}"
                            ".glass{width:200px;height:100px;backdrop-filter:blur(8px)}</style>"),
       {"generic|main > h1.shine|Gradient-filled text is a stock AI flourish. Set it in a solid color and let the type do the work. (Leave it if the brief asked for exactly this.)",
        "generic|main > div.glass:nth-of-type(1)|2 frosted-glass (backdrop blur) surfaces. Keep it for one overlay at most. (Leave it if the brief asked for exactly this.)"}},
      {"hero", page("<span class=\"pill\">New in 2026</span><h1 class=\"hero\">Plan every launch</h1>"
                    "<div class=\"actions\"><button>Start free</button> <button>Book a demo</button></div>", "en",
                    "<style>.hero{text-align:center;width:700px;margin:24px auto 0}.actions{text-align:center}"
                    ".actions button{width:140px;height:44px}"
                    ".pill{display:inline-block;height:24px;line-height:24px;padding:0 10px;border-radius:12px;background:#eee}</style>"),
       {"generic|main > h1.hero|Centered headline with two buttons under it is the template every generated landing page opens with. Build the first screen around this product's one idea. (Leave it if the brief asked for exactly this.)",
        "generic|main > span.pill|The rounded \"New in 2026\" badge above the headline is a stock pattern. Drop it or work the fact into the page differently. (Leave it if the brief asked for exactly this.)"}},
      // The same two buttons under a headline whose box is centred but whose words are set left.
      {"left-aligned headline in a centred column", page("<h1 class=\"hero\" style=\"font-size:48px\">Every launch, campaign and quarter planned in one calm place</h1>"
                    "<div class=\"actions\"><button>Start free</button> <button>Book a demo</button></div>", "en",
                    "<style>.hero{width:700px;margin:24px auto 0}.actions{width:700px;margin:0 auto}"
                    ".actions button{width:140px;height:44px}</style>"),
       {}},
      {"hero in a deck", page("<deck-stage></deck-stage><span class=\"pill\">New in 2026</span><h1 class=\"hero\">Plan every launch</h1>"
                    "<div class=\"actions\"><button>Start free</button> <button>Book a demo</button></div>", "en",
                    "<style>.hero{text-align:center;width:700px;margin:24px auto 0}.actions{text-align:center}"
                    ".actions button{width:140px;height:44px}"
                    ".pill{display:inline-block;height:24px;line-height:24px;padding:0 10px;border-radius:12px;background:#eee}</style>"),
       {}},
      {"card grid and emoji", page("<h1>What you get</h1><div class=\"grid\">" +
                    repeat("<div class=\"card\"><h2>Fast</h2><p>Pages that open at once.</p></div>", 3) +
                    "</div><p><span>\xf0\x9f\x9a\x80</span> <span>\xe2\x9c\xa8</span> and more</p>", "en",
                    "<style>.grid{display:flex;gap:20px}.card{width:300px;height:150px;background:#f0f0f0}</style>"),
       {"generic|main > div.grid|3 identical cards in a row, each with a heading and a blurb: the feature grid every generated page has. Vary scale and emphasis, use a list, a table or one large item, or cut it. (Leave it if the brief asked for exactly this.)",
        "generic|main > p > span:nth-of-type(1)|2 emoji used as icons. Draw simple SVG icons in the design's own line and color, or use none. (Leave it if the brief asked for exactly this.)"}},
      {"pulsing dot", page("<h1>Live results</h1><p><span class=\"dot\"></span> Counting now</p>", "en",
                    "<style>@keyframes pulse{50%{opacity:.4}}.dot{display:inline-block;width:10px;height:10px;border-radius:50%;"
                    "background:#e11d48;animation:pulse 2s infinite}@media (prefers-reduced-motion: reduce){.dot{animation:none}}</style>"),
       {"generic|main > p > span.dot|A small pulsing \"live\" dot is a generated-design tic. Show status with words or drop it. (Leave it if the brief asked for exactly this.)"}},
      {"same radius and shadows", page("<h1>Soft cards</h1>" + repeat("<div class=\"soft\">Card</div>", 5), "en",
                    "<style>.soft{width:100px;height:100px;margin:10px;background:#eee;border-radius:12px;box-shadow:0 4px 12px rgba(0,0,0,.15)}</style>"),
       // Both findings fall on the first box; one element keeps one finding of a kind.
       {"generic|main > div.soft:nth-of-type(1)|5 of 5 boxes share a 12px radius, the default soft-card look. Decide corners on purpose: square, fully round, or a radius that belongs to the concept. (Leave it if the brief asked for exactly this.)"}},
      {"boxes in boxes", page("<h1>Account settings</h1><div class=\"panel\"><div class=\"card\"><div class=\"inner\">Nested</div></div></div>", "en",
                    "<style>.panel{width:900px;height:600px;background:#f4f4f4}.card{width:600px;height:400px;background:#fff}"
                    ".inner{width:300px;height:200px;background:#eaeaea}</style>"),
       {"generic|main > div.panel > div.card > div.inner|A card inside a card inside a panel. Flatten it: one surface per level, with space and type doing the grouping. (Leave it if the brief asked for exactly this.)"}},
      {"motion", page("<h1>Spinning page</h1><div class=\"spin\" style=\"width:50px;height:50px\"></div>", "en", keyframes),
       {"motion|main > div.spin|The page runs 1 long or looping animation but ignores prefers-reduced-motion. Show the still end state when it's set (a @media (prefers-reduced-motion: reduce) rule, or check matchMedia in the script)."}},
      {"motion in a video page",
       page("<h1>Spinning page</h1><div class=\"spin\" style=\"width:50px;height:50px\"></div>", "en",
            keyframes + "<meta name=\"morvane:type\" content=\"video\">"),
       {}},
      {"motion by script",
       page("<h1>Loop forever</h1><script>requestAnimationFrame(function f() { requestAnimationFrame(f); });</script>"),
       {"motion|null|The page animates with requestAnimationFrame but ignores prefers-reduced-motion. Show the still end state when it's set (a @media (prefers-reduced-motion: reduce) rule, or check matchMedia in the script)."}},
      {"empty", page(""), {"empty|null|The page renders almost nothing."}},
  };
}

// Holds what the tests of this program share: the runtime, the cache folder and a local server
// with all the pages. Everything is made in SetUp, so nothing here can be used from a static
// initializer.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    core::start_runtime(4);
    // A pointer to a folder that lives elsewhere; this class doesn't own it. The path goes into
    // the environment before any test launches a renderer.
    cache = &test::lasting_temp_dir("morvane-render-cache-");  // gtest never deletes its environments
    ::setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
    // Port 0 lets the system pick a free one, so runs side by side don't collide. url() asks the
    // server for the port it got.
    server = net::HttpServer::bind(0);
    net::Router router;
    // Makes a handler that answers with one fixed page. The inner lambda holds its own copy of the
    // text, because the parameter is gone once `serve` returns while the handler is called much
    // later.
    auto serve = [](std::string html) {
      return [html](net::Request&) -> asio::awaitable<net::Response> {
        co_return net::Response::with_body(200, "text/html; charset=utf-8", html);
      };
    };
    int i = 0;
    // The route comes from the place in the list: the first fixture is /fixture-0.html. The first
    // test counts the same way, and the two must stay in step.
    for (const auto& f : fixtures()) router.add("GET", "/fixture-" + std::to_string(i++) + ".html", serve(f.html));
    // A page with more findings than are shown. The kinds are added in order, so it can be told
    // which of them fall behind the cut.
    std::string many = "<h1>Many findings</h1>";
    // No route answers these addresses, so the images fail to load. The empty alt marks them as
    // decorative and keeps them from giving an accessibility finding as well.
    for (int k = 0; k < 29; ++k) many += "<img src=\"/gone-" + std::to_string(k) + ".png\" alt=\"\">";
    for (int k = 0; k < 9; ++k) many += "<image-slot label=\"Slot " + std::to_string(k) + "\"></image-slot>";
    // Two slots with the same label get the same selector text, so the second counts as a repeat.
    // With the nine above that makes ten findings from eleven slots.
    many += "<image-slot label=\"Same\"></image-slot><image-slot label=\"Same\"></image-slot>";
    // Twelve lines too faint to read, of which six are counted; the rest show the cap on contrast
    // findings.
    for (int k = 0; k < 12; ++k) many += "<p style=\"color:#999\">Faint line " + std::to_string(k) + "</p>";
    router.add("GET", "/many.html", serve(page(many)));
    // A page with nothing to report, used by the last test, which breaks the checker's
    // surroundings after loading it.
    router.add("GET", "/blank.html", serve(page("<h1>Blank</h1>")));
    // The router is moved into the server, so each route has to be added before this line.
    server->serve(std::move(router));
  }
  files::TempDir* cache = nullptr;
  // Null until SetUp has run, and then held for the rest of the run, so the pages stay reachable
  // for every test.
  std::shared_ptr<net::HttpServer> server;
};
// gtest hands back the base type, hence the cast. Registration happens during static
// initialization but SetUp runs only when the tests start, so `env` is set well before its server
// is.
Env* env = static_cast<Env*>(::testing::AddGlobalTestEnvironment(new Env));

// Only for use inside a test: it reads the port of a server that exists only after Env::SetUp.
std::string url(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(env->server->port()) + "/" + name;
}

// Waits for a coroutine on the test's own thread and returns its value, or throws what it threw.
// The awaitable can't be copied, so it is taken by value and moved on.
template <class T>
T run(asio::awaitable<T> task) {
  return core::block_on(std::move(task));
}

// Puts each finding into the form that Fixture::expected uses, in the order given. A finding about
// the whole page has no selector and gets the word "null". A kind or message that isn't text makes
// get throw, which fails the test.
std::vector<std::string> lines_of(const Json& result) {
  std::vector<std::string> out;
  for (const Json& i : result["issues"]) {
    out.push_back(i["kind"].get<std::string>() + "|" +
                  (i["selector"].is_string() ? i["selector"].get<std::string>() : "null") + "|" +
                  i["message"].get<std::string>());
  }
  return out;
}

// The collector has to be added before a page is opened. It runs only in documents created
// afterwards, and there ahead of the page's own scripts, so errors thrown while the page loads are
// caught too. The seven throwing scripts depend on that.
render::RenderingSession checking_session() {
  auto s = run(render::launch_renderer());
  run(render::add_script_on_new_document(s, kCollector));
  return s;
}

// The design system arrives as text and is parsed here, so "null" becomes a JSON null. The writing
// rules go along with each check, which means that every fixture page must also be free of the
// phrases they name unless it expects them.
Json options(const std::string& design_system) {
  return {{"designSystem", Json::parse(design_system)}, {"writing", Json::parse(kWriting)}};
}

}  // namespace

// One browser session serves all fixtures in turn. Errors and styles of one page must therefore
// not reach the next, and the rows expecting nothing would show it if they did.
TEST(DesignCheck, EachFixtureGivesExactlyItsFindings) {
  auto s = checking_session();
  int i = 0;
  for (const auto& f : fixtures()) {
    // i++ must move on once per fixture, also for one that fails, or the following rows would be
    // compared with the wrong page. Height and scale stay at 900 and 1; only the width varies.
    run(render::open_page(s, url("fixture-" + std::to_string(i++) + ".html"), f.width, 900, 1));
    Json result = run(render::run_design_check(s, options(f.design_system)));
    // Compares the complete list, so a finding too many, one too few or a changed order fails. The
    // checks below EXPECT go on, so one run reports all the fixtures that are off.
    EXPECT_EQ(lines_of(result), f.expected) << f.name;
    // Shows that the check really ran at the fixture's width; without that, a phone finding or its
    // absence would prove little.
    EXPECT_EQ(result["stats"]["width"], Json(f.width)) << f.name;
  }
}

// Three limits work one after the other here: the cap within a kind, the removal of repeats, and
// the cut of the final list. The total is counted before that last cut, so it stays at 45 while 30
// are returned.
TEST(DesignCheck, CapsRepeatsAndTheCutToThirty) {
  auto s = checking_session();
  run(render::open_page(s, url("many.html"), 1440, 900, 1));
  Json result = run(render::run_design_check(s, options("null")));
  std::map<std::string, int> kinds;
  // operator[] starts a kind at 0 when it is first seen, so kinds that were cut away completely
  // don't appear in the map at all.
  for (const Json& i : result["issues"]) kinds[i["kind"].get<std::string>()]++;
  // 29 broken images, 10 slots of which two share one selector text, 6 of 12 faint lines.
  EXPECT_EQ(result["stats"]["total"], Json(45));
  // Only the list is shortened, by 15 of the 45.
  EXPECT_EQ(result["issues"].size(), 30u);
  // The images take the first 29 places and one slot the last. The other nine slots and all six
  // contrast findings fall behind the cut, so the map must have no entry for contrast.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"image", 29}, {"placeholder", 1}}));
  // Index 29 is the last place left. The first slot of the page holds it, so the cut keeps the
  // page's order within a kind.
  EXPECT_EQ(result["issues"][29]["message"],
            "Image slot \"Slot 0\" is still empty (use search_photos or leave it for the user).");
  auto text = render::format_check_issues("many.html", result);
  // ASSERT, because the next line dereferences the text.
  ASSERT_TRUE(text);
  // rfind with position 0 compares the beginning only, so the findings after the first are left
  // open. The heading counts the 30 that are listed and not the 45 found.
  EXPECT_EQ(text->rfind("many.html (30 issues):\n- [image] Image doesn't load: /gone-0.png (at `main > img:nth-of-type(1)`)\n", 0), 0u);
}

// An error inside the checker must come out as an Error. If it ended as an empty list of findings,
// a page that was never examined would look like one with nothing to fix.
TEST(DesignCheck, ACheckerThatFailsInThePageFailsTheCheck) {
  auto s = checking_session();
  run(render::open_page(s, url("blank.html"), 1440, 900, 1));
  struct Case {
    std::string page_script;  // run first, to break what the checker relies on
    std::string error;
  };
  // The two rows break different things: a getter that throws when the fonts are read, and a style
  // lookup that returns null, so that the checker's own access fails. In both, the error's name
  // and message must reach the caller behind the same opening words.
  const std::vector<Case> cases = {
      {"Object.defineProperty(document, 'fonts', {get() { throw new TypeError('fonts are gone'); }})",
       "the design check failed in the page: TypeError: fonts are gone"},
      {"window.getComputedStyle = () => null",
       "the design check failed in the page: TypeError: Cannot read properties of null (reading 'display')"},
  };
  for (const auto& c : cases) {
    // Loading the page again gives a new document and window, which undoes what the previous row
    // broke.
    run(render::open_page(s, url("blank.html"), 1440, 900, 1));
    // Runs after open_page and not before: opening a page waits for its fonts, so a broken
    // document.fonts would already disturb that step.
    run(render::evaluate(s, c.page_script));
    try {
      run(render::run_design_check(s, options("null")));
      // Reached only when the check returned normally. ADD_FAILURE doesn't throw, so the next row
      // still runs.
      ADD_FAILURE() << c.page_script;
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), c.error);
    }
  }
  // A page whose fonts never settle fails within the limit given.
  run(render::open_page(s, url("blank.html"), 1440, 900, 1));
  // The promise it puts in place never settles, so the checker waits for the fonts until its time
  // runs out. The closing 0 gives evaluate a plain number to return in place of the font set that
  // defineProperty returns.
  run(render::evaluate(s, "Object.defineProperty(document.fonts, 'ready', {get() { return new Promise(() => {}); }}); 0"));
  try {
    // The short limit keeps the test quick, since the full time is always used up here.
    run(render::run_design_check(s, options("null"), std::chrono::milliseconds(500)));
    ADD_FAILURE() << "a page that never settles must fail the check";
  } catch (const Error& e) {
    // The limit reaches the command itself, so the text is that of a timed-out Runtime.evaluate
    // and not "the design check failed in the page". The 500 ms are shown as 1 s.
    EXPECT_EQ(error_text(e), "Runtime.evaluate: Chrome didn't answer within 1 s");
  }
}
