import { describe, expect, it, vi } from "vitest";
import {
  SendQueue, connectorHint, draftWith, pastedComponent, placeholder, queueLabel, queueText, repoSearchShown,
  sendButton, shortSource, submitAction, visibleChips, type QueueEntry,
} from "./rules";

const base = { variant: "chat" as const, text: "", attachments: 0, allowEmpty: false, busy: false, held: false, queued: 0 };

describe("submitting", () => {
  it.each([
    [{}, "none"],
    [{ text: "   " }, "none"],
    [{ text: "hi" }, "submit"],
    [{ attachments: 1 }, "submit"],
    [{ allowEmpty: true }, "submit"],
    [{ busy: true }, "none"],
    [{ busy: true, text: "next" }, "queue"],
    [{ busy: true, attachments: 2 }, "queue"],
    [{ held: true, text: "next" }, "queue"],
    [{ queued: 1, text: "next" }, "queue"],
    [{ variant: "home", busy: true, text: "next" }, "none"],
    // After Stop: an empty send sends the waiting queue on; a message joins its end.
    [{ stopped: true, queued: 2, text: "" }, "resume"],
    [{ stopped: true, queued: 2, text: "more" }, "queue"],
    [{ stopped: true, queued: 2, busy: true, text: "" }, "none"],
    [{ stopped: true, queued: 0, text: "" }, "none"],
  ])("%j → %s", (o, action) => {
    expect(submitAction({ ...base, ...o } as typeof base)).toBe(action);
  });

  it("placeholder and send button follow the busy flag", () => {
    expect(placeholder("chat", true, "Ask")).toBe("Claude is working. Write the next message; Enter queues it.");
    expect(placeholder("home", true, "Ask")).toBe("Claude is working…");
    expect(placeholder("chat", false, "Ask")).toBe("Ask");
    expect(sendButton({ busy: true, canStop: true, text: "", attachments: 0, allowEmpty: false })).toEqual({ kind: "stop", disabled: false });
    expect(sendButton({ busy: true, canStop: false, text: "x", attachments: 0, allowEmpty: false })).toEqual({ kind: "send", disabled: true });
    expect(sendButton({ busy: false, canStop: true, text: " ", attachments: 0, allowEmpty: false })).toEqual({ kind: "send", disabled: true });
    expect(sendButton({ busy: false, canStop: true, text: "x", attachments: 0, allowEmpty: false })).toEqual({ kind: "send", disabled: false });
  });
});

describe("send queue", () => {
  const entry = (text: string, files: string[] = []): QueueEntry<string> => ({ text, files, skills: [] });

  it("three queued messages go out one per turn, the next when the host is idle again", () => {
    vi.useFakeTimers();
    try {
      const sent: string[] = [];
      const q = new SendQueue<string>((e) => sent.push(e.text));
      q.update(true);
      q.add(entry("one")); q.add(entry("two")); q.add(entry("three"));
      q.update(true);
      expect(sent).toEqual([]);
      q.update(false);
      expect(sent).toEqual(["one"]);
      q.update(false); // still the same idle spell
      vi.advanceTimersByTime(19999);
      q.update(false);
      expect(sent).toEqual(["one"]);
      q.update(true); // the turn started
      q.update(false); // and ended
      expect(sent).toEqual(["one", "two"]);
      // No turn starts within 20 s: the hold ends and the next leaves.
      vi.advanceTimersByTime(20000);
      expect(sent).toEqual(["one", "two", "three"]);
      expect(q.entries).toEqual([]);
      q.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it("Stop holds the queue: nothing leaves until the user sends again, then one per turn", () => {
    vi.useFakeTimers();
    try {
      const sent: string[] = [];
      const q = new SendQueue<string>((e) => sent.push(e.text));
      q.update(true);
      q.add(entry("one")); q.add(entry("two"));
      q.stop();
      q.update(false); // the stopped turn ends
      vi.advanceTimersByTime(60000);
      q.update(false);
      expect(sent).toEqual([]);
      expect(q.entries.map((e) => e.text)).toEqual(["one", "two"]);
      expect(q.stopped).toBe(true);
      // A turn started another way (a retry) and ended: still waiting.
      q.update(true); q.update(false);
      expect(sent).toEqual([]);
      // The user sends a third message: it joins the end and the queue goes on, one per turn.
      q.add(entry("three"));
      q.resume();
      expect(sent).toEqual(["one"]);
      q.update(false);
      expect(sent).toEqual(["one"]);
      q.update(true); q.update(false);
      expect(sent).toEqual(["one", "two"]);
      q.update(true); q.update(false);
      expect(sent).toEqual(["one", "two", "three"]);
      q.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a stop with nothing queued changes nothing; emptying a stopped queue ends the wait", () => {
    const sent: string[] = [];
    const q = new SendQueue<string>((e) => sent.push(e.text));
    q.stop();
    expect(q.stopped).toBe(false);
    q.update(true);
    q.add(entry("one"));
    q.stop();
    q.remove(0);
    expect(q.stopped).toBe(false);
    q.add(entry("two"));
    q.update(false);
    expect(sent).toEqual(["two"]);
    q.dispose();
  });

  it("the send button sends a queue that waits after Stop, even with an empty box", () => {
    expect(sendButton({ busy: false, canStop: true, text: "", attachments: 0, allowEmpty: false, waiting: true })).toEqual({ kind: "send", disabled: false });
    expect(sendButton({ busy: true, canStop: true, text: "", attachments: 0, allowEmpty: false, waiting: true })).toEqual({ kind: "stop", disabled: false });
  });

  it("entries can leave the queue; their labels and texts", () => {
    const q = new SendQueue<string>(() => {});
    q.add(entry("a")); q.add(entry("", ["x.png"])); q.add(entry("", ["x", "y"]));
    expect(q.entries.map((e, i) => `${queueLabel(i)} ${queueText(e)}`)).toEqual(["Next a", "2. 1 file", "3. 2 files"]);
    expect(q.remove(1)?.files).toEqual(["x.png"]);
    expect(q.entries.map((e) => e.text)).toEqual(["a", ""]);
    expect(draftWith("draft", "back")).toBe("draft\nback");
    expect(draftWith("", "back")).toBe("back");
  });
});

describe("pasted component code", () => {
  const pad = (s: string, n: number) => s + " ".repeat(0) + "x".repeat(Math.max(0, n - s.length));
  it.each([
    [pad("<style>a{}</style>", 199), null],
    [pad("<style>a{}</style>", 200), "component.component.html"],
    [pad("<html><head><title>Pricing Table — Pro!</title></head><svg></svg>", 220), "pricing-table-pro.component.html"],
    [pad("# Glass card\n```html\n<div></div>\n<script>1</script>\n```\n", 220), "glass-card.component.md"],
    [pad("<!-- Fancy Button --><canvas></canvas>", 220), "fancy-button.component.html"],
    [pad("<div>no code tags here</div>", 300), null],
    [pad("<title>a</title><script></script>", 220), "component.component.html"],
  ])("%#: → %s", (text, file) => {
    expect(pastedComponent(text)?.fileName ?? null).toBe(file);
  });
});

describe("chips and names", () => {
  it("shows the first 8 attachments until the rest are asked for", () => {
    const ten = Array.from({ length: 10 }, (_, i) => i);
    expect(visibleChips(ten, false)).toEqual({ shown: ten.slice(0, 8), more: 2 });
    expect(visibleChips(ten, true)).toEqual({ shown: ten, more: 0 });
    expect(visibleChips(ten.slice(0, 8), false).more).toBe(0);
    expect([repoSearchShown(8), repoSearchShown(9)]).toEqual([false, true]);
  });
  it.each([
    ["/home/ada/code/shop/", "shop"],
    ["~/work/app", "app"],
    ["https://github.com/acme/site", "acme/site"],
    ["https://github.com/acme/site.git", "acme/site"],
    ["https://github.com/acme/site/tree/main", "acme/site"],
    ["acme/site", "acme/site"],
    ["git@gitlab.com:a/b.git", "git@gitlab.com:a/b.git"],
  ])("code source %s → %s", (source, short) => {
    expect(shortSource(source)).toBe(short);
  });
});

describe("connector hint", () => {
  it.each([
    ["see https://linear.app/acme/issue/ENG-1/x", ["Linear Server"], [], [], { service: "Linear", rule: "mcp__Linear_Server" }],
    ["see https://linear.app/acme/issue/ENG-1/x", ["Linear Server"], ["mcp__Linear_Server"], [], null],
    ["see https://linear.app/acme/issue/ENG-1/x", ["Linear Server"], [], ["mcp__Linear_Server"], null],
    ["https://acme.atlassian.net/browse/X-1", ["atlassian"], [], [], { service: "Jira", rule: "mcp__atlassian" }],
    ["https://www.notion.so/page-1", ["github"], [], [], null],
    ["https://docs.google.com/document/d/1", ["google-drive"], [], [], { service: "Google Drive", rule: "mcp__google-drive" }],
    ["no link", ["notion"], [], [], null],
  ])("%s with %j", (draft, servers, allowed, dismissed, hint) => {
    expect(connectorHint(draft, servers, allowed, dismissed)).toEqual(hint);
  });
});
