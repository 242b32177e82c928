// The chat of one project: turns the agent's stream lines (live, as `claude-event` brings them) and
// the chat log's records (replayed, from `get_chat`) into the entries the chat panel shows.
import { lenientField } from "./lenient";
import { toolFile, toolLabel } from "./labels";
import type {
  AgentEvent, AssistantEntry, ChatSnapshot, CheckEntry, Entry, Part, ToolPart, Writing,
} from "./types";

export const SIGN_IN_PATTERN = /authenticat|oauth|not logged in|\/login|invalid api key|credentials/i;
/** The write preview is parsed again once its buffer has grown by this many characters. */
export const WRITE_PARSE_STEP = 600;
export const DEFAULT_CONTEXT_WINDOW = 200000;

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | undefined =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : undefined;
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export interface ChatStoreOptions {
  /** Called for every live start-up line that lists the agent's tools. */
  onArtifactTool?: (offered: boolean) => void;
}

export type Listener = (s: ChatSnapshot) => void;

export class ChatStore {
  private entries: Entry[] = [];
  private tokens = 0;
  private window = DEFAULT_CONTEXT_WINDOW;
  private preview: Writing | null = null;
  private writeBuffer: string | null = null;
  // Set by a stop until the next user message: what the stopped turn still streams in after the
  // stop note (the stream and the stop's answer travel apart) is not shown as a new empty entry.
  private stoppedTurn = false;
  private parsedLength = 0;
  private version = 0;
  private listeners = new Set<Listener>();
  private snap: ChatSnapshot;
  private quiet = 0;
  private changed = false;
  private owned = false;
  private snapStale = false;

  constructor(private options: ChatStoreOptions = {}) {
    this.snap = this.makeSnapshot();
  }

  // --- reading -------------------------------------------------------------------------------

  get messages(): readonly Entry[] { return this.snapshot.messages; }
  get contextTokens(): number { return this.tokens; }
  get contextWindow(): number { return this.window; }
  get writing(): Writing | null { return this.preview; }
  /** The current state; once handed out, the next change works on a copy of the list. */
  get snapshot(): ChatSnapshot {
    if (this.snapStale) {
      this.snap = this.makeSnapshot();
      this.snapStale = false;
      this.owned = false;
    }
    return this.snap;
  }

  /** Store contract: the listener gets the snapshot now and after every change. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.snapshot);
    return () => { this.listeners.delete(listener); };
  }

  /** The text of the newest user entry, for retries. */
  lastUserText(): string | null {
    for (let i = this.entries.length - 1; i >= 0; i--) {
      const e = this.entries[i];
      if (e.role === "user") return e.text;
    }
    return null;
  }

  /** Whether the agent has answered at least once in this chat. */
  hasAgentReply(): boolean {
    return this.entries.some((e) => e.role === "assistant");
  }

  // --- changing ------------------------------------------------------------------------------

  setContextTokens(tokens: number): void {
    const t = num(tokens);
    if (t === this.tokens) return;
    this.batch(() => { this.tokens = t; this.touch(); });
  }

  /** The context size as the core last reported it (`context_size`, `context-size`). */
  get contextSize(): number { return this.tokens; }
  set contextSize(tokens: number) { this.setContextTokens(tokens); }

  /** Applies a whole history (the chat log) at once, as replayed records. */
  replay(records: readonly unknown[]): void {
    this.batch(() => { for (const r of records) this.apply(r, false); });
  }

  /** Applies one stream line or log record. `live` is false for records replayed from the log. */
  apply(raw: unknown, live: boolean): void {
    const ev = obj(raw);
    if (!ev) return;
    this.batch(() => this.applyOne(ev, live));
  }

  /** Ends the running assistant entry (stop, agent gone): its streamed text stays, running tools fail. */
  stop(note?: string): void {
    this.batch(() => {
      this.stoppedTurn = true;
      this.settleFound();
      const last = this.entries[this.entries.length - 1];
      if (last && last.role === "assistant") {
        const parts: Part[] = last.parts.map((p) => (p.kind === "tool" && p.status === "running" ? { ...p, status: "error" } : p));
        if (last.streaming) parts.push({ kind: "text", text: last.streaming });
        this.replaceLast({ role: "assistant", parts, streaming: "" });
      }
      if (note) this.push({ role: "meta", text: note });
    });
  }

  /** After the user signed in: sign-in notices turn into their resolved form. */
  resolveSignInNotices(): void {
    this.batch(() => {
      this.entries.forEach((e, i) => {
        if (e.role === "auth" && !e.resolved) this.setAt(i, { ...e, resolved: true });
      });
    });
  }

  /** The user's message as sent from here (the core logs it but does not publish it). */
  addUser(text: string): void {
    this.apply({ type: "morvane_user", text }, true);
  }

  /** An error of the interface's own, such as a failed send. */
  addError(text: string): void {
    this.batch(() => this.push({ role: "error", text }));
  }

  /**
   * The newest user message is being sent again: the notices of its failure after it (an error, a
   * sign-in notice) leave the chat, and its bubble stays where it is. Answers its text, or null
   * when there is no user message.
   */
  retryLastUser(): string | null {
    const last = this.lastUserText();
    if (last === null) return null;
    this.batch(() => {
      const list = this.writable();
      while (list.length && (list[list.length - 1].role === "error" || list[list.length - 1].role === "auth")) list.pop();
      this.touch();
    });
    return last;
  }

  /** A note of the interface's own. */
  addNote(text: string): void {
    this.batch(() => this.push({ role: "meta", text }));
  }

  // --- the rules -----------------------------------------------------------------------------

  private applyOne(ev: Obj, live: boolean): void {
    if (live && this.stoppedTurn && (ev.type === "stream_event" || ev.type === "assistant")) return;
    switch (ev.type) {
      case "system":
        if (live && ev.subtype === "init" && Array.isArray(ev.tools)) {
          this.options.onArtifactTool?.(ev.tools.includes("Artifact"));
        }
        return;
      case "morvane_user":
        this.stoppedTurn = false;
        this.push({ role: "user", text: text(ev.text) });
        return;
      case "morvane_review":
        this.push({
          role: "review",
          score: num(ev.score),
          idea: text(ev.idea),
          notes: Array.isArray(ev.notes) ? ev.notes.map((n) => (typeof n === "string" ? n : String(n))) : [],
          message: text(ev.message),
          applied: false,
        });
        return;
      case "morvane_review_applied":
        for (let i = this.entries.length - 1; i >= 0; i--) {
          const e = this.entries[i];
          if (e.role === "review") {
            if (!e.applied) this.setAt(i, { ...e, applied: true });
            return;
          }
        }
        return;
      case "morvane_check": {
        const entry: CheckEntry = {
          role: "check",
          status: text(ev.status),
          pages: Array.isArray(ev.pages) ? ev.pages.map(String) : [],
          issues: text(ev.issues),
          error: text(ev.error),
          review: Boolean(ev.review),
          score: typeof ev.score === "number" ? ev.score : null,
        };
        // A running check turns into its outcome in place: the outcome takes the place of the
        // running check of the same pages (the newest one, wherever later entries have put it),
        // else of the newest running check. So a second check that starts before the first ends,
        // or a message sent while a check runs, never leaves a check spinning. A new running
        // check, and an outcome with no running check left, is appended.
        if (entry.status !== "checking") {
          const at = this.runningCheck(entry.pages);
          if (at >= 0) { this.setAt(at, entry); return; }
        }
        this.push(entry);
        return;
      }
      case "morvane_cost":
        this.push({
          role: "cost", cost: num(ev.cost), tokens: num(ev.tokens), durationMs: num(ev.durationMs),
          fiveHour: num(ev.fiveHour), weekly: num(ev.weekly),
        });
        return;
      case "morvane_new_chat":
        this.push({ role: "newchat", summary: text(ev.summary) });
        this.tokens = 0;
        return;
      case "morvane_meta":
        this.push({ role: "meta", text: text(ev.text) });
        if (ev.newChat === true) this.tokens = 0;
        return;
      case "stream_event":
        this.streamEvent(obj(ev.event));
        return;
      case "assistant":
        this.assistant(ev, live);
        return;
      case "user":
        this.toolResults(ev);
        return;
      case "result":
        this.result(ev, live);
        this.settleFound();
        return;
    }
  }

  private streamEvent(e: Obj | undefined): void {
    if (!e) return;
    if (e.type === "content_block_delta") {
      const delta = obj(e.delta);
      if (!delta) return;
      if (delta.type === "text_delta") {
        const piece = text(delta.text);
        if (!piece) return;
        const [i, cur] = this.currentAssistant();
        this.setAt(i, { ...cur, streaming: cur.streaming + piece });
      } else if (delta.type === "input_json_delta" && this.writeBuffer !== null) {
        this.writeBuffer += text(delta.partial_json);
        if (this.writeBuffer.length - this.parsedLength >= WRITE_PARSE_STEP) {
          this.parsedLength = this.writeBuffer.length;
          const path = lenientField(this.writeBuffer, "file_path");
          const content = lenientField(this.writeBuffer, "content");
          if (path && content !== undefined) {
            this.preview = { path, content };
            this.touch();
          }
        }
      }
    } else if (e.type === "content_block_start") {
      const block = obj(e.content_block);
      if (block && block.type === "tool_use" && block.name === "Write") {
        this.writeBuffer = "";
        this.parsedLength = 0;
      }
    } else if (e.type === "content_block_stop") {
      this.writeBuffer = null;
    }
  }

  private assistant(ev: Obj, live: boolean): void {
    const message = obj(ev.message);
    if (!message || message.model === "<synthetic>") return;
    const sub = typeof ev.parent_tool_use_id === "string" && ev.parent_tool_use_id !== "";
    const usage = obj(message.usage);
    if (!sub && usage) {
      this.tokens = num(usage.input_tokens) + num(usage.cache_read_input_tokens) + num(usage.cache_creation_input_tokens);
      this.touch();
    }
    const [i, cur] = this.currentAssistant();
    const parts = [...cur.parts];
    const content = Array.isArray(message.content) ? message.content : [];
    // The message's own text replaces what streamed; a message without text (one cut short by an
    // interruption) leaves the streamed text shown.
    let ownText = false;
    for (const raw of content) {
      const item = obj(raw);
      if (!item) continue;
      if (item.type === "text") {
        const t = text(item.text);
        if (!sub && t.trim() !== "") {
          parts.push({ kind: "text", text: t });
          ownText = true;
        }
      } else if (item.type === "tool_use") {
        const name = text(item.name);
        parts.push({
          kind: "tool", id: text(item.id), name, summary: toolLabel(name, item.input),
          status: live ? "running" : "done", file: toolFile(name, item.input),
        });
      }
    }
    this.setAt(i, { role: "assistant", parts, streaming: sub || ownText ? "" : cur.streaming });
  }

  private toolResults(ev: Obj): void {
    const content = obj(ev.message)?.content;
    if (!Array.isArray(content)) return;
    for (const raw of content) {
      const item = obj(raw);
      if (!item || item.type !== "tool_result") continue;
      const id = text(item.tool_use_id);
      const status = item.is_error === true ? "error" : "done";
      for (let i = this.entries.length - 1; i >= 0; i--) {
        const e = this.entries[i];
        if (e.role !== "assistant") continue;
        const k = e.parts.findIndex((p) => p.kind === "tool" && p.id === id);
        if (k < 0) continue;
        const tool = e.parts[k] as ToolPart;
        const parts = [...e.parts];
        parts[k] = { ...tool, status };
        this.setAt(i, { ...e, parts });
        if (tool.name === "Write") this.preview = null;
        break;
      }
    }
  }

  private result(ev: Obj, live: boolean): void {
    const usage = obj(ev.modelUsage);
    const first = usage ? obj(Object.values(usage)[0]) : undefined;
    if (first && typeof first.contextWindow === "number" && first.contextWindow > 0) this.window = first.contextWindow;
    this.preview = null;
    this.writeBuffer = null;
    this.parsedLength = 0;
    const last = this.entries[this.entries.length - 1];
    if (last && last.role === "assistant") {
      // Text that streamed but no message confirmed (the turn was cut short) stays as the last part.
      const parts: Part[] = last.parts.map((p) => (p.kind === "tool" && p.status === "running" ? { ...p, status: "done" } : p));
      if (last.streaming) parts.push({ kind: "text", text: last.streaming });
      this.replaceLast({ role: "assistant", parts, streaming: "" });
    }
    this.touch();
    if (ev.is_error === true) {
      const t = text(ev.result) || text(ev.subtype) || "Claude stopped with an error";
      if (SIGN_IN_PATTERN.test(t)) this.push({ role: "auth", text: t, resolved: !live });
      else this.push({ role: "error", text: t });
    }
  }

  // --- bookkeeping ---------------------------------------------------------------------------

  private currentAssistant(): [number, AssistantEntry] {
    const last = this.entries[this.entries.length - 1];
    if (last && last.role === "assistant") return [this.entries.length - 1, last];
    const fresh: AssistantEntry = { role: "assistant", parts: [], streaming: "" };
    this.push(fresh);
    return [this.entries.length - 1, fresh];
  }

  // Entries are never changed in place: a changed entry is a new object in a new list, so views
  // that key on entries redraw only what changed.
  // The list handed out in a snapshot is never changed: the first change after it works on a
  // copy, later ones change that copy in place, so replaying a long history stays linear.
  private writable(): Entry[] {
    if (!this.owned) {
      this.entries = this.entries.slice();
      this.owned = true;
    }
    return this.entries;
  }

  /** The index of the running check of these pages (newest first), else of the newest running check; -1 when none runs. */
  private runningCheck(pages: readonly string[]): number {
    const key = pages.join("\n");
    let any = -1;
    for (let i = this.entries.length - 1; i >= 0; i--) {
      const e = this.entries[i];
      if (e.role !== "check" || e.status !== "checking") continue;
      if (e.pages.join("\n") === key) return i;
      if (any < 0) any = i;
    }
    return any;
  }

  /** A turn ended (or was stopped): every check being fixed has had its fix turn. */
  private settleFound(): void {
    this.entries.forEach((e, i) => {
      if (e.role === "check" && e.status === "found" && !e.settled) this.setAt(i, { ...e, settled: true });
    });
  }

  private push(e: Entry): void {
    this.writable().push(e);
    this.touch();
  }

  private setAt(i: number, e: Entry): void {
    this.writable()[i] = e;
    this.touch();
  }

  private replaceLast(e: Entry): void {
    this.setAt(this.entries.length - 1, e);
  }

  private touch(): void {
    this.changed = true;
  }

  private batch(f: () => void): void {
    this.quiet++;
    try {
      f();
    } finally {
      this.quiet--;
      if (this.quiet === 0 && this.changed) this.emit();
    }
  }

  // Without listeners (a history being loaded record by record) nothing is copied until someone
  // asks for the snapshot.
  private emit(): void {
    this.changed = false;
    this.version++;
    this.snapStale = true;
    if (this.listeners.size === 0) return;
    const snap = this.snapshot;
    for (const l of [...this.listeners]) l(snap);
  }

  private makeSnapshot(): ChatSnapshot {
    return {
      messages: this.entries, contextTokens: this.tokens, contextWindow: this.window,
      writing: this.preview, version: this.version,
    };
  }
}
