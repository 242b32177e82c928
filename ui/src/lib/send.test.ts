import { describe, expect, it } from "vitest";
import { BRIDGE_CALL_LIMIT } from "./client";
import { makeCore } from "./commands";
import {
  bytesToBase64, hasExtras, largestUpload, retryStep, uploadAll, uploadRefusal, uploadRequestBytes, voiceMessage,
} from "./send";

describe("the send path's rules", () => {
  it.each([
    [{}, false],
    [{ files: [], skills: [], template: null }, false],
    [{ files: [{ folder: "/a" }] }, true],
    [{ skills: ["pdf"] }, true],
    [{ template: "slides" }, true],
  ])("%j carries extras: %s", (o, want) => {
    expect(hasExtras(o)).toBe(want);
  });

  it.each([
    ["Harbor", undefined, "Harbor"],
    ["Harbor", [], "Harbor"],
    ["Harbor", ["en", "de-CH", "xx"],
      "Harbor\n\nWrite this voice in English (en), German (Switzerland) (de-CH), xx (xx), each one fully and natively, with its own locale file, terms, rules and examples."],
  ])("a new voice %j in %j", (text, languages, want) => {
    expect(voiceMessage(text, languages)).toBe(want);
  });

  const temporary = { type: "result", is_error: true, result: "API Error: 529 overloaded" };
  it.each([
    ["an assistant line", { type: "assistant" }, false, "hi", "none"],
    ["a temporary error", temporary, false, "hi", "retry"],
    ["a temporary error again", temporary, true, "hi", "none"],
    ["a temporary error with no message", temporary, false, null, "none"],
    ["a good result after a retry", { type: "result", is_error: false }, true, "hi", "rearm"],
    ["a good result", { type: "result", is_error: false }, false, "hi", "none"],
    ["another error after a retry", { type: "result", is_error: true, result: "bad request" }, true, "hi", "rearm"],
  ] as const)("%s", (_name, event, retried, last, want) => {
    expect(retryStep(event, retried, last)).toBe(want);
  });

  it.each([
    [[], ""],
    [[104, 105], "aGk="],
    [Array.from({ length: 0x8001 }, () => 0), btoa("\0".repeat(0x8001))],
  ])("base64 of %# bytes", (bytes, want) => {
    expect(bytesToBase64(new Uint8Array(bytes))).toBe(want);
  });

  it("copies folders and files into the project in order, files under their relative path", async () => {
    const calls: string[] = [];
    const ops = {
      attachFolder: async (id: string, path: string) => {
        calls.push(`folder ${id} ${path}`);
        const name = path.split("/").pop();
        return { path: `refs/${name}`, note: name === "deep" ? "3 files in deep lie more than 32 folders deep and were left out." : null };
      },
      attachUpload: async (id: string, name: string, data: string) => (calls.push(`file ${id} ${name} ${data}`), `uploads/${name}`),
    };
    const file = new File(["hi"], "a.txt");
    const uploaded = await uploadAll(ops, "p1", [
      { folder: "/home/ada/brand" }, { file, relativePath: "docs/a.txt" }, { file, name: "b.txt" }, { file }, {},
      { folder: "/home/ada/deep" },
    ]);
    expect(uploaded.paths).toEqual(["refs/brand", "uploads/docs/a.txt", "uploads/b.txt", "uploads/a.txt", "refs/deep"]);
    // Only what a copy left out makes a note.
    expect(uploaded.notes).toEqual(["3 files in deep lie more than 32 folders deep and were left out."]);
    expect(calls).toEqual([
      "folder p1 /home/ada/brand", "file p1 docs/a.txt aGk=", "file p1 b.txt aGk=", "file p1 a.txt aGk=", "folder p1 /home/ada/deep",
    ]);
  });

  it("stops at the first attachment that can't be copied, naming it and the reason", async () => {
    const copied: string[] = [];
    const ops = {
      attachFolder: async (_id: string, path: string) => {
        if (path === "/gone") throw new Error("Error: no such folder");
        copied.push(path);
        return { path, note: null };
      },
      attachUpload: async (_id: string, name: string) => (copied.push(name), name),
    };
    await expect(uploadAll(ops, "p1", [{ folder: "/a" }, { folder: "/gone" }, { folder: "/b" }]))
      .rejects.toThrow("Couldn't attach /gone: no such folder");
    expect(copied).toEqual(["/a"]);
  });

  it("counts the upload request's bytes as the bridge receives them", async () => {
    const data = bytesToBase64(new Uint8Array(1000));
    const body = JSON.stringify({ id: "p1", name: "é.png", data });
    expect(uploadRequestBytes("p1", "é.png", 1000)).toBe(new TextEncoder().encode(body).length);
    const most = largestUpload("p1", "a.png", BRIDGE_CALL_LIMIT);
    expect(uploadRequestBytes("p1", "a.png", most)).toBeLessThanOrEqual(BRIDGE_CALL_LIMIT);
    expect(uploadRequestBytes("p1", "a.png", most + 3)).toBeGreaterThan(BRIDGE_CALL_LIMIT);
  });

  const sized = (name: string, size: number) => ({ file: new File([new Uint8Array(size)], name), name });
  it.each([
    ["no limit", [sized("big.png", 3_000_000)], null, null],
    ["small files", [sized("a.png", 10), sized("b.png", 1_500_000)], BRIDGE_CALL_LIMIT, null],
    ["folders never count", [{ folder: "/home/ada/brand", name: "brand" }], BRIDGE_CALL_LIMIT, null],
    ["one file too large", [sized("a.png", 10), sized("hero.png", 1_600_000)], BRIDGE_CALL_LIMIT,
      "Couldn't attach hero.png: from the browser a file can be at most 1.5 MB. Attach the folder that holds it instead."],
    ["a large file", [sized("film.mp4", 30 * 1024 * 1024)], BRIDGE_CALL_LIMIT,
      "Couldn't attach film.mp4: from the browser a file can be at most 1.5 MB. Attach the folder that holds it instead."],
  ] as const)("%s", (_name, files, limit, want) => {
    expect(uploadRefusal([...files], "p1", limit)).toBe(want);
  });

  it("sends comment ids as numbers, the way the core reads them", async () => {
    const sent: [string, unknown][] = [];
    const core = makeCore(async <T,>(cmd: string, args?: unknown) => (sent.push([cmd, args]), null as T));
    await core.updateComment("p1", 3, { resolved: true });
    await core.deleteComment("p1", 0);
    expect(sent).toEqual([
      ["update_comment", { id: "p1", commentId: 3, patch: { resolved: true } }],
      ["delete_comment", { id: "p1", commentId: 0 }],
    ]);
  });
});
