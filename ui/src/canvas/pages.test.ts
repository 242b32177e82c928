// The canvas's page rules as tables.
import { describe, expect, it } from "vitest";
import {
  artboardWidth, clock, commentBoxAt, editedLabel, imageBoxAt, isVariant, nearestAspect, onFilesChanged,
  optionsOf, pageAddress, pageFromPath, pageLabel, refreshed, variantsRequest,
} from "./pages";

describe("names and labels", () => {
  it.each([
    ["index.html", "Home"],
    ["blog/index.html", "blog/index"],
    ["about.html", "about"],
    ["index.v2.html", "Variant 2"],
    ["work/case.v12.html", "Variant 12"],
  ])("%s is labelled %s", (page, label) => expect(pageLabel(page)).toBe(label));

  it("lists a page's options base first, only listed ones", () => {
    const pages = ["index.html", "about.html", "index.v1.html", "index.v3.html", "blog/a.v1.html"];
    expect(optionsOf("index.v3.html", pages)).toEqual(["index.html", "index.v1.html", "index.v3.html"]);
    expect(optionsOf("about.html", pages)).toEqual(["about.html"]);
    expect(optionsOf("blog/a.v1.html", pages)).toEqual(["blog/a.v1.html"]);
    expect(isVariant("index.v.html")).toBe(false);
  });

  it("addresses encode each folder part", () => {
    expect(pageAddress("http://127.0.0.1:9/p/x/", "sub dir/a page.html", 3)).toBe("http://127.0.0.1:9/p/x/sub%20dir/a%20page.html?v=3");
  });

  it.each([
    ["/p/x/sub%20dir/a%20page.html", "sub dir/a page.html"],
    ["/p/x/", "index.html"],
    ["/p/x/index.html", "index.html"],
    ["/p/x/bad%zz.html", "bad%zz.html"],
  ])("the loaded path %s is the page %s", (path, page) => expect(pageFromPath(path, "http://127.0.0.1:9/p/x/")).toBe(page));

  it.each([
    [null, ""], [1000 - 30, "Edited just now"], [1000 - 600, "Edited 10 min ago"],
    [1000 - 7200, "Edited 2 h ago"], [1000 - 3 * 86400, "Edited 3 d ago"], [1000 - 8 * 86400, "Edited over a week ago"],
  ])("modified %s reads %s", (modified, label) => expect(editedLabel(modified, 1000)).toBe(label));
});

describe("refreshing the page list", () => {
  it.each([
    ["the first refresh opens the first plain page", null, null, "page", ["index.v1.html", "index.html"], "index.html", "page"],
    ["only variants: the first page", null, null, "page", ["a.v1.html"], "a.v1.html", "page"],
    ["nothing listed", null, null, "page", [], null, "page"],
    ["a new variant becomes current with its board", ["index.html", "index.v1.html"], "index.html", "page",
      ["index.html", "index.v1.html", "index.v2.html"], "index.v2.html", "variants"],
    ["the current page went away", ["index.html", "old.html"], "old.html", "page", ["index.html"], "index.html", "page"],
    ["the last variant went away closes the board", ["index.html", "index.v1.html"], "index.html", "variants",
      ["index.html"], "index.html", "page"],
  ] as const)("%s", (_w, previous, current, view, pages, wantCurrent, wantView) => {
    expect(refreshed({ previous: previous ? [...previous] : null, current, view }, [...pages]))
      .toEqual({ current: wantCurrent, view: wantView });
  });
});

describe("file changes", () => {
  const saved = 10_000;
  it.each([
    ["a page changed", ["index.html"], 0, { refresh: true, tweaks: false, reload: true }],
    ["the tweak files just after a save", ["tweaks.css"], saved + 1000, { refresh: false, tweaks: false, reload: false }],
    ["the tweak files 4 s after a save", ["tweaks.css"], saved + 4000, { refresh: false, tweaks: false, reload: true }],
    ["tweaks.json later", ["tweaks.json"], saved + 4000, { refresh: false, tweaks: true, reload: true }],
    ["an upload and a chat log", ["uploads/a.png", "chats/x.jsonl"], 0, { refresh: false, tweaks: false, reload: false }],
    ["a voice file", ["voice/en.yaml", "design-system/voice/a.md"], 0, { refresh: false, tweaks: false, reload: false }],
    ["a stylesheet", ["styles/site.css"], 0, { refresh: false, tweaks: false, reload: true }],
  ])("%s", (_w, paths, now, want) => expect(onFilesChanged(paths, now ? saved : 0, now || 50_000)).toEqual(want));

  it("the dev-server view never reloads the frame", () => {
    expect(onFilesChanged(["index.html"], 0, 50_000, true).reload).toBe(false);
  });
});

describe("board, player and boxes", () => {
  it.each([
    ["all", 1200, 4, 384], ["variants", 1200, 4, 280], ["variants", 1200, 2, 560], ["variants", 1000, 3, 314],
  ] as const)("%s on %i px with %i options is %i px", (view, width, n, want) => expect(artboardWidth(view, width, n)).toBe(want));

  it.each([[0, "0:00"], [9.9, "0:09"], [75, "1:15"], [600, "10:00"]])("%s s reads %s", (s, t) => expect(clock(s)).toBe(t));

  it.each([
    ["400/300", "4:3"], ["5/4", "4:3"], ["3/2", "3:2"], ["0/300", "1:1"], ["", "1:1"], ["16:9", "16:9"],
    ["1080x1920", "9:16"], ["21/9", "21:9"],
  ])("the slot ratio %s proposes %s", (ratio, want) => expect(nearestAspect(ratio)).toBe(want));

  it("asks for variants under their names", () => {
    expect(variantsRequest("index.html", 2)).toBe("Make 2 variants of index.html as index.v1.html, index.v2.html. Explore clearly different directions (layout, typography, color, tone) while keeping the content. Leave index.html unchanged.");
  });

  const stage = { left: 100, top: 50, width: 1000, height: 700 };
  const frame = { left: 100, top: 50, width: 1000, height: 700 };
  it.each([
    ["at 50 %, 78 px below the frame's top", { x: 20, y: 100, h: 40 }, 0.5, { left: 10, top: 78 }],
    ["kept 140 px above the stage's bottom", { x: 20, y: 650, h: 40 }, 1, { left: 20, top: 560 }],
    ["kept 300 px from the right, 8 px from the left", { x: -50, y: 0, h: 0 }, 1, { left: 8, top: 8 }],
    ["right edge", { x: 900, y: 0, h: 10 }, 1, { left: 700, top: 18 }],
  ])("the comment box %s", (_w, rect, scale, want) => expect(commentBoxAt(frame, stage, rect, scale)).toEqual(want));

  it("the image box keeps 320 by 220 px inside the stage", () => {
    expect(imageBoxAt(frame, stage, { x: 900, y: 600 }, 1)).toEqual({ left: 680, top: 480 });
    expect(imageBoxAt(frame, stage, { x: 40, y: 40 }, 2)).toEqual({ left: 80, top: 80 });
  });
});
