import { describe, expect, it } from "vitest";
import { movedTo, type MenuKey } from "./menuKeys";

describe("where a key moves the focus in a menu", () => {
  it.each([
    [-1, 4, "ArrowDown", 0], [0, 4, "ArrowDown", 1], [3, 4, "ArrowDown", 0],
    [-1, 4, "ArrowUp", 3], [0, 4, "ArrowUp", 3], [2, 4, "ArrowUp", 1],
    [2, 4, "Home", 0], [1, 4, "End", 3], [-1, 1, "ArrowDown", 0], [0, 1, "ArrowUp", 0],
    [-1, 0, "ArrowDown", -1], [-1, 0, "End", -1],
  ] as [number, number, MenuKey, number][])("from %i of %i, %s goes to %i", (at, count, key, want) => {
    expect(movedTo(at, count, key)).toBe(want);
  });
});
