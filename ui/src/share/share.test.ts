import { describe, expect, it } from "vitest";
import { codePrompt, formatLabel, isVideoPage, pickHint, plainError, printReady, progressText, reformatNotice, reformatRequest, savedText } from "./share";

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
    expect(DESTINATIONS.map((d) => d.to)).toEqual(["vercel", "netlify", "miro", "slack"]);
    expect(DESTINATIONS.filter((d) => publishes(d.to)).map((d) => d.name)).toEqual(["Vercel", "Netlify"]);
  });

  it("splits the destinations by what is connected and picks the site host", async () => {
    const { connectedIds, siteHost, yourDestinations, unconnectedDestinations, linkHint, accessText } = await import("./share");
    const records = [
      { provider: { id: "slack" }, connected: true }, { provider: { id: "netlify" }, connected: true },
      { provider: { id: "vercel" }, connected: false }, { provider: {}, connected: true }, null,
    ];
    const on = connectedIds(records);
    expect([...on].sort()).toEqual(["netlify", "slack"]);
    expect(connectedIds("not a list").size).toBe(0);
    expect(yourDestinations(on).map((d) => d.name)).toEqual(["Slack"]);
    expect(unconnectedDestinations(on).map((d) => d.name)).toEqual(["Vercel", "Miro"]);
    expect(siteHost(on)).toBe("netlify");
    expect(siteHost(new Set(["netlify", "vercel"]))).toBe("vercel");
    expect(siteHost(new Set(["slack"]))).toBeNull();
    const table: [string | null, Set<string>, string][] = [
      ["https://x.example", on, "https://x.example"],
      [null, on, "Copy link publishes the design to your site host first."],
      [null, new Set(["slack"]), "Connect Vercel or Netlify in Settings to get a link anyone can open."],
    ];
    for (const [link, ids, want] of table) expect(linkHint(link, ids)).toBe(want);
    expect(accessText("https://x.example", true)).toBe("Anyone with the link");
    expect(accessText(null, true)).toBe("Your team, through GitHub");
    expect(accessText(null, false)).toBe("Only you, on this computer");
  });
});

describe("apps and code", () => {
  it("hands a prompt to an app in its address or on the clipboard", async () => {
    const { APPS, appOpening, appPrompt, noLinkForApp } = await import("./share");
    const prompt = appPrompt("https://site.example/");
    expect(prompt).toBe("Build this as a working web app. Match the design at https://site.example/ exactly: layout, typography, colors, spacing and copy.");
    const app = (id: string) => APPS.find((a) => a.id === id)!;
    const bolt = appOpening(app("bolt"), prompt);
    expect(bolt.copy).toBeNull();
    expect(bolt.url).toBe("https://bolt.new/?prompt=" + encodeURIComponent(prompt));
    expect(decodeURIComponent(bolt.url.slice("https://bolt.new/?prompt=".length))).toBe(prompt);
    expect(appOpening(app("replit"), prompt)).toEqual({ url: "https://replit.com/", copy: prompt });
    expect(noLinkForApp(app("v0"))).toBe("v0 builds from a live link. Connect Vercel or Netlify in Settings to publish the design first.");
    expect(APPS.map((a) => a.id)).toEqual(["google-slides", "canva", "adobe", "figma", "heygen", "v0", "lovable", "bolt", "replit", "base44"]);
  });

  it("names the repository of a pull request by the linked source's last segment", async () => {
    const { repositoryName } = await import("./share");
    const table: [string, string][] = [
      ["https://github.com/acme/web.git", "web"], ["git@github.com:acme/shop", "shop"],
      ["/home/ada/code/site/", "site"], ["https://github.com/acme/web", "web"],
    ];
    for (const [source, want] of table) expect(repositoryName(source)).toBe(want);
  });
});

describe("the export line after a success", () => {
  it("names the folder the core reports, Downloads when it names none", () => {
    const table: [string | null | undefined, string][] = [
      ["Downloads", "Saved to Downloads"],
      ["your home folder", "Saved to your home folder"],
      ["/srv/exports", "Saved to /srv/exports"],
      [undefined, "Saved to Downloads"],
      [null, "Saved to Downloads"],
    ];
    for (const [folderName, text] of table) expect(savedText({ ok: true, path: "/x/a.zip", folderName })).toBe(text);
  });
  it("adds what the core says about the file", () => {
    const message = "left out what didn't arrive within 10 s: http://cdn.example/photo.png";
    expect(savedText({ ok: true, path: "/x/a.png", folderName: "Downloads", message })).toBe(`Saved to Downloads · ${message}`);
  });
});
