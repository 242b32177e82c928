// The protocol's two checks: which window events the interface takes, and how it posts.
import { describe, expect, it } from "vitest";
import { FROM_PAGE, TO_PAGE } from "../../../resources/page-bridge/table.js";
import { PAGE_TYPES, UI_TYPES, accept, originOf, post, type Frames, type PageType, type UiType } from "./protocol";

const canvas = { name: "canvas" } as unknown as Window;
const present = { name: "present" } as unknown as Window;
const other = { name: "thumbnail" } as unknown as Window;
const ORIGIN = "http://127.0.0.1:41234";
const frames: Frames = { canvas, present, origin: ORIGIN };

describe("the message table", () => {
  it("types every message of the bridge's table, both ways", () => {
    // Each record names every member of its union, so a type missing here fails to compile.
    const page: Record<PageType, true> = {
      loaded: true, pick: true, "pick-moved": true, "image-slot-menu": true, "image-slot-drop": true, deck: true, video: true,
      selected: true, layers: true, "text-edited": true, "drag-styles": true, zoom: true, key: true,
    };
    const ui: Record<UiType, true> = {
      "comment-mode": true, pins: true, slide: true, play: true, pause: true, seek: true, "edit-mode": true,
      select: true, "set-style": true, "set-text": true, "reset-edits": true, vars: true, layers: true,
    };
    expect([...PAGE_TYPES].sort()).toEqual(Object.keys(page).sort());
    expect([...UI_TYPES].sort()).toEqual(Object.keys(ui).sort());
    expect(Object.keys(TO_PAGE).filter((t) => TO_PAGE[t])).toEqual(["slide"]);
    expect(Object.keys(FROM_PAGE).filter((t) => FROM_PAGE[t].present).sort()).toEqual(["deck", "loaded", "video"]);
  });
});

describe("accept", () => {
  const m = (type: string, extra = {}) => ({ morvane: true, type, ...extra });
  it.each([
    ["a canvas message from the canvas frame", m("pick"), canvas, ORIGIN, "canvas"],
    ["loaded from the presentation frame", m("loaded"), present, ORIGIN, "present"],
    ["deck from the presentation frame", m("deck"), present, ORIGIN, "present"],
    ["key from the presentation frame", m("key", { key: "e" }), present, ORIGIN, null],
    ["pick from the presentation frame", m("pick"), present, ORIGIN, null],
    ["the canvas frame after it navigated to another origin", m("pick"), canvas, "https://elsewhere.example", null],
    ["an opaque origin", m("loaded"), canvas, "null", null],
    ["a thumbnail frame", m("loaded"), other, ORIGIN, null],
    ["no source", m("loaded"), null, ORIGIN, null],
    ["no marker", { type: "loaded" }, canvas, ORIGIN, null],
    ["a false marker", { morvane: false, type: "loaded" }, canvas, ORIGIN, null],
    ["a type not in the table", m("hello"), canvas, ORIGIN, null],
    ["a type that is not a string", { morvane: true, type: 3 }, canvas, ORIGIN, null],
    ["a string, not an object", "morvane", canvas, ORIGIN, null],
    ["null data", null, canvas, ORIGIN, null],
  ])("%s", (_what, data, source, origin, want) => {
    const got = accept({ data, source, origin }, frames);
    expect(got?.from ?? null).toBe(want);
  });

  it("takes nothing while the preview origin is unknown", () => {
    expect(accept({ data: m("loaded"), source: canvas, origin: "" }, { canvas, present: null, origin: "" })).toBeNull();
  });
});

describe("post", () => {
  function win() {
    const sent: [unknown, string][] = [];
    return { sent, w: { postMessage: (msg: unknown, target: string) => sent.push([msg, target]) } as unknown as Window };
  }
  it("posts a flat marked message addressed to the preview origin only", () => {
    const { sent, w } = win();
    expect(post(w, ORIGIN, { type: "set-style", selector: "#a", prop: "color", value: "red" })).toBe(true);
    expect(sent).toEqual([[{ morvane: true, type: "set-style", selector: "#a", prop: "color", value: "red" }, ORIGIN]]);
  });
  it.each([
    ["no origin", "", { type: "layers" }, "canvas"],
    ["the wildcard", "*", { type: "layers" }, "canvas"],
    ["an opaque origin", "null", { type: "layers" }, "canvas"],
    ["edit state to the presentation frame", ORIGIN, { type: "edit-mode", on: true }, "present"],
    ["a type not in the table", ORIGIN, { type: "hello" }, "canvas"],
  ] as const)("posts nothing with %s", (_what, origin, message, to) => {
    const { sent, w } = win();
    expect(post(w, origin, message as never, to)).toBe(false);
    expect(sent).toEqual([]);
  });
  it("sends slides to the presentation frame", () => {
    const { sent, w } = win();
    expect(post(w, ORIGIN, { type: "slide", n: 2 }, "present")).toBe(true);
    expect(sent.length).toBe(1);
  });
  it("a window that throws is not posted to", () => {
    const w = { postMessage: () => { throw new Error("gone"); } } as unknown as Window;
    expect(post(w, ORIGIN, { type: "layers" })).toBe(false);
  });
});

describe("originOf", () => {
  it.each([
    ["http://127.0.0.1:41234/p/abc/", "http://127.0.0.1:41234"],
    ["http://localhost:5173/", "http://localhost:5173"],
    ["not an address", ""],
    ["", ""],
    ["data:text/html,hi", ""],
  ])("%s → %s", (address, want) => expect(originOf(address)).toBe(want));
});
