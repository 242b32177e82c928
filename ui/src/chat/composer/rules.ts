// The composer's rules, apart from its drawing: what Enter does, the send queue, pasted component
// code, the chips, linked-code names and the connector hint.

export type Variant = "chat" | "home";

export interface QueueEntry<A = unknown> {
  text: string;
  files: A[];
  skills: string[];
}

export const BUSY_PLACEHOLDER: Record<Variant, string> = {
  chat: "Claude is working. Write the next message; Enter queues it.",
  home: "Claude is working…",
};

export function placeholder(variant: Variant, busy: boolean, hostPlaceholder: string): string {
  return busy ? BUSY_PLACEHOLDER[variant] : hostPlaceholder;
}

export type SubmitAction = "none" | "queue" | "submit" | "resume";

/**
 * What submitting the draft does (after trimming its text). After Stop the queue waits (`stopped`):
 * an empty submit sends it on ("resume"); a message joins its end and sends it on too.
 */
export function submitAction(o: {
  variant: Variant; text: string; attachments: number; allowEmpty: boolean;
  busy: boolean; held: boolean; queued: number; stopped?: boolean;
}): SubmitAction {
  const text = o.text.trim();
  if (text === "" && o.attachments === 0 && !o.allowEmpty) return o.stopped && !o.busy && o.queued > 0 ? "resume" : "none";
  if (o.busy || o.held || o.queued > 0) {
    if (o.variant === "chat" && (text !== "" || o.attachments > 0)) return "queue";
    return "none";
  }
  return "submit";
}

/** The send button: a stop button while busy (when the host can stop), else send (which also
 *  sends a queue that waits after Stop). */
export function sendButton(o: { busy: boolean; canStop: boolean; text: string; attachments: number; allowEmpty: boolean; waiting?: boolean }):
  { kind: "stop" | "send"; disabled: boolean } {
  if (o.busy && o.canStop) return { kind: "stop", disabled: false };
  const empty = o.text.trim() === "" && o.attachments === 0 && !o.allowEmpty && !o.waiting;
  return { kind: "send", disabled: o.busy || empty };
}

/** Shown above a queue that waits after Stop. */
export const STOPPED_QUEUE = "Stopped. These go when you send again.";

export const QUEUE_HOLD_MS = 20000;

/**
 * Messages written while the agent works. One leaves each time the host is idle; then the queue
 * holds until the host turns busy (the turn started) or 20 s pass, so two never go in one idle spell.
 * Stop holds the whole queue: nothing leaves by itself until the user sends again (`resume`), so a
 * stop never starts the turns it was meant to prevent.
 */
export class SendQueue<A = unknown> {
  entries: QueueEntry<A>[] = [];
  held = false;
  /** Set by Stop: the entries stay and wait for the user's next send. */
  stopped = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private submit: (e: QueueEntry<A>) => void,
    private onChange: () => void = () => {},
    private timers = { set: (f: () => void, ms: number) => setTimeout(f, ms), clear: (h: ReturnType<typeof setTimeout>) => clearTimeout(h) },
  ) {}

  add(e: QueueEntry<A>): void {
    this.entries = [...this.entries, e];
    this.onChange();
  }

  remove(i: number): QueueEntry<A> | undefined {
    const e = this.entries[i];
    if (e === undefined) return undefined;
    this.entries = this.entries.filter((_, k) => k !== i);
    if (this.entries.length === 0) this.stopped = false;
    this.onChange();
    return e;
  }

  /** The user stopped the turn: what is queued waits for their next send. */
  stop(): void {
    if (this.entries.length === 0) return;
    this.stopped = true;
    this.release();
  }

  /** The user sent again: the queue goes on, one entry per turn. */
  resume(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.onChange();
    this.update(this.lastBusy);
  }

  /** Called whenever the host's busy flag is known anew. */
  update(busy: boolean): void {
    this.lastBusy = busy;
    if (busy) {
      if (this.held) this.release();
      return;
    }
    if (this.stopped || this.held || this.entries.length === 0) return;
    const [first, ...rest] = this.entries;
    this.entries = rest;
    this.held = true;
    this.timer = this.timers.set(() => { this.timer = null; this.release(); this.update(this.lastBusy); }, QUEUE_HOLD_MS);
    this.onChange();
    this.submit(first);
  }

  /** The busy flag last seen, for the hold's end. */
  lastBusy = false;

  dispose(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private release(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    this.held = false;
    this.onChange();
  }
}

export const queueLabel = (i: number): string => (i === 0 ? "Next" : `${i + 1}.`);
export function queueText(e: QueueEntry): string {
  if (e.text) return e.text;
  const n = e.files.length;
  return `${n} ${n === 1 ? "file" : "files"}`;
}

/** "Back to the message box": the draft gets the entry's text on a new line. */
export const draftWith = (draft: string, text: string): string => (draft ? (text ? draft + "\n" + text : draft) : text);

// --- pasted component code -----------------------------------------------------------------

export const COMPONENT_MIN_LENGTH = 200;
export const COMPONENT_HINT = "Attached as a component for Claude to adapt to this design.";

export interface PastedComponent {
  name: string;
  fileName: string;
  type: "text/markdown" | "text/html";
  text: string;
}

function slug(s: string): string {
  const out = s.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return out || "component";
}

function componentName(t: string): string {
  const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(t)?.[1]?.trim();
  if (title && title.length >= 2 && title.length <= 60) return title;
  const heading = /^#{1,3}[ \t]+(.+?)[ \t#]*$/m.exec(t)?.[1]?.trim();
  if (heading && heading.length >= 3 && heading.length <= 50) return heading;
  const comment = /<!--([\s\S]*?)-->/.exec(t)?.[1]?.trim();
  if (comment && comment.length >= 3 && comment.length <= 50) return comment;
  return "component";
}

/** Pasted plain text that looks like component code becomes an attachment; else null. */
export function pastedComponent(pasted: string): PastedComponent | null {
  const t = pasted.trim();
  if (t.length < COMPONENT_MIN_LENGTH) return null;
  if (!/<(style|script|svg|canvas)[\s>/]/i.test(t)) return null;
  const name = slug(componentName(t));
  const md = t.includes("```");
  return { name, fileName: `${name}.component.${md ? "md" : "html"}`, type: md ? "text/markdown" : "text/html", text: t };
}

// --- chips ---------------------------------------------------------------------------------

export const CHIPS_SHOWN = 8;

export function visibleChips<T>(items: T[], showAll: boolean): { shown: T[]; more: number } {
  if (showAll || items.length <= CHIPS_SHOWN) return { shown: items, more: 0 };
  return { shown: items.slice(0, CHIPS_SHOWN), more: items.length - CHIPS_SHOWN };
}

/** The code chip's text: a folder's last segment, a GitHub address's owner/repository, else as is. */
export function shortSource(source: string): string {
  if (source.startsWith("/") || source.startsWith("~")) {
    const segs = source.split("/").filter((s) => s !== "");
    return segs[segs.length - 1] ?? source;
  }
  const gh = /^https?:\/\/(?:www\.)?github\.com\/([^/]+\/[^/?#]+?)(?:\.git)?(?:[/?#].*)?$/i.exec(source);
  return gh ? gh[1] : source;
}

/** An item with size 0 and no type is not a file (a folder dragged by some file managers). */
export const skipDropped = (f: { size: number; type: string }): boolean => f.size === 0 && f.type === "";

export const REPO_SEARCH_FROM = 9;
export const repoSearchShown = (count: number): boolean => count >= REPO_SEARCH_FROM;

// --- connectors ----------------------------------------------------------------------------

const SERVICES: { service: string; link: RegExp; servers: string[] }[] = [
  { service: "Linear", link: /https?:\/\/linear\.app\/[^\s]*\/issue\//i, servers: ["linear"] },
  { service: "Jira", link: /https?:\/\/[a-z0-9-]+\.atlassian\.net\/(?:browse|jira)\//i, servers: ["atlassian", "jira"] },
  { service: "Notion", link: /https?:\/\/(?:www\.)?notion\.(?:so|site)\//i, servers: ["notion"] },
  { service: "Google Drive", link: /https?:\/\/(?:docs|drive|sheets)\.google\.com\//i, servers: ["drive"] },
];

export const connectorRule = (server: string): string => "mcp__" + server.replace(/[^A-Za-z0-9_-]/g, "_");

/** The connector the draft's link could use, when the session has it and the project doesn't allow it yet. */
export function connectorHint(draft: string, servers: string[], allowed: string[], dismissed: string[]):
  { service: string; rule: string } | null {
  for (const s of SERVICES) {
    if (!s.link.test(draft)) continue;
    const server = servers.find((n) => s.servers.some((k) => n.toLowerCase().includes(k)));
    if (!server) continue;
    const rule = connectorRule(server);
    if (allowed.includes(rule) || dismissed.includes(rule)) continue;
    return { service: s.service, rule };
  }
  return null;
}

export const connectorText = (service: string): string =>
  `This links to ${service}. Let Claude read it with your ${service} connector in this project?`;

// --- the lists the menus offer -------------------------------------------------------------------

/** The name a chip shows for an attachment. */
export const chipName = (a: { relativePath?: string; name?: string; file?: { name: string }; folder?: string }): string =>
  a.relativePath || a.name || a.file?.name || a.folder || "file";

/** The skills offered: the session's own (not those of plugins, "plugin:name"), sorted. */
export function offeredSkills(skills: (string | { name?: string })[]): string[] {
  return skills
    .map((s) => (typeof s === "string" ? s : s.name ?? ""))
    .filter((s) => s && !s.includes(":"))
    .sort((a, b) => a.localeCompare(b));
}

/** The projects another can reference: not itself, not opened folders, not voices. */
export function referable<P extends { id: string; kind: string }>(projects: P[], currentId: string | null): P[] {
  return projects.filter((p) => p.id !== currentId && p.kind !== "folder" && p.kind !== "voice");
}

/** The entries whose name holds the search, ignoring case and surrounding spaces. */
export function matching<T>(items: T[], search: string, name: (item: T) => string): T[] {
  const q = search.trim().toLowerCase();
  return items.filter((i) => name(i).toLowerCase().includes(q));
}

/** Adds the entry when it is missing, removes it when present. */
export function toggled<T>(list: T[], item: T): T[] {
  return list.includes(item) ? list.filter((x) => x !== item) : [...list, item];
}
