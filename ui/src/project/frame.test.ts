import { describe, expect, it } from "vitest";
import {
  availableTabs, clampWidth, codeSourceText, commentsButtonLabel, draggedWidth, kindLabel, noticeText, pressPanelButton,
} from "./frame";

const both = { comment: true, edit: true };
const none = { comment: false, edit: false };

describe("project view frame", () => {
  it.each([
    ["design", both, ["chat", "comments", "props", "history"]],
    ["system", both, ["chat", "comments", "props", "history"]],
    ["folder", both, ["chat", "comments", "props"]],
    ["voice", both, ["chat", "history"]],
    ["design", none, ["chat", "comments", "history"]],
    ["design", { comment: false, edit: true }, ["chat", "comments", "props", "history"]],
  ])("a %s project with canvas tools %j has the tabs %j", (kind, tools, tabs) => {
    expect(availableTabs(kind, tools)).toEqual(tabs);
  });

  it.each([
    [344, 500, 0, 640],
    [344, 0, 500, 280],
    [344, 100, 60, 384],
    [640, 0, -1, 640],
  ])("dragging from width %d, pointer %d → %d, gives %d", (w, from, to, out) => {
    expect(draggedWidth(w, from, to)).toBe(out);
  });

  it("panel buttons toggle the panel on their tab", () => {
    expect(pressPanelButton(true, "chat", "chat")).toEqual({ open: false, panel: "chat" });
    expect(pressPanelButton(false, "chat", "chat")).toEqual({ open: true, panel: "chat" });
    expect(pressPanelButton(true, "chat", "history")).toEqual({ open: true, panel: "history" });
    expect(clampWidth(100)).toBe(280);
  });

  it("labels", () => {
    expect(["voice", "system", "folder", "design", "other"].map(kindLabel)).toEqual(["Voice", "Design system", "Code", "Design", "Design"]);
    expect(codeSourceText("https://github.com/acme/site")).toBe("acme/site");
    expect(codeSourceText("/home/a/code")).toBe("/home/a/code");
    expect(noticeText("Error: no page")).toBe("no page");
    expect([commentsButtonLabel(0), commentsButtonLabel(3)]).toEqual(["Comments", "Comments, 3 open"]);
  });
});
