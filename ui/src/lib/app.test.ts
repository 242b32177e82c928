// The application root's transitions with a core that answers from the demo data and records
// every command it receives; the chats are the chat panel's own stores, as in the running program.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./app.svelte";
import { EXIT_NOTE, RETRY_NOTE, SIGN_IN_TO_SEND, STOP_NOTE } from "./send";
import type { Core } from "./commands";
import { createDemo } from "./demo";
import { sampleProject } from "./fixtures";

type Call = [string, unknown[]];

function fakeCore(over: Partial<Record<keyof Core, (...a: never[]) => unknown>> = {}) {
  const demo = createDemo();
  const calls: Call[] = [];
  const projects = [sampleProject({ id: "p1", name: "One" }), sampleProject({ id: "p2", name: "Two", effort: "max" })];
  const base: Record<string, (...a: unknown[]) => unknown> = {
    listProjects: () => projects,
    getChat: () => [],
    contextSize: () => 1234,
    isBusy: () => false,
    watchProject: () => null,
    authStatus: () => ({ loggedIn: true, email: "ada@example.com" }),
    sendMessage: () => null,
    usage: () => ({ unifiedWindows: {} }),
    projectCost: () => ({ cost: 0, tokens: 0, turns: 0, weekly: 0 }),
    createProject: (name: unknown) => sampleProject({ id: "new", name: String(name) }),
    setDesignSystem: () => null,
    setVoice: () => null,
    setLanguage: () => null,
    setReferences: () => null,
    settings: () => demo("settings", {}),
    tools: () => [],
    previewOrigin: () => "http://127.0.0.1:4444",
    thumbnails: () => null,
    sessionInfo: () => null,
    designTemplates: () => null,
    interrupt: () => null,
  };
  const core = new Proxy({} as Core, {
    get(_t, key: string) {
      return async (...args: unknown[]) => {
        calls.push([key, args]);
        const f = (over as Record<string, (...a: unknown[]) => unknown>)[key] ?? base[key];
        if (!f) throw new Error(`unexpected command ${key}`);
        if (key === "listProjects" && over.listProjects === undefined && projects.every((p) => p.id !== "new") && calls.some((c) => c[0] === "createProject")) {
          projects.push(sampleProject({ id: "new", name: "New" }));
        }
        return f(...args);
      };
    },
  });
  return { core, calls, projects };
}

const names = (calls: Call[]) => calls.map((c) => c[0]);

describe("the send path", () => {
  let f: ReturnType<typeof fakeCore>;
  let app: AppRoot;
  beforeEach(async () => {
    f = fakeCore();
    app = new AppRoot({ core: f.core });
    await app.reloadProjects();
  });

  it("sends after a local user entry and marks the project busy", async () => {
    await app.refreshAuth();
    await app.send("p1", "make it blue");
    const chat = app.chats.p1;
    expect(chat.lastUserText()).toBe("make it blue");
    expect(chat.messages.at(-1)).toEqual({ role: "user", text: "make it blue" });
    expect(chat.contextSize).toBe(1234);
    expect(app.busy.p1).toBe(true);
    expect(f.calls.find((c) => c[0] === "sendMessage")?.[1]).toEqual(["p1", "make it blue"]);
  });

  it("holds a message while signed out and sends it once after the sign-in", async () => {
    let signedIn = false;
    f = fakeCore({ authStatus: () => ({ loggedIn: signedIn }) });
    app = new AppRoot({ core: f.core });
    await app.reloadProjects();
    await app.refreshAuth();
    await app.send("p1", "hello");
    expect(app.pendingSend).toEqual({ id: "p1", text: "hello" });
    expect(app.signIn).toEqual({ reason: SIGN_IN_TO_SEND });
    expect(names(f.calls)).not.toContain("sendMessage");
    signedIn = true;
    await app.signInDone();
    await app.signInDone();
    expect(app.signIn).toBeNull();
    expect(f.calls.filter((c) => c[0] === "sendMessage").map((c) => c[1])).toEqual([["p1", "hello"]]);
  });

  it("Retry resends the last message in place, also after a sign-in", async () => {
    let signedIn = true;
    let fail = true;
    f = fakeCore({
      authStatus: () => ({ loggedIn: signedIn }),
      sendMessage: () => { if (fail) throw new Error("could not start the agent"); return null; },
    });
    app = new AppRoot({ core: f.core });
    await app.reloadProjects();
    await app.refreshAuth();
    await app.send("p1", "make it blue");
    expect(app.chats.p1.messages.map((e) => e.role)).toEqual(["user", "error"]);
    await app.resend("p1");
    expect(app.chats.p1.messages.map((e) => e.role)).toEqual(["user", "error"]);
    signedIn = false;
    await app.refreshAuth();
    fail = false;
    await app.resend("p1");
    expect(app.pendingSend).toEqual({ id: "p1", text: "make it blue", again: true });
    signedIn = true;
    await app.signInDone();
    expect(app.chats.p1.messages).toEqual([{ role: "user", text: "make it blue" }]);
    expect(f.calls.filter((c) => c[0] === "sendMessage").map((c) => c[1])).toEqual([["p1", "make it blue"], ["p1", "make it blue"], ["p1", "make it blue"]]);
  });

  it("the restore note goes with the next message that goes, and comes back to a message that didn't", async () => {
    await app.refreshAuth();
    app.settings = { budgetGuard: "on" };
    app.restoreNotes = { p1: "(Note: restored)\n\n" };
    let answer: (go: boolean) => void = () => {};
    const refused = app.sendWithRestoreNote("p1", "Make five versions of the hero");
    await vi.waitFor(() => expect(app.spendWarning).not.toBeNull());
    answer = app.spendWarning!.answer;
    answer(false);
    expect(await refused).toBe(false);
    expect(app.restoreNotes.p1).toBe("(Note: restored)\n\n");
    expect(await app.sendWithRestoreNote("p1", "Bigger prices")).toBe(true);
    expect(await app.sendWithRestoreNote("p1", "Thanks")).toBe(true);
    expect(f.calls.filter((c) => c[0] === "sendMessage").map((c) => c[1])).toEqual([["p1", "(Note: restored)\n\nBigger prices"], ["p1", "Thanks"]]);
    expect(app.restoreNotes.p1).toBeUndefined();
  });

  it("closing the sign-in drops the held message", async () => {
    f = fakeCore({ authStatus: () => ({ loggedIn: false }) });
    app = new AppRoot({ core: f.core });
    await app.refreshAuth();
    await app.send("p1", "hello");
    app.signInClosed();
    expect(app.pendingSend).toBeNull();
  });

  it("asks before an expensive message and sends only on yes", async () => {
    const pending = app.send("p2", "five versions of it");
    await vi.waitFor(() => expect(app.spendWarning).not.toBeNull());
    expect(app.spendWarning!.reasons).toEqual([
      "Asking for five variants means a design each.",
      "Max effort on Opus uses your limits fastest.",
    ]);
    app.spendWarning!.answer(false);
    await pending;
    expect(names(f.calls)).not.toContain("sendMessage");
    app.settings = { budgetGuard: "off" };
    await app.send("p2", "five versions of it");
    expect(names(f.calls)).toContain("sendMessage");
  });

  it("answers whether the message went: a failed upload or a cancelled question keeps it", async () => {
    f = fakeCore({ attachFolder: () => { throw new Error("Error: no such folder"); } });
    app = new AppRoot({ core: f.core });
    await app.reloadProjects();
    await app.refreshAuth();
    expect(await app.send("p1", "use these", { files: [{ folder: "/gone" }] })).toBe(false);
    expect(app.chats.p1.messages).toEqual([{ role: "error", text: "Couldn't attach /gone: no such folder" }]);
    const asked = app.send("p2", "five versions of it");
    await vi.waitFor(() => expect(app.spendWarning).not.toBeNull());
    app.spendWarning!.answer(false);
    expect(await asked).toBe(false);
    expect(names(f.calls)).not.toContain("sendMessage");
    expect(await app.send("p1", "hi")).toBe(true);
  });

  it("what a folder's copy left out is said in the chat after the message, which names the copy", async () => {
    const note = "2 files in brand lie more than 32 folders deep and were left out.";
    f = fakeCore({ attachFolder: () => ({ path: "uploads/brand/", note }) });
    app = new AppRoot({ core: f.core });
    await app.reloadProjects();
    await app.refreshAuth();
    expect(await app.send("p1", "use these", { files: [{ folder: "/home/ada/brand" }] })).toBe(true);
    const sent = "use these\n\n---\nAttached:\n- file: uploads/brand/";
    expect(f.calls.find((c) => c[0] === "sendMessage")?.[1]).toEqual(["p1", sent]);
    expect(app.chats.p1.messages).toEqual([{ role: "user", text: sent }, { role: "meta", text: note }]);
  });

  it("a failed send clears the busy flag and shows the error in the chat", async () => {
    f = fakeCore({ sendMessage: () => { throw "no agent program"; } });
    app = new AppRoot({ core: f.core });
    await app.reloadProjects();
    await app.send("p1", "hi");
    expect(app.busy.p1).toBe(false);
    expect(app.chats.p1.messages.at(-1)).toEqual({ role: "error", text: "no agent program" });
  });
});

describe("agent events", () => {
  it("retries a temporary error once after 3 s; another result re-arms it", async () => {
    vi.useFakeTimers();
    try {
      const f = fakeCore();
      const app = new AppRoot({ core: f.core });
      await app.reloadProjects();
      await app.send("p1", "draw a cat");
      const err = { projectId: "p1", event: { type: "result", is_error: true, result: "API Error: 529" } };
      app.onClaudeEvent(err);
      expect(app.chats.p1.messages.at(-1)).toEqual({ role: "meta", text: RETRY_NOTE });
      app.busy = { p1: false };
      await vi.advanceTimersByTimeAsync(2999);
      expect(f.calls.filter((c) => c[0] === "sendMessage").length).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(f.calls.filter((c) => c[0] === "sendMessage").map((c) => c[1])).toEqual([["p1", "draw a cat"], ["p1", "draw a cat"]]);
      expect(app.busy.p1).toBe(true);
      app.onClaudeEvent(err);
      await vi.advanceTimersByTimeAsync(5000);
      expect(f.calls.filter((c) => c[0] === "sendMessage").length).toBe(2);
      app.onClaudeEvent({ projectId: "p1", event: { type: "result", is_error: false, result: "done" } });
      app.onClaudeEvent(err);
      await vi.advanceTimersByTimeAsync(3000);
      expect(f.calls.filter((c) => c[0] === "sendMessage").length).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("an exit matters only while busy", async () => {
    const f = fakeCore();
    const app = new AppRoot({ core: f.core });
    await app.loadChat("p1");
    app.onExit("p1");
    expect(app.chats.p1.messages.length).toBe(0);
    app.setBusy("p1", true);
    app.onExit("p1");
    expect(app.busy.p1).toBe(false);
    expect(app.chats.p1.messages.at(-1)).toEqual({ role: "meta", text: EXIT_NOTE });
  });
});

describe("stopping", () => {
  it("the agent's end reported while the stop runs shows only the stop's note", async () => {
    const f = fakeCore();
    const app = new AppRoot({ core: f.core });
    await app.loadChat("p1");
    app.setBusy("p1", true);
    const stopping = app.stop("p1");
    app.onExit("p1");
    await stopping;
    expect(app.busy.p1).toBe(false);
    expect(app.chats.p1.messages.filter((m) => m.role === "meta")).toEqual([{ role: "meta", text: STOP_NOTE }]);
  });
});

describe("start-up and create", () => {
  it("opens ?open=<id>, finds the setup needed and resolves the preview origin", async () => {
    const f = fakeCore({ tools: () => [{ id: "claude", required: true, installed: false }], settings: () => ({ setupDone: true }) });
    const app = new AppRoot({ core: f.core });
    await app.start("?open=p2");
    expect(app.currentId).toBe("p2");
    expect(app.showProject).toBe(true);
    expect(app.setupNeeded).toBe(true);
    expect(app.previewOrigin).toBe("http://127.0.0.1:4444");
    expect(app.auth?.loggedIn).toBe(true);
  });

  it("applies design system, voice, language and references before the first message", async () => {
    const f = fakeCore();
    const app = new AppRoot({ core: f.core });
    await app.refreshAuth();
    app.settings = { budgetGuard: "off" };
    await app.create("A landing page for Harbor Coffee, by the sea", {
      designSystem: "sys", voice: "v", language: "de", references: ["p1"],
    });
    const order = names(f.calls).filter((n) => n.startsWith("set") || n === "createProject" || n === "sendMessage");
    expect(order).toEqual(["createProject", "setDesignSystem", "setVoice", "setLanguage", "setReferences", "sendMessage"]);
    expect(f.calls.find((c) => c[0] === "createProject")?.[1]).toEqual(["Harbor Coffee", "design", null, null, null]);
    expect(app.currentId).toBe("new");
  });

  it("a step that fails after the project was made takes it back, folder and all", async () => {
    for (const step of ["setDesignSystem", "setLanguage", "setReferences", "watchProject"] as const) {
      const f = fakeCore({ [step]: () => { throw "no such folder"; }, discardNewProject: () => null });
      const app = new AppRoot({ core: f.core });
      app.settings = { budgetGuard: "off" };
      await expect(app.create("A poster", { designSystem: "sys", language: "de", references: ["p1"] })).rejects.toBe("no such folder");
      expect(f.calls.filter((c) => c[0] === "discardNewProject").map((c) => c[1]), step).toEqual([["new"]]);
      expect(names(f.calls), step).not.toContain("removeProject");
      expect(names(f.calls), step).not.toContain("sendMessage");
      expect(app.currentId, step).toBeNull();
      expect(app.chats.new, step).toBeUndefined();
    }
  });

  it("a failing voice does not stop the create; the chat tells", async () => {
    const f = fakeCore({ setVoice: () => { throw "voice is gone"; } });
    const app = new AppRoot({ core: f.core });
    app.settings = { budgetGuard: "off" };
    await app.create("", { kind: "voice", voice: "v" });
    expect(app.chats.new.messages).toContainEqual({ role: "error", text: "Couldn't use that voice: voice is gone" });
    expect(names(f.calls)).not.toContain("sendMessage");
  });

  it("a first message that can't go out is kept for the new project's composer", async () => {
    const f = fakeCore({ attachFolder: () => { throw "gone"; } });
    const app = new AppRoot({ core: f.core });
    app.settings = { budgetGuard: "off" };
    const files = [{ folder: "/brand" }];
    await app.create("  A poster  ", { files, skills: ["pdf"] });
    expect(app.currentId).toBe("new");
    expect(names(f.calls)).not.toContain("sendMessage");
    const box = app.drafts.of("new");
    expect({ text: box.text, files: box.files, skills: box.skills }).toEqual({ text: "A poster", files, skills: ["pdf"] });
  });

  it("a new voice names its languages in the message", async () => {
    const f = fakeCore();
    const app = new AppRoot({ core: f.core });
    app.settings = { budgetGuard: "off" };
    await app.create("Harbor's voice", { kind: "voice", languages: ["en", "de-CH", "xx"] });
    const sent = f.calls.find((c) => c[0] === "sendMessage")?.[1][1];
    expect(sent).toBe(
      "Harbor's voice\n\nWrite this voice in English (en), German (Switzerland) (de-CH), xx (xx), each one fully and natively, with its own locale file, terms, rules and examples.",
    );
  });
});
