// The edit model: recorded edits, undo and redo, saving, and the tweaks' debounced save.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CanvasEditor, pickerColor, readTweaks, shownColor, shownNumber, sizingOf, sizingValue, tweakPicker, typedLength, type Edit } from "./editor.svelte";
import type { ElementInfo, UiMessage } from "./protocol";

const element = (over: Partial<ElementInfo> = {}): ElementInfo => ({
  selector: "#title", tag: "h1", label: "Text", text: "Harbor", styles: { "font-size": "32px" },
  inline: { translate: "4px 0px" }, rect: { x: 0, y: 0, w: 10, h: 10 }, ...over,
});

function make(over: Partial<ConstructorParameters<typeof CanvasEditor>[0]> = {}) {
  const saved: { page: string; edits: Edit[] }[] = [];
  const tweakSaves: Record<string, string | number>[] = [];
  const posted: UiMessage[] = [];
  const ed = new CanvasEditor({
    saveEdits: async (page, edits) => { saved.push({ page, edits }); return []; },
    saveTweaks: async (values) => { tweakSaves.push(values); },
    fetchText: async () => "",
    now: () => Date.now(),
    ...over,
  });
  ed.post = (m) => posted.push(m);
  return { ed, saved, tweakSaves, posted };
}

describe("recording", () => {
  it("keeps the first from of a text typed twice", () => {
    const { ed } = make();
    ed.takeSelected(element());
    ed.takeTextEdited("#title", "Harbor", "Harbour");
    ed.takeTextEdited("#title", "Harbour", "Harbour days");
    expect(ed.edits["#title"].text).toEqual({ from: "Harbor", to: "Harbour days" });
    expect(ed.selected?.text).toBe("Harbour days");
  });

  it("two drags are two steps; undoing both restores the value from before the first", () => {
    const { ed, posted } = make();
    ed.takeSelected(element());
    ed.takeDragStyles("#title", { translate: ["4px 0px", "20px 0px"] });
    ed.takeDragStyles("#title", { translate: ["20px 0px", "40px 8px"] });
    expect(ed.undoStack.length).toBe(2);
    ed.undo();
    ed.undo();
    expect(ed.edits["#title"].styles.translate).toBe("4px 0px");
    expect(posted.at(-1)).toEqual({ type: "set-style", selector: "#title", prop: "translate", value: "4px 0px" });
    expect(ed.canRedo).toBe(true);
    ed.redo();
    expect(ed.edits["#title"].styles.translate).toBe("20px 0px");
  });

  it("a panel style takes its before from the recorded, then the own value, then empty; it clears redo", () => {
    const { ed, posted } = make();
    ed.takeSelected(element());
    ed.setStyle("translate", "1px 1px");
    ed.setStyle("color", "red");
    expect(ed.undoStack.map((s) => s.before)).toEqual(["4px 0px", ""]);
    ed.undo();
    expect(ed.canRedo).toBe(true);
    ed.setStyle("color", "blue");
    expect(ed.canRedo).toBe(false);
    expect(posted.filter((m) => m.type === "set-style").length).toBe(4);
  });

  it("sets text only on an element that holds only text", () => {
    const { ed, posted } = make();
    ed.takeSelected(element({ text: null }));
    ed.setText("x");
    expect(posted).toEqual([]);
    ed.takeSelected(element());
    ed.setText("Port");
    expect(ed.edits["#title"].text).toEqual({ from: "Harbor", to: "Port" });
  });

  it("discard resets the page and forgets everything", () => {
    const { ed, posted } = make();
    ed.takeSelected(element());
    ed.setStyle("color", "red");
    ed.discard();
    expect(posted.at(-1)).toEqual({ type: "reset-edits" });
    expect(ed.dirty).toBe(false);
    expect(ed.canUndo).toBe(false);
  });
});

describe("saving", () => {
  it("sends one edit per selector and clears them", async () => {
    const { ed, saved } = make();
    ed.page = "index.html";
    ed.takeSelected(element());
    ed.setStyle("color", "red");
    ed.takeTextEdited("#title", "Harbor", "Port");
    ed.takeDragStyles("#box", { left: ["", "10px"] });
    expect(await ed.save()).toEqual([]);
    expect(saved).toEqual([{ page: "index.html", edits: [
      { selector: "#title", styles: { color: "red" }, text: { from: "Harbor", to: "Port" } },
      { selector: "#box", styles: { left: "10px" }, text: null },
    ] }]);
    expect(ed.dirty).toBe(false);
  });

  it("keeps the edits and shows the error without its prefix on failure", async () => {
    const { ed } = make({ saveEdits: async () => { throw new Error("Error: the page is gone"); } });
    ed.page = "index.html";
    ed.takeSelected(element());
    ed.setStyle("color", "red");
    expect(await ed.save()).toBeNull();
    expect(ed.error).toBe("the page is gone");
    expect(ed.dirty).toBe(true);
    expect(ed.saving).toBe(false);
  });

  it("saves into the page the edits were made on, even after another page was shown", async () => {
    const { ed, saved } = make();
    ed.page = "index.html";
    ed.takeSelected(element());
    ed.setStyle("color", "red");
    ed.page = "about.html";
    await ed.save();
    expect(saved.map((s) => s.page)).toEqual(["index.html"]);
    expect(ed.editedPage).toBeNull();
  });

  it.each([
    ["the page of the edits", "index.html", [
      { type: "set-style", selector: "#title", prop: "color", value: "red" },
      { type: "set-text", selector: "#title", text: "Port" },
    ]],
    ["another page", "about.html", []],
    ["no page", null, []],
  ] as const)("a frame that loads %s gets the recorded edits again: %j", (_what, loaded, want) => {
    const { ed, posted } = make();
    ed.page = "index.html";
    ed.takeSelected(element());
    ed.setStyle("color", "red");
    ed.takeTextEdited("#title", "Harbor", "Port");
    posted.length = 0;
    ed.pageLoaded(loaded);
    expect(posted).toEqual(want);
  });

  it("saves nothing without a page", async () => {
    const { ed, saved } = make();
    ed.takeSelected(element());
    ed.setStyle("color", "red");
    await ed.save();
    expect(saved).toEqual([]);
  });
});

describe("tweaks", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const json = JSON.stringify({ tweaks: [
    { var: "--accent", type: "color", value: "#0a6", label: "Accent" },
    { var: "--radius", type: "range", value: 8, unit: "px", min: 0, max: 24, label: "Radius" },
    { var: "no-dashes", type: "text", value: "x" },
    { var: "--odd", type: "toggle", value: true },
  ] });

  it("reads only definitions with a -- name and one of the four types", () => {
    expect(readTweaks(json)?.map((t) => t.var)).toEqual(["--accent", "--radius"]);
    expect(readTweaks(JSON.stringify({ tweaks: [{ var: "accent", type: "color" }, { var: "--a", type: "slider" }] }))).toBeNull();
    expect(readTweaks("{not json")).toBeNull();
    expect(readTweaks("[]")).toBeNull();
  });

  it("two changes within 500 ms save once with both values; the page gets each at once", async () => {
    const { ed, posted, tweakSaves } = make({ fetchText: async () => json });
    ed.base = "http://127.0.0.1:9/p/x/";
    await ed.loadTweaks();
    ed.setTweak("--accent", "#ff0000");
    vi.advanceTimersByTime(300);
    ed.setTweak("--radius", 12);
    expect(posted).toEqual([{ type: "vars", vars: { "--accent": "#ff0000" } }, { type: "vars", vars: { "--radius": "12px" } }]);
    expect(ed.tweakPending).toBe(true);
    expect(ed.allVars()).toEqual({ "--accent": "#ff0000", "--radius": "12px" });
    vi.advanceTimersByTime(499);
    expect(tweakSaves).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(tweakSaves).toEqual([{ "--accent": "#ff0000", "--radius": 12 }]);
    expect(ed.tweakPending).toBe(false);
  });

  it("fetches the raw tweaks file from the preview base", async () => {
    const urls: string[] = [];
    const { ed } = make({ fetchText: async (u) => { urls.push(u); return json; }, now: () => 42 });
    ed.base = "http://127.0.0.1:9/p/x/";
    await ed.loadTweaks();
    expect(urls).toEqual(["http://127.0.0.1:9/p/x/tweaks.json?raw=1&t=42"]);
  });
});

describe("field values", () => {
  it.each([["12", "12px"], ["-4.5", "-4.5px"], ["1.5rem", "1.5rem"], ["", ""], [" auto ", "auto"]])(
    "typed %j sets %j", (typed, want) => expect(typedLength(typed)).toBe(want));
  it.each([["16.666px", "16.67"], ["normal", ""], [undefined, ""], ["400", "400"]])(
    "%j shows %j", (value, want) => expect(shownNumber(value)).toBe(want));
  it.each([
    ["rgb(255, 0, 16)", "#ff0010"], ["rgba(0, 0, 0, 0)", ""], ["rgba(10, 20, 30, 0.5)", "#0a141e"],
    ["#abc", "#abc"], ["transparent", ""],
  ])("the colour %s shows %j", (value, want) => expect(shownColor(value)).toBe(want));
  it.each([
    [undefined, "hug"], ["", "hug"], ["auto", "hug"], ["fit-content", "hug"], ["100%", "fill"],
    ["320px", "fixed"], ["50%", "fixed"], ["calc(100% - 8px)", "fixed"],
  ])("the own size %j is %s", (own, want) => expect(sizingOf(own)).toBe(want));
  it("a sizing choice sets fit-content, 100% or the rendered size in whole pixels", () => {
    expect(sizingValue("hug", 312.4)).toBe("fit-content");
    expect(sizingValue("fill", 312.4)).toBe("100%");
    expect(sizingValue("fixed", 312.5)).toBe("313px");
  });
  it("pickers fall back to black", () => {
    expect(pickerColor(shownColor("rgba(0, 0, 0, 0)"))).toBe("#000000");
    expect(pickerColor("#12ab34")).toBe("#12ab34");
    expect(tweakPicker("#0a6")).toBe("#00aa66");
    expect(tweakPicker("tomato")).toBe("#000000");
  });
});

describe("the Code tab", () => {
  it("writes one declaration per line and reads the changes back", async () => {
    const { codeText, codeChanges } = await import("./editor.svelte");
    const merged = { color: "red", "font-size": "12px", margin: "" };
    expect(codeText(merged)).toBe("color: red;\nfont-size: 12px;");
    expect(codeChanges(merged, "COLOR: blue;\nnot a declaration\npadding:4px")).toEqual([
      ["font-size", ""], ["color", "blue"], ["padding", "4px"],
    ]);
    expect(codeChanges(merged, "color: red;\nfont-size: 12px")).toEqual([]);
  });
});
