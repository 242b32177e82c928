import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  comparePage, currentAddress, frameScale, historyMeta, inviteLabel, isSignInError, panelError,
  startSyncTimer, syncNote, typedNames, versionAddress,
} from "./rules";

const ev = (pulled: string[], conflicts: [string, string][] = [], projectId = "p1") => ({ projectId, pulled, conflicts });

describe("the note of a sync", () => {
  it.each([
    [ev([], [["index.html", "index.v1.html"]]), null],
    [ev(["index.html"], [], "other"), null],
    [ev(["a.html", "b.html", "c.html", "d.html", "e.html"]), { note: "The team's changes are in: a.html, b.html, c.html…", reloadComments: false }],
    [ev(["a.html", "b.html"]), { note: "The team's changes are in: a.html, b.html", reloadComments: false }],
    [ev(["index.html", "index.v1.html"], [["index.html", "index.v1.html"]]),
      { note: "You and a teammate both changed index.html. Both versions are kept; compare them on the canvas.", reloadComments: false }],
    [ev([".morvane/comments/3-mate.json"]), { note: "New comments from the team.", reloadComments: true }],
    [ev([".gitignore", ".mcp.json"]), { note: "", reloadComments: false }],
    [ev(["index.html", ".morvane/comments/3-mate.json"]), { note: "The team's changes are in: index.html", reloadComments: true }],
  ])("%j gives %j", (event, want) => {
    expect(syncNote(event, "p1")).toEqual(want);
  });
});

describe("people and history texts", () => {
  it.each([
    ["ana, ben  cleo", ["ana", "ben", "cleo"]],
    [" , ,", []],
    ["@ana\nben", ["@ana", "ben"]],
  ])("the field %j names %j", (field, names) => {
    expect(typedNames(field)).toEqual(names);
  });

  it.each([
    [true, false, [], "Invite"],
    [true, true, ["a"], "Inviting…"],
    [false, false, [], "Share"],
    [false, false, ["a"], "Share and invite"],
    [false, true, ["a"], "Sharing…"],
  ])("shared %s running %s names %j reads %s", (shared, running, names, label) => {
    expect(inviteLabel(shared, running, names)).toBe(label);
  });

  it.each([
    ["connect GitHub first", true],
    ["GitHub sign-in has expired; connect it again", true],
    ["GitHub: Not Found (404)", false],
  ])("%s asks for the sign-in: %s", (error, yes) => {
    expect(isSignInError(error)).toBe(yes);
  });

  it("drops a leading Error: only", () => {
    expect(panelError("Error: couldn't invite x: Error: y")).toBe("couldn't invite x: Error: y");
  });

  it("shows the author only in a shared project", () => {
    const entry = { hash: "abc1234", subject: "Edits", time: 10, author: "ana" };
    expect(historyMeta(entry, true, () => "T")).toBe("T · ana · abc1234");
    expect(historyMeta(entry, false, () => "T")).toBe("T · abc1234");
    expect(historyMeta({ ...entry, author: "" }, true, () => "T")).toBe("T · abc1234");
  });

});

describe("compare", () => {
  it.each([
    [null, 0.5], [0, 0.5], [640, 0.5], [1280, 1], [2000, 1], [960, 0.75],
  ])("a frame %s px wide scales by %s", (width, scale) => {
    expect(frameScale(width)).toBe(scale);
  });

  it("addresses a version and the current files", () => {
    expect(versionAddress("http://127.0.0.1:5/p/abc/", "1234567", "about.html")).toBe("http://127.0.0.1:5/v/abc/1234567/about.html");
    expect(currentAddress("http://127.0.0.1:5/p/abc/", "about.html")).toBe("http://127.0.0.1:5/p/abc/about.html?raw=1");
  });

  it.each([
    ["b.html", ["a.html", "b.html"], "a.html", "b.html"],
    ["gone.html", ["a.html", "b.html"], "b.html", "b.html"],
    [null, ["a.html"], null, "a.html"],
    [null, [], null, "index.html"],
  ])("last %s among %j with the editor on %s compares %s", (last, pages, editor, want) => {
    expect(comparePage(last, pages, editor)).toBe(want);
  });
});

describe("the sync timer", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("syncs at once, every 20 seconds, never while hidden, and stops", async () => {
    let hidden = false;
    const sync = vi.fn(() => Promise.reject(new Error("offline")));
    const stop = startSyncTimer(sync, () => hidden);
    expect(sync).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sync).toHaveBeenCalledTimes(2);
    hidden = true;
    await vi.advanceTimersByTimeAsync(40_000);
    expect(sync).toHaveBeenCalledTimes(2);
    hidden = false;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sync).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sync).toHaveBeenCalledTimes(3);
  });
});
