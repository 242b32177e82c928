// Comment rules: pins, the message to Claude and the panel's labels.
import { describe, expect, it } from "vitest";
import type { Comment } from "../lib/types";
import { ageText, applyCommentsMessage, commentPageLabel, pinsFor } from "./comments";

const c = (over: Partial<Comment>): Comment => ({ id: 0, time: 0, resolved: false, note: "", page: "index.html", selector: null, html: "", text: "", ...over });

describe("comments", () => {
  it("pins the open comments of the page that have a selector", () => {
    const list = [
      c({ id: 1, selector: "h1", text: "Harbor" }), c({ id: 2, selector: "p", resolved: true }),
      c({ id: 3, selector: null }), c({ id: 4, selector: ".cta", page: "about.html" }),
    ];
    expect(pinsFor(list, "index.html")).toEqual([{ n: 1, selector: "h1", text: "Harbor", html: "" }]);
    expect(pinsFor(list, null)).toEqual([]);
  });

  it("numbers the comments 1 and 2 whatever their ids; a note on the whole design names body", () => {
    const text = applyCommentsMessage([
      c({ id: 4, note: "Tighten the headline", selector: "h1.hero", text: "A".repeat(90), html: "<h1 class=\"hero\">" }),
      c({ id: 9, note: "Warmer palette overall", page: null, selector: null, html: undefined }),
    ]);
    expect(text).toBe(
      "Please apply these comments.\n\n---\nCanvas comments:\n" +
      `1. Tighten the headline\n   Page: index.html\n   Element: \`h1.hero\` (“${"A".repeat(80)}”)\n   HTML: <h1 class="hero">\n` +
      "2. Warmer palette overall\n   Page: (whole design)\n   Element: `body`\n   HTML: ");
  });

  it.each([[null, "Whole design"], ["index.html", "Home"], ["blog/index.html", "blog/index"], ["about.html", "about"]])(
    "the page %s reads %s", (page, want) => expect(commentPageLabel(page)).toBe(want));

  it.each([[1000 - 5, "just now"], [1000 - 300, "5 min"], [1000 - 7300, "2 h"]])(
    "%i reads %s", (time, want) => expect(ageText(time, 1000)).toBe(want));
  it("an old comment shows its date", () => expect(ageText(0, 10 * 86400, "en-GB")).toBe("1 Jan"));
});
