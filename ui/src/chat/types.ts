// The chat's entries, as the chat panel shows them. One store per project turns the agent's event
// stream (live) and the chat log (replayed) into these.

export type ToolStatus = "running" | "done" | "error";

export interface TextPart {
  kind: "text";
  text: string;
}

export interface ToolPart {
  kind: "tool";
  id: string;
  name: string;
  summary: string;
  status: ToolStatus;
  file: string | null;
}

export type Part = TextPart | ToolPart;

export interface UserEntry { role: "user"; text: string }
export interface AssistantEntry { role: "assistant"; parts: Part[]; streaming: string }
export interface ReviewEntry {
  role: "review";
  score: number;
  idea: string;
  notes: string[];
  message: string;
  applied: boolean;
}
export interface CheckEntry {
  role: "check";
  status: string;
  pages: string[];
  issues: string;
  error: string;
  review: boolean;
  score: number | null;
  /** A "found" check whose fix turn has ended (or was stopped): no longer "fixing…". */
  settled?: boolean;
}
export interface CostEntry {
  role: "cost";
  cost: number;
  tokens: number;
  durationMs: number;
  fiveHour: number;
  weekly: number;
}
export interface NewChatEntry { role: "newchat"; summary: string }
export interface MetaEntry { role: "meta"; text: string }
export interface AuthEntry { role: "auth"; text: string; resolved: boolean }
export interface ErrorEntry { role: "error"; text: string }

export type Entry =
  | UserEntry
  | AssistantEntry
  | ReviewEntry
  | CheckEntry
  | CostEntry
  | NewChatEntry
  | MetaEntry
  | AuthEntry
  | ErrorEntry;

export interface Writing {
  path: string;
  content: string;
}

/** What the store shows at one moment; a new object after every change. */
export interface ChatSnapshot {
  messages: readonly Entry[];
  contextTokens: number;
  contextWindow: number;
  writing: Writing | null;
  version: number;
}

export type AgentEvent = Record<string, unknown>;
