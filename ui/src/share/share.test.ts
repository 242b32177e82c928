import { describe, expect, it } from "vitest";
import { codePrompt, formatLabel, isVideoPage, pickHint, plainError, printReady, progressText, reformatNotice, reformatRequest } from "./share";

describe("share menu texts", () => {
  it("words the export line by format and progress", () => {
    const table: [string, number, string][] = [
      ["pdf", 0, "Exporting PDF…"],
      ["mp4", 0.424, "Exporting MP4 video · 42%"],
      ["zip", 1, "Exporting ZIP of project · 100%"],
      ["webm", 0, "Exporting webm…"],
    ];
    for (const [format, progress, text] of table) expect(progressText({ format, progress })).toBe(text);
    expect(formatLabel("html")).toBe("standalone HTML");
  });

  it("names the format in capitals in the pick hint", () => {
    for (const [format, hint] of [
      ["png", "Click the element to export as PNG · Esc to cancel"],
      ["jpeg", "Click the element to export as JPEG · Esc to cancel"],
      ["svg", "Click the element to export as SVG · Esc to cancel"],
    ]) expect(pickHint(format)).toBe(hint);
  });

  it("tells paper-ready pages and video pages from their source", () => {
    expect(printReady('<meta name="morvane:type" content="deck">')).toBe(true);
    expect(printReady("<style>@page { size: letter }</style>")).toBe(true);
    expect(printReady("<h1>Landing</h1>")).toBe(false);
    expect(isVideoPage('<meta name="morvane:type" content="video">')).toBe(true);
    expect(isVideoPage('<meta name="morvane:type" content="Video">')).toBe(false);
  });

  it("builds the prompts and the re-format notice", () => {
    expect(codePrompt("/home/ada/Morvane/Launch", "pricing.html")).toMatch(/^Implement the design in \/home\/ada\/Morvane\/Launch \(start with pricing\.html\) in this codebase\./);
    expect(codePrompt("/p", null)).toMatch(/^Implement the design in \/p in this codebase\./);
    expect(reformatRequest(null)).toContain("as index.print.html for PDF export");
    expect(reformatNotice("deck/one.html")).toBe("Asked Claude to re-format deck/one.html for PDF. Export deck/one.print.html when it's done.");
    expect(plainError("Error: no Downloads folder")).toBe("no Downloads folder");
  });
});

describe("hand-off destinations", () => {
  it("reads the core's answer leniently and knows which targets publish", async () => {
    const { DESTINATIONS, handoffAnswer, publishes } = await import("./share");
    const table: [unknown, { url: string; message: string }][] = [
      [{ url: "https://a.example", message: "Posted to Slack." }, { url: "https://a.example", message: "Posted to Slack." }],
      [{ url: 7, message: null }, { url: "", message: "" }],
      [null, { url: "", message: "" }],
    ];
    for (const [value, answer] of table) expect(handoffAnswer(value)).toEqual(answer);
    expect(DESTINATIONS.map((d) => d.to)).toEqual(["slack", "miro", "vercel", "netlify"]);
    expect(DESTINATIONS.filter((d) => publishes(d.to)).map((d) => d.name)).toEqual(["Vercel", "Netlify"]);
    expect(DESTINATIONS.filter((d) => d.needsPage).map((d) => d.name)).toEqual(["Slack", "Miro"]);
  });
});
