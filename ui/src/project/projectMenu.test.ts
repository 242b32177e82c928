import { describe, expect, it } from "vitest";
import { commitAction, gitStateText, lastSegment, menuCostText, renamedTo } from "./projectMenu";

describe("the project menu", () => {
  it.each([
    [null, null],
    [{ cost: 1.5, tokens: 10, turns: 0, weekly: 0.1 }, null],
    [{ cost: 1.5, tokens: 1200, turns: 3, weekly: 0.0425 }, "$1.50 · 4.3% of a week"],
    [{ cost: 0, tokens: 1, turns: 1, weekly: 0 }, "$0.00 · 0.0% of a week"],
  ])("cost %j → %j", (cost, want) => expect(menuCostText(cost)).toBe(want));

  it.each([
    ["  New name ", "Old", "New name"],
    ["Old", "Old", null],
    [" Old ", "Old", null],
    ["   ", "Old", null],
  ])("rename %j from %j → %j", (typed, current, want) => expect(renamedTo(typed, current)).toBe(want));

  it.each([
    ["/home/ada/code/shop/", "shop"],
    ["ada/shop", "shop"],
    ["https://github.com/ada/shop.git", "shop"],
    ["git@github.com:ada/shop.git", "shop"],
    ["~/shop", "shop"],
  ])("the code %j is fetched as %j", (source, want) => expect(lastSegment(source)).toBe(want));

  it.each([
    [null, "Not a git repository"],
    [{ branch: null, changed: 0, remote: null }, "Not a git repository"],
    [{ branch: "main", changed: 0, remote: null }, "On main"],
    [{ branch: "main", changed: 3, remote: "origin" }, "On main · 3 changed"],
    [{ branch: "dev", changed: ["a", "b"], remote: null }, "On dev · 2 changed"],
  ])("git %j → %j", (info, want) => expect(gitStateText(info)).toBe(want));

  it.each([
    [{ branch: "main", changed: 2, remote: "origin" }, false, "Commit & open PR", true, /open_pull_request/],
    [{ branch: "main", changed: 2, remote: null }, false, "Commit changes", true, /There's no remote, so don't push\.$/],
    [{ branch: "main", changed: 2, remote: null }, true, "Commit changes", false, /clear commit message/],
    [{ branch: "main", changed: 0, remote: null }, false, "Commit changes", false, /clear commit message/],
    [{ branch: null, changed: 2, remote: null }, false, "Commit changes", false, /clear commit message/],
  ])("commit with %j, busy %j → %j", (info, busy, label, enabled, message) => {
    const a = commitAction(info, busy);
    expect([a.label, a.enabled]).toEqual([label, enabled]);
    expect(a.message).toMatch(message);
  });
});
