import { describe, expect, it } from "vitest";
import { errorText } from "./core";

describe("errorText", () => {
  it.each([
    ["unknown command x", "unknown command x"],
    [new Error("boom: cause"), "boom: cause"],
    ["Error: prefixed", "prefixed"],
  ])("%s", (input, want) => {
    expect(errorText(input)).toBe(want);
  });
});
