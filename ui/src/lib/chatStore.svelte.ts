// What the application root needs of a project's chat store. The chat panel's own store (the full
// message model) registers its factory with `setChatStoreFactory`; until then this plain one keeps
// the records so the send path, the retry rule and the busy notes work.
import type { ChatRecord } from "./types";

export interface ChatStore {
  /** Applies one record: replayed history (live false) or a live agent event (live true). */
  apply(record: ChatRecord, live: boolean): void;
  /** Adds the user's own message as sent from here (a `morvane_user` record). */
  addUser(text: string): void;
  /** Adds an error entry. */
  addError(text: string): void;
  /** Adds a meta note (not from the agent or the user). */
  addNote(text: string): void;
  /** Ends the running turn with a note. */
  stop(note: string): void;
  /** Marks the "sign in" notices as resolved. */
  resolveSignInNotices(): void;
  /** The text of the last user message, or null. */
  lastUserText(): string | null;
  /** Whether the agent has replied at least once. */
  hasAgentReply(): boolean;
  contextSize: number;
}

export interface PlainEntry {
  kind: "record" | "error" | "note";
  record?: ChatRecord;
  text?: string;
  live?: boolean;
  resolved?: boolean;
}

export class PlainChatStore implements ChatStore {
  entries = $state<PlainEntry[]>([]);
  contextSize = $state(0);
  running = $state(false);

  apply(record: ChatRecord, live: boolean) {
    this.entries.push({ kind: "record", record, live });
    if (live && record.type === "result") this.running = false;
  }
  addUser(text: string) {
    this.entries.push({ kind: "record", record: { type: "morvane_user", text }, live: true });
    this.running = true;
  }
  addError(text: string) {
    this.entries.push({ kind: "error", text });
    this.running = false;
  }
  addNote(text: string) {
    this.entries.push({ kind: "note", text });
  }
  stop(note: string) {
    this.running = false;
    this.entries.push({ kind: "note", text: note });
  }
  resolveSignInNotices() {
    for (const e of this.entries) e.resolved = true;
  }
  lastUserText(): string | null {
    for (let i = this.entries.length - 1; i >= 0; i--) {
      const r = this.entries[i].record;
      if (r && r.type === "morvane_user" && typeof r.text === "string") return r.text;
    }
    return null;
  }
  hasAgentReply(): boolean {
    return this.entries.some((e) => e.record?.type === "assistant");
  }
}

let factory: (projectId: string) => ChatStore = () => new PlainChatStore();

export function setChatStoreFactory(make: (projectId: string) => ChatStore): void {
  factory = make;
}

export function makeChatStore(projectId: string): ChatStore {
  return factory(projectId);
}
