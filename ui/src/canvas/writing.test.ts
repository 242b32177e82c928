// The writing view's rules.
import { describe, expect, it } from "vitest";
import { baseHref, colorTokens, fontFamilies, hasBody, lastLines, startDocument } from "./writing";

describe("the writing view", () => {
  it.each([["<html><head>", false], ["<body>", true], ["<BODY class='x'>", true], ["<bodyguard>", false]])(
    "%s has a body: %s", (text, want) => expect(hasBody(text)).toBe(want));

  it("collects distinct colour tokens named by their first declaration", () => {
    const css = ":root{--ink:#1b1b1f;--paper: oklch(98% 0.01 90);--text:#1b1b1f;--accent:rgb(220 80 40);--gap:12px}";
    expect(colorTokens(css)).toEqual([
      { name: "ink", value: "#1b1b1f" }, { name: "paper", value: "oklch(98% 0.01 90)" }, { name: "accent", value: "rgb(220 80 40)" },
    ]);
    const many = Array.from({ length: 20 }, (_, i) => `--c${i}:#${String(i).padStart(3, "0")};`).join("");
    expect(colorTokens(many).length).toBe(12);
  });

  it("reads the font families of the first stylesheet address", () => {
    const html = `<link href="https://fonts.googleapis.com/css2?family=Fraunces:opsz,wght@9..144,400;600&amp;family=Inter+Tight&family=Fraunces&display=swap" rel="stylesheet">`;
    expect(fontFamilies(html)?.families).toEqual(["Fraunces", "Inter Tight"]);
    expect(fontFamilies("<p>no fonts</p>")).toBeNull();
  });

  it("keeps the last 16 lines", () => {
    const text = Array.from({ length: 30 }, (_, i) => `line ${i}`).join("\n");
    expect(lastLines(text).split("\n")).toEqual(Array.from({ length: 16 }, (_, i) => `line ${i + 14}`));
  });

  it("puts the base element after the head tag, or first once the text is long enough", () => {
    expect(baseHref("http://127.0.0.1:9/p/x/", "index.html")).toBe("http://127.0.0.1:9/p/x/");
    expect(baseHref("http://127.0.0.1:9/p/x/", "case studies/a.html")).toBe("http://127.0.0.1:9/p/x/case%20studies/");
    expect(startDocument("<html><HEAD lang=en><title>", "B/")).toBe('<html><HEAD lang=en><base href="B/"><title>');
    expect(startDocument("x".repeat(1500), "B/")).toBeNull();
    expect(startDocument("x".repeat(2000), "B/")).toBe('<base href="B/">' + "x".repeat(2000));
  });
});
