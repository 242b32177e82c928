import { describe, expect, it } from "vitest";
import { WholeListWrites } from "./wholeList";

// A stand-in for the core: it keeps the last list it took, and each write waits until the test
// lets it answer (or refuse).
function slowCore() {
  let held: string[] = [];
  const calls: { list: string[]; answer: (ok: boolean) => void }[] = [];
  const write = (list: string[]) =>
    new Promise<void>((resolve, reject) => {
      calls.push({
        list,
        answer: (ok) => {
          if (ok) {
            held = list;
            resolve();
          } else reject(new Error("refused"));
        },
      });
    });
  return { write, calls, held: () => held };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("WholeListWrites", () => {
  it("shows each change at once, writes them one at a time in order, and ends showing what the core holds", async () => {
    const core = slowCore();
    const shown: (string[] | null)[] = [];
    const writes = new WholeListWrites((l) => shown.push(l));
    const ends: [string[], unknown][] = [];
    const ended = (l: string[], e: unknown) => void ends.push([l, e]);

    const first = writes.change(["a"], core.write, ended);
    const second = writes.change(["a", "b"], core.write, ended);
    expect(shown).toEqual([["a"], ["a", "b"]]);
    await tick();
    // The second waits for the first's answer.
    expect(core.calls.map((c) => c.list)).toEqual([["a"]]);
    core.calls[0].answer(true);
    await first;
    expect(core.calls.map((c) => c.list)).toEqual([["a"], ["a", "b"]]);
    expect(shown.at(-1)).toEqual(["a", "b"]);
    core.calls[1].answer(true);
    await second;
    expect(core.held()).toEqual(["a", "b"]);
    expect(ends).toEqual([[["a"], null], [["a", "b"], null]]);
    expect(shown.at(-1)).toBeNull();
  });

  it.each([
    { name: "the last write refused", answers: [true, false], held: ["a"], errors: [false, true] },
    { name: "an earlier write refused, the later one carrying it taken", answers: [false, true], held: ["a", "b"], errors: [true, false] },
  ])("$name: each end is heard, and the view goes back to the core only after the last", async ({ answers, held, errors }) => {
    const core = slowCore();
    const shown: (string[] | null)[] = [];
    const writes = new WholeListWrites((l) => shown.push(l));
    const heard: boolean[] = [];
    const ended = (_l: string[], e: unknown) => void heard.push(e !== null);
    const done = [writes.change(["a"], core.write, ended), writes.change(["a", "b"], core.write, ended)];
    await tick();
    core.calls[0].answer(answers[0]);
    await done[0];
    expect(shown.at(-1)).toEqual(["a", "b"]);
    await tick();
    core.calls[1].answer(answers[1]);
    await done[1];
    expect(core.held()).toEqual(held);
    expect(heard).toEqual(errors);
    expect(shown.at(-1)).toBeNull();
  });
});
