import { describe, expect, it } from "vitest";
import { clampZoom, wheelZoom, zoomIn, zoomKey, zoomOut, zoomStyle } from "./zoom";

describe("zoom steps", () => {
  it.each([
    [100, 110, 90],
    [30, 33, 25],
    [25, 33, 25],
    [200, 200, 175],
    [10, 25, 25],
    [260, 200, 200],
    [111, 125, 110],
  ])("at %i in is %i, out is %i", (z, zin, zout) => {
    expect(zoomIn(z)).toBe(zin);
    expect(zoomOut(z)).toBe(zout);
  });

  it.each([
    [100, 0, 100],
    [100, -100, 200],
    [100, 100, 37],
    [30, 500, 25],
  ])("at %i a wheel of %i gives %i", (z, dy, want) => {
    expect(wheelZoom(z, dy)).toBe(want);
  });

  it.each([[24.4, 25], [99.6, 100], [201, 200]])("clamp %f → %i", (z, want) => expect(clampZoom(z)).toBe(want));
});

describe("zoom keys", () => {
  const k = (key: string, ctrlKey = true, metaKey = false, altKey = false) => ({ key, ctrlKey, metaKey, altKey });
  it.each([
    [k("="), false, "in"],
    [k("+"), false, "in"],
    [k("-"), false, "out"],
    [k("_"), false, "out"],
    [k("0"), false, "reset"],
    [k("=", false), false, null],
    [k("=", false, true), true, "in"],
    [k("=", true, false), true, null],
    [k("=", true, false, true), false, null],
    [k("a"), false, null],
  ])("%j (mac %j) → %j", (e, mac, want) => expect(zoomKey(e, mac)).toBe(want));
});

describe("the frame at a zoom", () => {
  it.each([
    [100, ""],
    [50, "width: 200%; height: 200%; transform: scale(0.5); transform-origin: 0 0;"],
    [200, "width: 50%; height: 50%; transform: scale(2); transform-origin: 0 0;"],
  ])("%i → %j", (z, want) => expect(zoomStyle(z)).toBe(want));
});
