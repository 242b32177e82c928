// The events the interface listens to, in groups. Each member takes a handler of the payload
// itself and answers a promise of the function that removes it. The groups are made over a
// client's `subscribe` by the entry point and handed to the views (lib/services.ts).
import type { Client, Unsubscribe } from "./client";
import type {
  AuthFinishedPayload, AuthProgressPayload, ClaudeEventPayload, CodebaseProgressPayload, ContextSizePayload,
  DevServerLogPayload, DevServerPayload, ExportFinishedPayload, ExportProgressPayload, FilesChangedPayload,
  GithubCodePayload, ProjectIdPayload, Session, StderrPayload, SyncedPayload, ThumbnailPayload,
  ToolProgressPayload, TurnFinishedPayload, TurnStartedPayload, UpdateInfo, UpdateProgressPayload,
  Usage,
} from "./types";

export function makeEvents(subscribe: Client["subscribe"]) {
  const on =
    <T>(name: string) =>
    (handler: (payload: T) => void): Promise<Unsubscribe> =>
      subscribe<T>(name, handler);

  const agent = {
    claude: on<ClaudeEventPayload>("claude-event"),
    turnStarted: on<TurnStartedPayload>("turn-started"),
    contextSize: on<ContextSizePayload>("context-size"),
    turnFinished: on<TurnFinishedPayload>("turn-finished"),
    exit: on<ProjectIdPayload>("claude-exit"),
    synced: on<SyncedPayload>("project-synced"),
    stderr: on<StderrPayload>("claude-stderr"),
    exportProgress: on<ExportProgressPayload>("export-progress"),
    exportFinished: on<ExportFinishedPayload>("export-finished"),
    devServer: on<DevServerPayload>("devserver"),
    devServerLog: on<DevServerLogPayload>("devserver-log"),
    filesChanged: on<FilesChangedPayload>("files-changed"),
  };

  const tool = {
    toolProgress: on<ToolProgressPayload>("tool-progress"),
    githubCode: on<GithubCodePayload>("github-code"),
    codebaseProgress: on<CodebaseProgressPayload>("codebase-progress"),
  };

  const app = {
    thumbnail: on<ThumbnailPayload>("thumbnail"),
    usage: on<Usage>("usage"),
    sessionInfo: on<Session>("session-info"),
    menu: on<string>("menu"),
    update: on<UpdateInfo>("update"),
    updateProgress: on<UpdateProgressPayload>("update-progress"),
  };

  const auth = {
    progress: on<AuthProgressPayload>("auth-progress"),
    finished: on<AuthFinishedPayload>("auth-finished"),
  };

  return { agent, tool, app, auth };
}

export type Events = ReturnType<typeof makeEvents>;

/** Subscribes several at once; the answer removes them all. */
export function subscribeAll(subs: Promise<Unsubscribe>[]): () => void {
  let done = false;
  const offs: Unsubscribe[] = [];
  for (const s of subs) {
    void s.then((off) => (done ? off() : offs.push(off)));
  }
  return () => {
    done = true;
    for (const off of offs.splice(0)) off();
  };
}

/** Window events between views that are not parent and child: "morvane:<name>". */
export function emitWindow(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(`morvane:${name}`, { detail }));
}

export function onWindow<T = unknown>(name: string, handler: (detail: T) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(`morvane:${name}`, listener);
  return () => window.removeEventListener(`morvane:${name}`, listener);
}
