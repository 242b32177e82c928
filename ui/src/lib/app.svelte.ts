// The application root: everything views share (projects, the open project, chat stores, busy
// flags, account, session, settings, thumbnails, templates and the requests of the page-wide
// dialogs), the start-up sequence, the send path and what each agent event changes. Views get this
// state as inputs and report back through its operations; none keeps a second project list.
import type { Core } from "./commands";
import { errorText } from "./client";
import { subscribeAll, type Events } from "./events";
import { ChatStore } from "../chat/store";
import { projectName, spendingReasons } from "./rules";
import {
  EXIT_NOTE, RETRY_NOTE, SIGN_IN_TO_SEND, STOP_NOTE, composeAttached, hasExtras, retryStep, uploadAll, type Uploaded,
  voiceMessage, type CreateOptions, type MessageComposer, type SendOptions,
} from "./send";
import { artifactTool, theme, themeFromSettings } from "./theme.svelte";
import { ComposerDrafts, NewProjectDraft } from "../chat/composer/draft.svelte";
import { CanvasEditor } from "../canvas/editor.svelte";
import type { DesignTemplate, Account, Project, Session, Settings, ClaudeEventPayload } from "./types";

export type { Attachment, CreateOptions, SendOptions } from "./send";

export interface SpendWarning {
  reasons: string[];
  answer: (send: boolean) => void;
}

export interface AppDeps {
  core: Core;
  /** The events the root follows; without them (tests) it follows none. */
  events?: Events;
  alert?: (text: string) => void;
  retryDelayMs?: number;
}

export class AppRoot {
  projects = $state<Project[]>([]);
  /** Whether the core's list has arrived once: until then no view counts or calls the list empty. */
  projectsLoaded = $state(false);
  currentId = $state<string | null>(null);
  chats = $state<Record<string, ChatStore>>({});
  busy = $state<Record<string, boolean>>({});
  auth = $state<Account | null>(null);
  signIn = $state<{ reason: string | null } | null>(null);
  /** A message held back until the user has signed in; `again` when it is a retry of the last one. */
  pendingSend = $state<{ id: string; text: string; again?: boolean } | null>(null);
  thumbs = $state<Record<string, number>>({});
  previewOrigin = $state("");
  session = $state<Session | null>(null);
  settings = $state<Settings | null>(null);
  designTemplates = $state<DesignTemplate[]>([]);
  spendWarning = $state<SpendWarning | null>(null);
  setupNeeded = $state(false);
  shortcutsOpen = $state(false);
  copyRequest = $state<{ kind: string; id: string | null } | null>(null);
  useInCodeProject = $state<Project | null>(null);
  retried = $state<Record<string, boolean>>({});
  splashStatus = $state("Starting…");
  /**
   * Each project's message box (draft, attachments, skills, queue). It outlives the chat panel, and
   * the queue sends through the send path while no panel is shown.
   */
  readonly drafts = new ComposerDrafts(
    (id, e) => this.send(id, e.text, { files: e.files, skills: e.skills }),
    (id) => !!this.busy[id],
  );

  /**
   * Each project's edit model (the unsaved in-place edits and tweaks) and its pending restore note,
   * kept like its message box: leaving the project view for Home and coming back loses neither.
   */
  #editors = new Map<string, CanvasEditor>();
  restoreNotes = $state<Record<string, string>>({});

  /** Home's prompt for a new project, kept while a project is open. */
  readonly newProject = new NewProjectDraft();

  composer: MessageComposer = composeAttached;
  readonly core: Core;
  #events: Events | undefined;
  #alert: (text: string) => void;
  #retryDelay: number;
  #stopping = new Set<string>();

  constructor(deps: AppDeps) {
    this.core = deps.core;
    this.#events = deps.events;
    this.#alert = deps.alert ?? ((t) => window.alert(t));
    this.#retryDelay = deps.retryDelayMs ?? 3000;
  }

  get current(): Project | undefined {
    return this.projects.find((p) => p.id === this.currentId);
  }

  /** The project view shows when the open project exists and has its chat store. */
  get showProject(): boolean {
    const p = this.current;
    return !!p && !!this.chats[p.id];
  }

  /** The project's edit model, made on first use. */
  editorOf(id: string): CanvasEditor {
    let editor = this.#editors.get(id);
    if (!editor) {
      editor = new CanvasEditor({
        saveEdits: (page, edits) => this.core.saveEdits(id, page, edits),
        saveTweaks: (values) => this.core.saveTweaks(id, values),
        fetchText: async (url) => {
          const r = await fetch(url, { cache: "no-store" });
          if (!r.ok) throw new Error(String(r.status));
          return r.text();
        },
        now: () => Date.now(),
      });
      this.#editors.set(id, editor);
    }
    return editor;
  }

  /** Forgets what the root kept of a project that left the list. */
  private forget(id: string): void {
    const { [id]: _gone, ...rest } = this.chats;
    this.chats = rest;
    this.drafts.drop(id);
    this.#editors.get(id)?.dispose();
    this.#editors.delete(id);
    this.dropRestoreNote(id);
  }

  /**
   * Sends from the project view: the project's pending restore note goes in front of the message
   * and is used up; a message that did not go (refused before sending) gives the note back, so the
   * next try still carries it.
   */
  async sendWithRestoreNote(id: string, text: string, options: SendOptions = {}): Promise<boolean> {
    const note = this.restoreNotes[id] ?? "";
    if (note) this.dropRestoreNote(id);
    const sent = await this.send(id, note + text, options);
    if (!sent && note && !this.restoreNotes[id]) this.restoreNotes = { ...this.restoreNotes, [id]: note };
    return sent;
  }

  private dropRestoreNote(id: string): void {
    const { [id]: _note, ...notes } = this.restoreNotes;
    this.restoreNotes = notes;
  }

  // ---- start-up ----

  /** Runs the start-up sequence; resolves when the splash may go (each step may fail). */
  async start(search = typeof window === "undefined" ? "" : window.location.search): Promise<void> {
    const setup = this.checkSetup();
    this.splashStatus = "Loading your projects…";
    const projects = this.reloadProjects().then(async () => {
      try {
        const origin = await this.core.previewOrigin();
        const here = typeof window === "undefined" ? "http://localhost/" : window.location.href;
        this.previewOrigin = origin ? new URL(origin, here).origin : "";
      } catch {
        this.previewOrigin = "";
      }
      void this.loadExtras();
      const open = new URLSearchParams(search).get("open");
      if (open && this.projects.some((p) => p.id === open)) await this.openProject(open);
    });
    const auth = this.refreshAuth();
    await Promise.allSettled([setup, projects, auth]);
  }

  async checkSetup(): Promise<void> {
    try {
      const [tools, settings] = await Promise.all([this.core.tools(), this.core.settings()]);
      const missing = (tools ?? []).some((t) => t.required && !t.installed);
      this.setupNeeded = missing || (settings ?? {}).setupDone !== true;
    } catch {
      this.setupNeeded = false;
    }
  }

  /** Subscribes to the events the root follows; answers the function that removes them. */
  listen(): () => void {
    const events = this.#events;
    if (!events) return () => {};
    const { app, agent } = events;
    return subscribeAll([
      // One key changes: only what shows that project's picture is drawn again (a new object
      // would redraw every row and menu that shows any thumbnail, on every picture made).
      app.thumbnail((p) => { this.thumbs[p.projectId] = p.version; }),
      app.sessionInfo((p) => (this.session = p)),
      agent.claude((p) => this.onClaudeEvent(p)),
      agent.turnStarted((p) => this.setBusy(p.projectId, true)),
      agent.contextSize((p) => {
        const chat = this.chats[p.projectId];
        if (chat) chat.contextSize = p.tokens;
      }),
      agent.turnFinished((p) => {
        this.setBusy(p.projectId, false);
        void this.reloadProjects();
      }),
      agent.exit((p) => this.onExit(p.projectId)),
      agent.stderr((p) => console.warn(`[claude ${p.projectId}]`, p.line)),
    ]);
  }

  // ---- operations handed to the views ----

  async reloadProjects(): Promise<void> {
    this.projects = (await this.core.listProjects()) ?? [];
    this.projectsLoaded = true;
  }

  async loadChat(id: string): Promise<ChatStore> {
    const existing = this.chats[id];
    if (existing) return existing;
    const chat = new ChatStore();
    const records = (await this.core.getChat(id)) ?? [];
    chat.replay(Array.isArray(records) ? records : []);
    let size = 0;
    try {
      size = Number(await this.core.contextSize(id)) || 0;
    } catch {
      size = 0;
    }
    chat.contextSize = size;
    this.chats = { ...this.chats, [id]: chat };
    try {
      this.setBusy(id, (await this.core.isBusy(id)) === true);
    } catch {
      // the busy flag stays as it was
    }
    return this.chats[id];
  }

  async openProject(id: string): Promise<void> {
    await this.loadChat(id);
    await this.core.watchProject(id);
    this.currentId = id;
  }

  async closeProject(): Promise<void> {
    this.currentId = null;
    await this.reloadProjects();
    await this.loadExtras();
  }

  async loadExtras(): Promise<void> {
    try {
      this.thumbs = (await this.core.thumbnails()) ?? {};
    } catch {
      // thumbnails stay as they were
    }
    try {
      this.session = await this.core.sessionInfo();
    } catch {
      // no session yet
    }
    try {
      this.applySettings((await this.core.settings()) ?? {});
    } catch {
      // settings stay as they were
    }
    try {
      this.designTemplates = (await this.core.designTemplates()) ?? [];
    } catch {
      // no templates
    }
  }

  /** Keeps the settings mirror and applies the theme it names. */
  applySettings(settings: Settings | null) {
    this.settings = settings ?? {};
    theme.apply(themeFromSettings(this.settings));
  }

  async refreshAuth(): Promise<void> {
    this.auth = await this.core.authStatus();
  }

  requestSignIn(reason: string | null = null) {
    this.signIn = { reason };
  }

  async signInDone(): Promise<void> {
    this.signIn = null;
    try {
      await this.refreshAuth();
    } catch {
      // the account is read again by the next action
    }
    for (const chat of Object.values(this.chats)) chat.resolveSignInNotices();
    const held = this.pendingSend;
    if (held) {
      this.pendingSend = null;
      if (held.again) await this.resend(held.id);
      else await this.send(held.id, held.text);
    }
  }

  /** Closing the sign-in dialog without signing in drops a held-back message. */
  signInClosed() {
    this.signIn = null;
    this.pendingSend = null;
  }

  async signOut(): Promise<void> {
    await this.core.authLogout();
    await this.refreshAuth();
  }

  setBusy(id: string, on: boolean) {
    if ((this.busy[id] ?? false) === on) return;
    this.busy = { ...this.busy, [id]: on };
    this.drafts.busy(id, on);
  }

  /** Sends a message; answers false when it did not go (the caller keeps what the user gave). */
  async send(id: string, text: string, options: SendOptions = {}): Promise<boolean> {
    const typed = text;
    let composed = text;
    // What the copies of attached folders left out, shown with the message.
    let notes: string[] = [];
    if (hasExtras(options)) {
      let uploaded: Uploaded;
      try {
        uploaded = await uploadAll(this.core, id, options.files ?? []);
      } catch (e) {
        (await this.loadChat(id)).addError(errorText(e));
        return false;
      }
      notes = uploaded.notes;
      composed = this.composer(text, uploaded.paths, options.skills ?? [], options.template ?? null);
    }
    if (this.auth && !this.auth.loggedIn) {
      this.pendingSend = { id, text: composed };
      if (notes.length) {
        const chat = await this.loadChat(id);
        for (const note of notes) chat.addNote(note);
      }
      this.requestSignIn(SIGN_IN_TO_SEND);
      return true;
    }
    if (!(await this.spendingCheck(id, typed))) return false;
    const chat = await this.loadChat(id);
    chat.addUser(composed);
    for (const note of notes) chat.addNote(note);
    await this.deliver(id, chat, composed);
    return true;
  }

  /**
   * Retry of a message that did not go: the chat's newest user message goes to the agent again,
   * in its place (its failure notice leaves the chat; no second bubble). Answers false when the
   * chat has no user message.
   */
  async resend(id: string): Promise<boolean> {
    const chat = this.chats[id];
    const text = chat?.lastUserText() ?? null;
    if (!chat || text === null) return false;
    if (this.auth && !this.auth.loggedIn) {
      this.pendingSend = { id, text, again: true };
      this.requestSignIn(SIGN_IN_TO_SEND);
      return true;
    }
    chat.retryLastUser();
    await this.deliver(id, chat, text);
    return true;
  }

  /** Hands a message the chat already shows to the agent; a failure shows as the chat's error. */
  private async deliver(id: string, chat: ChatStore, text: string): Promise<void> {
    this.setBusy(id, true);
    try {
      await this.core.sendMessage(id, text);
    } catch (e) {
      this.setBusy(id, false);
      chat.addError(errorText(e));
    }
  }

  /** "Before you send": true when the message may go. */
  async spendingCheck(id: string, text: string): Promise<boolean> {
    const settings = this.settings ?? {};
    if (settings.budgetGuard === "off") return true;
    let usage = null;
    let cost = null;
    try {
      [usage, cost] = await Promise.all([this.core.usage(), this.core.projectCost(id)]);
    } catch {
      usage = null;
      cost = null;
    }
    const reasons = spendingReasons({
      settings,
      usage,
      cost,
      text,
      project: this.projects.find((p) => p.id === id),
      chatHasReply: this.chats[id]?.hasAgentReply() ?? false,
    });
    if (!reasons.length) return true;
    return new Promise<boolean>((resolve) => {
      this.spendWarning = {
        reasons,
        answer: (go) => {
          this.spendWarning = null;
          resolve(go);
        },
      };
    });
  }

  async ask(id: string, text: string): Promise<void> {
    try {
      await this.openProject(id);
      await this.send(id, text);
    } catch (e) {
      this.#alert(errorText(e));
    }
  }

  async create(text: string, options: CreateOptions = {}): Promise<Project> {
    const kind = options.kind ?? "design";
    const name = projectName(text, options.template);
    const project = await this.core.createProject(
      name, kind, options.codebase ?? null, options.model ?? null, options.effort ?? null,
    );
    const id = project.id;
    let voiceError: string | null = null;
    // The create is one step for the user: when a step after the project was made fails, the
    // project leaves the list again, so the prompt's next send makes one project, not another.
    try {
      if (options.designSystem) await this.core.setDesignSystem(id, options.designSystem);
      if (options.voice) {
        try {
          await this.core.setVoice(id, options.voice);
        } catch (e) {
          voiceError = errorText(e);
        }
      }
      if (options.language) await this.core.setLanguage(id, options.language);
      if (options.references?.length) await this.core.setReferences(id, options.references);
      await this.reloadProjects();
      await this.openProject(id);
    } catch (e) {
      await this.undoCreate(id);
      throw e;
    }
    const message = kind === "voice" ? voiceMessage(text, options.languages) : text;
    if (voiceError) this.chats[id]?.addError(`Couldn't use that voice: ${voiceError}`);
    if (text.trim() || options.files?.length || options.template) {
      const sent = await this.send(id, message, { files: options.files, skills: options.skills, template: options.template });
      if (!sent) this.drafts.keep(id, { text: text.trim(), files: options.files ?? [], skills: options.skills ?? [] });
    }
    return project;
  }

  /** Takes a half-made project back: it leaves the list and the folder the create made goes. */
  private async undoCreate(id: string): Promise<void> {
    if (this.currentId === id) this.currentId = null;
    this.forget(id);
    try {
      await this.core.discardNewProject(id);
    } catch (e) {
      console.warn("couldn't take the half-made project back", errorText(e));
    }
    try {
      await this.reloadProjects();
    } catch (e) {
      console.warn("couldn't reload the project list", errorText(e));
    }
  }

  async openFolder(path: string): Promise<void> {
    const project = await this.core.openFolder(path);
    await this.reloadProjects();
    await this.openProject(project.id);
  }

  async removeProject(id: string): Promise<void> {
    await this.core.removeProject(id);
    this.forget(id);
    if (this.currentId === id) this.currentId = null;
    await this.reloadProjects();
  }

  async stop(id: string): Promise<void> {
    // The agent's end, reported while the stop runs, is the stop's own: only "Stopped." shows.
    this.#stopping.add(id);
    try {
      await this.core.interrupt(id);
    } finally {
      this.#stopping.delete(id);
    }
    this.setBusy(id, false);
    this.chats[id]?.stop(STOP_NOTE);
  }

  async copyDone(project: Project, text?: string): Promise<void> {
    this.copyRequest = null;
    await this.reloadProjects();
    await this.openProject(project.id);
    if (text) await this.send(project.id, text);
  }

  /** The first-run screen is finished: it stays away on later starts. */
  async setupDone(): Promise<void> {
    try {
      this.applySettings(await this.core.setSetting("setupDone", true));
    } finally {
      this.setupNeeded = false;
    }
  }

  // ---- events ----

  onClaudeEvent(p: ClaudeEventPayload) {
    const chat = this.chats[p.projectId];
    const event = p.event ?? ({} as ClaudeEventPayload["event"]);
    chat?.apply(event, true);
    if (event.type === "system" && event.subtype === "init" && Array.isArray(event.tools)) {
      artifactTool.fromTools(event.tools);
    }
    const last = chat?.lastUserText() ?? null;
    const step = retryStep(event, !!this.retried[p.projectId], last);
    if (step === "rearm") this.retried = { ...this.retried, [p.projectId]: false };
    if (step !== "retry" || !chat || !last) return;
    this.retried = { ...this.retried, [p.projectId]: true };
    chat.addNote(RETRY_NOTE);
    setTimeout(() => {
      this.core.sendMessage(p.projectId, last).then(
        () => this.setBusy(p.projectId, true),
        (e) => console.warn("retry failed", errorText(e)),
      );
    }, this.#retryDelay);
  }

  onExit(id: string) {
    if (!this.busy[id] || this.#stopping.has(id)) return;
    this.setBusy(id, false);
    this.chats[id]?.stop(EXIT_NOTE);
  }

  /** Window events the root handles. */
  onCopy(detail: { kind: string; id?: string | null } | null) {
    if (detail) this.copyRequest = { kind: detail.kind, id: detail.id ?? null };
  }

  onUseInCode(detail: { id: string } | null) {
    const p = detail ? this.projects.find((x) => x.id === detail.id) : undefined;
    if (p) this.useInCodeProject = p;
  }
}
