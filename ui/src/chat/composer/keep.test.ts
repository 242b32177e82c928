import { describe, expect, it } from "vitest";
import { draftRestored, wasSent } from "./keep";

describe("a message the host could not send", () => {
  it.each([
    [undefined, true],
    [true, true],
    [null, true],
    [false, false],
  ])("an answer of %j means sent: %j", async (answer, want) => {
    expect(await wasSent(Promise.resolve(answer))).toBe(want);
    expect(await wasSent(answer)).toBe(want);
  });

  it("a failure means not sent", async () => {
    expect(await wasSent(Promise.reject(new Error("unknown command attach_upload")))).toBe(false);
  });

  it.each([
    ["", "make it blue", "make it blue"],
    ["and bigger", "make it blue", "make it blue\nand bigger"],
    ["  ", "make it blue", "make it blue"],
    ["typed", "", "typed"],
  ])("draft %j with %j back → %j", (draft, text, want) => {
    expect(draftRestored(draft, text)).toBe(want);
  });
});
