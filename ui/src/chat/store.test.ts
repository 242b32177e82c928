import { describe, expect, it, vi } from "vitest";
import { ChatStore } from "./store";
import { FIXTURES, fixture, logged, type Line } from "./fixtures";
import type { AssistantEntry, CheckEntry, Entry, ToolPart } from "./types";
import { checkFoundTitle } from "./cards";
import { checkState } from "./newchat";

const live = (lines: Line[], store = new ChatStore()) => { for (const l of lines) store.apply(l, true); return store; };
const replayed = (lines: Line[]) => { const s = new ChatStore(); s.replay(logged(lines)); return s; };
const tools = (e: Entry | undefined) => (e as AssistantEntry).parts.filter((p): p is ToolPart => p.kind === "tool");
const resolvedAuth = (m: readonly Entry[]) => m.map((e) => (e.role === "auth" ? { ...e, resolved: true } : e));

describe("live and replayed histories", () => {
  it.each(FIXTURES)("%s: a replayed log gives the entries of the finished live stream", (name) => {
    const lines = fixture(name);
    const a = live(lines);
    const b = replayed(lines);
    expect(resolvedAuth(b.messages)).toEqual(resolvedAuth(a.messages));
    expect(b.contextTokens).toBe(a.contextTokens);
    expect(b.contextWindow).toBe(a.contextWindow);
  });

  it("a turn in progress shows its tools running; replayed they are done at once", () => {
    const lines = fixture("tools");
    const upToWrite = lines.findIndex((l) => l.type === "assistant" && JSON.stringify(l).includes('"name":"Write"'));
    const a = live(lines.slice(0, upToWrite + 1));
    expect(tools(a.messages.at(-1)).map((t) => t.status)).toEqual(["running"]);
    const b = new ChatStore();
    b.replay(logged(lines.slice(0, upToWrite + 1)));
    expect(tools(b.messages.at(-1)).map((t) => t.status)).toEqual(["done"]);
  });

  it("the tools conversation becomes one user entry and one assistant entry with text and steps", () => {
    const s = live(fixture("tools"));
    expect(s.messages.map((e) => e.role)).toEqual(["user", "assistant"]);
    expect((s.messages[1] as AssistantEntry).parts).toEqual([
      { kind: "text", text: "I'll write the page now." },
      { kind: "tool", id: "toolu_1_1", name: "Write", summary: "Writing index.html", status: "done", file: "/work/project/index.html" },
      { kind: "tool", id: "toolu_2_0", name: "Bash", summary: "Running ls -la && echo done", status: "done", file: null },
      { kind: "text", text: "The cafe page is ready in index.html." },
    ]);
    expect((s.messages[1] as AssistantEntry).streaming).toBe("");
  });

  it.each([
    ["live", true, 1],
    ["replayed", false, 0],
  ])("the Artifact flag is only touched by a live start-up line (%s)", (_n, isLive, calls) => {
    const seen = vi.fn();
    const s = new ChatStore({ onArtifactTool: seen });
    const lines = fixture("text");
    if (isLive) live(lines, s); else s.replay(lines);
    expect(seen).toHaveBeenCalledTimes(calls);
    if (calls) expect(seen).toHaveBeenCalledWith(false);
    if (isLive) {
      s.apply({ type: "system", subtype: "init", tools: ["Bash", "Artifact"] }, true);
      expect(seen).toHaveBeenLastCalledWith(true);
    }
  });
});

describe("streaming", () => {
  it("text deltas gather as streaming text until the assistant line makes them final", () => {
    const lines = fixture("text");
    const firstAssistant = lines.findIndex((l) => l.type === "assistant");
    const s = live(lines.slice(0, firstAssistant));
    const e = s.messages.at(-1) as AssistantEntry;
    expect(e.parts).toEqual([]);
    expect(e.streaming).toBe("Hello! I can help you **design** a page.\n\n- one\n- two");
    s.apply(lines[firstAssistant], true);
    expect((s.messages.at(-1) as AssistantEntry).streaming).toBe("");
  });

  it("the write preview follows the Write tool's streamed input every 600 characters and ends with its result", () => {
    const lines = fixture("tools");
    const s = new ChatStore();
    const seen: (string | undefined)[] = [];
    let buffered = 0;
    for (const l of lines) {
      const before = s.writing;
      s.apply(l, true);
      const ev = l.event as Record<string, any> | undefined;
      if (ev?.delta?.type === "input_json_delta") {
        buffered += ev.delta.partial_json.length;
        if (s.writing !== before) seen.push(s.writing?.content);
      }
      if (l.type === "user") break;
    }
    expect(seen.length).toBeGreaterThan(2);
    const page = (lines.find((l) => l.type === "assistant" && JSON.stringify(l).includes("Write")) as any)
      .message.content.find((c: any) => c.name === "Write").input.content as string;
    for (const c of seen) expect(page.startsWith(c!)).toBe(true);
    expect(buffered).toBeGreaterThan(3000);
    expect(s.writing).toBeNull();
  });

  it("a Write result clears the preview while other tools still run; an unknown tool id changes nothing", () => {
    const s = new ChatStore();
    s.apply({ type: "stream_event", event: { type: "content_block_start", content_block: { type: "tool_use", name: "Write" } } }, true);
    s.apply({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "input_json_delta", partial_json: '{"file_path":"/p/a.html","content":"' + "x".repeat(700) } } }, true);
    expect(s.writing).toEqual({ path: "/p/a.html", content: "x".repeat(700) });
    s.apply({ type: "assistant", message: { content: [
      { type: "tool_use", id: "w", name: "Write", input: { file_path: "/p/a.html", content: "x" } },
      { type: "tool_use", id: "b", name: "Bash", input: { command: "sleep 9" } },
    ] } }, true);
    const version = s.snapshot.version;
    s.apply({ type: "user", message: { content: [{ type: "tool_result", tool_use_id: "nope" }] } }, true);
    expect(s.snapshot.version).toBe(version);
    s.apply({ type: "user", message: { content: [{ type: "tool_result", tool_use_id: "w" }] } }, true);
    expect(s.writing).toBeNull();
    expect(tools(s.messages.at(-1)).map((t) => t.status)).toEqual(["done", "running"]);
    s.apply({ type: "user", message: { content: [{ type: "tool_result", tool_use_id: "b", is_error: true }] } }, true);
    expect(tools(s.messages.at(-1)).map((t) => t.status)).toEqual(["done", "error"]);
  });

  it("stopping keeps the streamed text as a final part, fails running tools and adds the note", () => {
    const s = new ChatStore();
    s.apply({ type: "assistant", message: { content: [{ type: "tool_use", id: "t", name: "Read", input: { file_path: "/a/b.css" } }] } }, true);
    s.apply({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: "half a sen" } } }, true);
    s.stop("Stopped.");
    expect(s.messages).toEqual([
      { role: "assistant", streaming: "", parts: [
        { kind: "tool", id: "t", name: "Read", summary: "Reading b.css", status: "error", file: null },
        { kind: "text", text: "half a sen" },
      ] },
      { role: "meta", text: "Stopped." },
    ]);
  });
});

describe("a stop and the stopped turn's last lines, in every order", () => {
  const delta = (t: string): Line => ({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: t } } });
  const cut: Line = { type: "assistant", message: { content: [] } };
  const whole: Line = { type: "assistant", message: { content: [{ type: "text", text: "This reply is long" }] } };
  const ended: Line = { type: "result", subtype: "success", is_error: false };
  const STOP = "stop" as const;
  const table: [string, (Line | typeof STOP)[]][] = [
    ["the turn's end before the stop's answer", [delta("This reply "), delta("is long"), ended, STOP]],
    ["a message cut short before the stop's answer", [delta("This reply "), delta("is long"), cut, STOP]],
    ["late lines after the stop note", [delta("This reply "), delta("is long"), STOP, delta(" and longer"), cut, ended]],
    ["the whole message after the stop note", [delta("This reply "), delta("is long"), STOP, whole, ended]],
  ];
  it.each(table)("%s: one assistant entry keeps the streamed text, then the note", (_name, steps) => {
    const s = new ChatStore();
    s.addUser("Write a long reply");
    for (const step of steps) {
      if (step === STOP) s.stop("Stopped.");
      else s.apply(step, true);
    }
    expect(s.messages).toEqual([
      { role: "user", text: "Write a long reply" },
      { role: "assistant", streaming: "", parts: [{ kind: "text", text: "This reply is long" }] },
      { role: "meta", text: "Stopped." },
    ]);
  });

  it("the next message's turn streams again", () => {
    const s = new ChatStore();
    s.addUser("One");
    s.apply(delta("First"), true);
    s.stop("Stopped.");
    s.addUser("Two");
    s.apply(delta("Second"), true);
    expect(s.messages.at(-1)).toEqual({ role: "assistant", streaming: "Second", parts: [] });
  });
});

describe("sub-agents", () => {
  it("a sub-agent's lines add its tools but no text and leave the context size alone", () => {
    const a = live(fixture("subagent"));
    const parts = (a.messages[1] as AssistantEntry).parts;
    expect(parts.map((p) => (p.kind === "tool" ? p.summary : p.text))).toEqual([
      "Let me explore a direction with a helper.", "Designing a bold direction", "Running ls",
      "The helper finished its direction.",
    ]);
    const b = live(fixture("subagent_async"));
    const texts = (b.messages[1] as AssistantEntry).parts.filter((p) => p.kind === "text").map((p) => (p as any).text);
    expect(texts).not.toContain("done");
    expect(texts).toContain("The helper is on it.");
    const s = new ChatStore();
    s.apply({ type: "assistant", message: { usage: { input_tokens: 100, cache_read_input_tokens: 20, cache_creation_input_tokens: 3 }, content: [] } }, true);
    s.apply({ type: "assistant", parent_tool_use_id: "x", message: { usage: { input_tokens: 9999 }, content: [{ type: "text", text: "sub" }] } }, true);
    expect(s.contextTokens).toBe(123);
    expect((s.messages[0] as AssistantEntry).parts).toEqual([]);
  });
});

describe("results and errors", () => {
  it.each([
    ["live sign-in error", true, { role: "auth", text: "Invalid API key · Fix external API key", resolved: false }],
    ["replayed sign-in error", false, { role: "auth", text: "Invalid API key · Fix external API key", resolved: true }],
  ])("%s from the real agent", (_n, isLive, last) => {
    const lines = fixture("error");
    const s = isLive ? live(lines) : replayed(lines);
    // The agent's own "<synthetic>" line shows nothing.
    expect(s.messages.map((e) => e.role)).toEqual(["user", "auth"]);
    expect(s.messages.at(-1)).toEqual(last);
    s.resolveSignInNotices();
    expect(s.messages.at(-1)).toEqual({ ...last, resolved: true });
  });

  it.each([
    [{ is_error: true, result: "Please run /login" }, "auth"],
    [{ is_error: true, result: "OAuth token has expired" }, "auth"],
    [{ is_error: true, result: "Missing credentials" }, "auth"],
    [{ is_error: true, result: "Not logged in" }, "auth"],
    [{ is_error: true, result: "Authentication failed" }, "auth"],
    [{ is_error: true, result: "API Error: 529 overloaded" }, "error"],
    [{ is_error: true, subtype: "error_max_turns" }, "error"],
    [{ is_error: false, result: "fine" }, null],
  ])("result %j → %s", (fields: Record<string, unknown>, role) => {
    const s = new ChatStore();
    s.apply({ type: "result", ...fields }, true);
    if (role === null) expect(s.messages).toEqual([]);
    else expect(s.messages.at(-1)).toMatchObject({ role, text: fields.result ?? fields.subtype });
  });

  it("an error result without text names the generic error; the context window comes from modelUsage", () => {
    const s = new ChatStore();
    s.apply({ type: "result", is_error: true, modelUsage: { m: { contextWindow: 1000000 } } }, true);
    expect(s.messages).toEqual([{ role: "error", text: "Claude stopped with an error" }]);
    expect(s.contextWindow).toBe(1000000);
  });
});

describe("records of the program", () => {
  it("checks replace a running check, reviews are applied by their record, costs and new chats", () => {
    const s = new ChatStore();
    s.setContextTokens(150000);
    s.replay([
      { type: "morvane_check", status: "checking", pages: ["index.html"], review: true },
      { type: "morvane_check", status: "found", pages: ["index.html"], issues: "- contrast", review: true, score: 6 },
      { type: "morvane_check", status: "clean", score: 8 },
      { type: "morvane_review", score: 7, idea: "Calmer", notes: ["a", "b"], message: "Apply a and b" },
      { type: "morvane_review" },
      { type: "morvane_review_applied" },
      { type: "morvane_cost", cost: 0.5, tokens: 1234, durationMs: 65000, fiveHour: 0.1, weekly: 0.02 },
      { type: "morvane_new_chat", summary: "We made a page." },
    ]);
    expect(s.messages).toEqual([
      { role: "check", status: "found", pages: ["index.html"], issues: "- contrast", error: "", review: true, score: 6 },
      { role: "check", status: "clean", pages: [], issues: "", error: "", review: false, score: 8 },
      { role: "review", score: 7, idea: "Calmer", notes: ["a", "b"], message: "Apply a and b", applied: false },
      { role: "review", score: 0, idea: "", notes: [], message: "", applied: true },
      { role: "cost", cost: 0.5, tokens: 1234, durationMs: 65000, fiveHour: 0.1, weekly: 0.02 },
      { role: "newchat", summary: "We made a page." },
    ]);
    expect(s.contextTokens).toBe(0);
    s.setContextTokens(10);
    s.apply({ type: "morvane_meta", text: "note" }, true);
    expect(s.contextTokens).toBe(10);
    s.apply({ type: "morvane_meta", text: "fresh", newChat: true }, true);
    expect(s.contextTokens).toBe(0);
    expect(s.lastUserText()).toBeNull();
    s.addUser("hello");
    s.addError("Couldn't reach the agent");
    s.addNote("Retrying");
    s.contextSize = 42;
    expect(s.messages.slice(-3)).toEqual([
      { role: "user", text: "hello" }, { role: "error", text: "Couldn't reach the agent" }, { role: "meta", text: "Retrying" },
    ]);
    expect([s.lastUserText(), s.contextTokens, s.hasAgentReply()]).toEqual(["hello", 42, false]);
  });

  it.each([
    {
      name: "a review card between a running check and its outcome",
      records: [
        { type: "morvane_check", status: "checking", pages: ["index.html"], review: true },
        { type: "morvane_review", score: 6, idea: "One idea", notes: ["a"], message: "[Automatic check] a" },
        { type: "morvane_check", status: "clean", pages: ["index.html"], error: null, score: 6 },
      ],
      roles: ["check:clean", "review"],
    },
    {
      name: "an old review card before a new check",
      records: [
        { type: "morvane_check", status: "clean", pages: ["index.html"], score: 6 },
        { type: "morvane_review", score: 6, notes: ["a"], message: "[Automatic check] a" },
        { type: "morvane_check", status: "checking", pages: ["index.html"] },
        { type: "morvane_check", status: "found", pages: ["index.html"], issues: "- x" },
      ],
      roles: ["check:clean", "review", "check:found"],
    },
    {
      name: "two outcomes with a review card between them",
      records: [
        { type: "morvane_check", status: "clean", pages: [] },
        { type: "morvane_review", score: 6, notes: [], message: "" },
        { type: "morvane_check", status: "failed", pages: [], error: "Chrome didn't start" },
      ],
      roles: ["check:clean", "review", "check:failed"],
    },
    {
      name: "a message sent while a check runs, then the outcome",
      records: [
        { type: "morvane_check", status: "checking", pages: ["index.html", "about.html", "menu.html"], review: true },
        { type: "morvane_user", text: "make it blue" },
        { type: "morvane_check", status: "clean", pages: ["index.html", "about.html", "menu.html"], score: 7 },
      ],
      roles: ["check:clean", "user"],
    },
    {
      name: "a second check that starts before the first ends",
      records: [
        { type: "morvane_check", status: "checking", pages: ["index.html", "about.html", "menu.html"], review: true },
        { type: "morvane_user", text: "make it blue" },
        { type: "morvane_check", status: "checking", pages: ["index.html"] },
        { type: "morvane_check", status: "found", pages: ["index.html"], issues: "- x" },
        { type: "morvane_check", status: "clean", pages: ["index.html", "about.html", "menu.html"], score: 7 },
      ],
      roles: ["check:clean", "user", "check:found"],
    },
    {
      name: "two running checks of the same pages end in order",
      records: [
        { type: "morvane_check", status: "checking", pages: ["index.html"] },
        { type: "morvane_user", text: "again" },
        { type: "morvane_check", status: "checking", pages: ["index.html"] },
        { type: "morvane_check", status: "clean", pages: ["index.html"] },
        { type: "morvane_check", status: "failed", pages: ["index.html"], error: "x" },
      ],
      roles: ["check:failed", "user", "check:clean"],
    },
  ])("no check keeps spinning: $name", ({ records, roles }) => {
    const s = new ChatStore();
    s.replay(records);
    expect(s.messages.map((m) => (m.role === "check" ? `check:${m.status}` : m.role))).toEqual(roles);
  });

  it("a check being fixed settles when its fix turn ends or is stopped", () => {
    const found = { type: "morvane_check", status: "found", pages: ["index.html"], issues: "- x", review: true, score: 6 };
    const s = new ChatStore();
    s.replay([found]);
    const title = () => checkFoundTitle(s.messages.find((m) => m.role === "check") as CheckEntry);
    expect(title()).toBe("Art director's notes (6/10) — revising…");
    expect(checkState(s.messages)).toBe("found");
    s.apply({ type: "result", subtype: "success", is_error: false, result: "Fixed." }, true);
    expect(title()).toBe("Art director's notes (6/10)");
    expect(checkState(s.messages)).toBe("");
    const t = new ChatStore();
    t.replay([{ ...found, review: false }]);
    expect(checkFoundTitle(t.messages[0] as CheckEntry)).toBe("Found issues — fixing…");
    t.stop("Stopped");
    expect(checkFoundTitle(t.messages[0] as CheckEntry)).toBe("Found issues");
  });

  it("listeners get a new snapshot once per applied line, and once for a whole replay", () => {
    const s = new ChatStore();
    const seen: number[] = [];
    s.subscribe((snap) => seen.push(snap.messages.length));
    s.replay(logged(fixture("tools")));
    s.apply({ type: "morvane_user", text: "again" }, true);
    s.apply({ type: "unknown" }, true);
    expect(seen).toEqual([0, 2, 3]);
    // A snapshot handed out stays as it was while the store goes on.
    const before = s.snapshot;
    const list = [...before.messages];
    s.apply({ type: "morvane_user", text: "more" }, false);
    s.apply({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: "x" } } }, true);
    expect(before.messages).toEqual(list);
    expect(s.messages.length).toBe(list.length + 2);
    expect(s.lastUserText()).toBe("more");
  });
});

describe("a retry of the last message", () => {
  it.each([
    ["an error", (c: ChatStore) => c.addError("could not start the agent"), ["user"]],
    ["a sign-in notice", (c: ChatStore) => c.apply({ type: "result", is_error: true, result: "Invalid API key · Please run /login" }, true), ["user"]],
    ["a note after the reply", (c: ChatStore) => c.addNote("Stopped."), ["user", "meta"]],
  ] as const)("after %s keeps the one bubble and drops only the failure", (_what, fail, roles) => {
    const chat = new ChatStore();
    chat.addUser("Make the footer dark");
    fail(chat);
    expect(chat.retryLastUser()).toBe("Make the footer dark");
    expect(chat.messages.map((e) => e.role)).toEqual(roles);
  });

  it("answers null in a chat without a user message", () => {
    expect(new ChatStore().retryLastUser()).toBeNull();
  });
});
