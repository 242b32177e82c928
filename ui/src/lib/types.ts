// The records the core sends, with the keys as it writes them. Only what the interface reads is
// typed strictly; everything else passes through as it came.

export type ProjectKind = "design" | "folder" | "system" | "voice";

export interface Codebase {
  source: string;
  path: string;
  map: string | null;
}

export interface Project {
  id: string;
  name: string;
  path: string;
  kind: ProjectKind;
  sessionId: string | null;
  designSystem: string | null;
  voice: string | null;
  language: string | null;
  codebase: Codebase | null;
  model: string | null;
  references: string[];
  effort: string | null;
  allowedTools: string[];
  shared: string | null;
  starred: boolean;
  builtin: boolean;
  /** Unix seconds. */
  createdAt: number;
  /** Unix seconds. */
  updatedAt: number;
}

export interface Account {
  loggedIn: boolean;
  email?: string | null;
  authMethod?: string | null;
  subscriptionType?: string | null;
  orgName?: string | null;
}

export interface UsageWindow {
  /** A fraction 0..1. */
  utilization?: number | null;
  /** Unix seconds. */
  resetsAt?: number | null;
}

export interface Usage {
  status?: string | null;
  unifiedWindows?: { five_hour?: UsageWindow | null; seven_day?: UsageWindow | null } | null;
  /** Unix seconds of the last report. */
  at?: number | null;
  isUsingOverage?: boolean | null;
}

export interface ProjectCost {
  cost: number;
  tokens: number;
  turns: number;
  /** The project's spending as a fraction of a week of the plan. */
  weekly: number;
}

export interface McpServer {
  name: string;
  status: string;
}

export interface Session {
  model?: string | null;
  mcp_servers?: McpServer[] | null;
  skills?: (string | { name: string })[] | null;
  claude_code_version?: string | null;
}

export type Settings = Record<string, unknown>;

export interface DesignTemplate {
  systemId: string;
  systemName: string;
  path: string;
  name: string;
  url: string;
  thumbKey: string;
  thumb?: number | null;
}

export interface ToolRecord {
  id: string;
  name: string;
  description: string;
  required: boolean;
  installed: boolean;
  version?: string | null;
  path?: string | null;
  canInstall: boolean;
}

export interface Provider {
  id: string;
  name: string;
  group: string;
  description: string;
  secretLabel: string;
  tokenUrl?: string | null;
  extra?: string | null;
}

export interface IntegrationRecord {
  provider: Provider;
  connected: boolean;
  account?: string | null;
  extra?: string | null;
}

export interface AppPaths {
  designs: string;
  systems: string;
  data: string;
  exe: string;
}

export interface GitInfo {
  branch: string | null;
  changed: number | string[];
  remote: string | null;
}

export interface HistoryEntry {
  hash: string;
  subject: string;
  time: number;
  author: string;
}

export interface Person {
  login: string;
  avatar?: string | null;
  pending: boolean;
}

export interface Invitation {
  id: string | number;
  repo: string;
  name: string;
  from: string;
}

export interface Joinable {
  repo: string;
  name: string;
  from: string;
}

export interface SharedList {
  invitations: Invitation[];
  joinable: Joinable[];
}

export interface DevServerStatus {
  state: string;
  url: string | null;
  command: string | null;
  logs: string[];
}

export interface DevServerInfo {
  detected: string | null | Record<string, unknown>;
  hasDeps: boolean;
  status: DevServerStatus;
}

/** A folder copied into the project: its path there and what the copy had to leave out. */
export interface AttachedFolder {
  path: string;
  /** The files left out for lying too deep, said for the user; null when none were. */
  note: string | null;
}

export interface PageInfo {
  path: string;
  /** Seconds since 1970; null when the file's time can't be read. */
  modified: number | null;
}

/** A comment's id: a whole number from 0 up, as the core numbers comments. */
export type CommentId = number;

/**
 * A comment as the core stores it. The core sets `id`, `time` and `resolved` (and `author` in a
 * shared project); every other key is the interface's and comes back as it was sent.
 */
export interface Comment {
  id: CommentId;
  time: number;
  resolved: boolean;
  author?: string;
  note?: string;
  page?: string | null;
  selector?: string | null;
  html?: string;
  text?: string;
  [key: string]: unknown;
}

export interface UpdateInfo {
  version?: string | null;
  current?: string | null;
  notes?: string | null;
  none?: boolean | null;
  error?: string | null;
}

/** A stored or live chat record: the agent's own lines and the program's `morvane_*` records. */
export type ChatRecord = Record<string, unknown> & { type: string };

// Event payloads.
export interface ClaudeEventPayload {
  projectId: string;
  event: ChatRecord;
}
export interface ProjectIdPayload {
  projectId: string;
}
export interface TurnStartedPayload extends ProjectIdPayload {
  automatic?: boolean;
}
export interface TurnFinishedPayload extends ProjectIdPayload {
  commit?: string | null;
}
export interface ContextSizePayload extends ProjectIdPayload {
  tokens: number;
}
export interface StderrPayload extends ProjectIdPayload {
  line: string;
}
export interface ThumbnailPayload extends ProjectIdPayload {
  version: number;
}
export interface SyncedPayload extends ProjectIdPayload {
  /** The paths the sync brought in from the team. */
  pulled: string[];
  /** One [page, variant page] pair per page both sides changed. */
  conflicts: [string, string][];
}
export interface FilesChangedPayload extends ProjectIdPayload {
  paths: string[];
}
export interface DevServerPayload extends ProjectIdPayload {
  status: DevServerStatus;
}
/** Output lines the dev server just added to its log; the rest came with the last status. */
export interface DevServerLogPayload extends ProjectIdPayload {
  lines: string[];
}
/** The walk of a linked folder while its map is made; the last one (done) says why it stopped short, if it did. */
export interface CodebaseProgressPayload {
  path: string;
  entries: number;
  sourceFiles: number;
  done: boolean;
  stopped: string | null;
}
export interface ExportProgressPayload extends ProjectIdPayload {
  format: string;
  progress: number;
}
export interface ExportFinishedPayload extends ProjectIdPayload {
  ok: boolean;
  path?: string | null;
  /** The folder that holds the file, and what to call it ("Downloads", "your home folder", a path). */
  folder?: string | null;
  folderName?: string | null;
  message?: string | null;
}
export interface UpdateProgressPayload {
  done: number;
  total?: number | null;
}
export interface AuthProgressPayload {
  url?: string | null;
  waitingForCode?: boolean;
}
export interface AuthFinishedPayload {
  ok: boolean;
  message?: string | null;
}
export interface ToolProgressPayload {
  line: string;
}
export interface GithubCodePayload {
  code: string;
  url?: string | null;
  copied?: boolean;
}
