// The one contract with the core: `invokeCore` runs a command by name, `subscribe` listens to a
// named event. The same interface runs in three modes, decided once when the bundle loads:
//   desktop – inside the desktop window: the window's injected object carries both;
//   web     – in a browser with ?token=…: POST /__morvane/call/<cmd> and one shared event stream;
//   demo    – neither: canned answers from inside the page, events never arrive.
import { desktopHost, type DesktopHost } from "./host";
import { demoAnswer } from "./demo";
import { networkErrorText } from "./userText";

/** The program's version, as the build was made. */
export const VERSION = __MORVANE_VERSION__;

export type Mode = "desktop" | "web" | "demo";
export type Unsubscribe = () => void;
type Handler = (envelope: { payload: unknown }) => void;

export interface ClientEnv {
  host?: DesktopHost;
  /** The page address's query string, for the token. */
  search?: string;
  /** Where the tab keeps the token once it has left the address (the tab's session storage). */
  kept?: TokenKeeper;
  /** The page's own origin; the bridge's routes live there in web mode. */
  origin?: string;
  fetch?: typeof fetch;
  EventSource?: typeof EventSource;
  demo?: (cmd: string, args: unknown) => Promise<unknown>;
}

export interface Client {
  mode: Mode;
  token: string;
  invokeCore<T = unknown>(cmd: string, args?: unknown): Promise<T>;
  subscribe<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unsubscribe>;
}

export function tokenFrom(search: string): string {
  try {
    return new URLSearchParams(search).get("token") ?? "";
  } catch {
    return "";
  }
}

/** The tab's own store for the web-mode token: it outlives a reload, not the tab. */
export interface TokenKeeper {
  read(): string;
  write(token: string): void;
}

export const TOKEN_KEY = "morvane.token";

function sessionKeeper(): TokenKeeper | undefined {
  if (typeof window === "undefined") return undefined;
  return {
    read() {
      try {
        return window.sessionStorage.getItem(TOKEN_KEY) ?? "";
      } catch {
        return "";
      }
    },
    write(token) {
      try {
        window.sessionStorage.setItem(TOKEN_KEY, token);
      } catch {
        // storage disabled: a reload asks for the address with the token again
      }
    },
  };
}

/** The web-mode token: the address's, else the one the tab kept from an earlier load. */
export function webToken(search: string, kept?: TokenKeeper): string {
  const given = tokenFrom(search);
  if (given) {
    kept?.write(given);
    return given;
  }
  return kept?.read() ?? "";
}

export function createClient(env: ClientEnv): Client {
  const host = env.host;
  const token = host ? "" : webToken(env.search ?? "", env.kept);
  const mode: Mode = host ? "desktop" : token ? "web" : "demo";
  const origin = env.origin ?? "";
  const doFetch = env.fetch ?? ((...a: Parameters<typeof fetch>) => fetch(...a));
  const demo = env.demo ?? demoAnswer;

  // Web mode: one stream for the page's life, shared by every subscription.
  const registry = new Map<string, Set<Handler>>();
  let stream: EventSource | null = null;
  function openStream() {
    if (stream) return;
    const ES = env.EventSource ?? EventSource;
    stream = new ES(`${origin}/__morvane/events?token=${encodeURIComponent(token)}`);
    stream.onmessage = (m: MessageEvent) => {
      let envelope: { name?: unknown; payload?: unknown };
      try {
        envelope = JSON.parse(String(m.data));
      } catch {
        return;
      }
      if (!envelope || typeof envelope.name !== "string") return;
      const set = registry.get(envelope.name);
      if (!set) return;
      for (const h of [...set]) {
        try {
          h({ payload: envelope.payload });
        } catch (e) {
          console.error(e);
        }
      }
    };
  }

  async function invokeCore<T = unknown>(cmd: string, args: unknown = {}): Promise<T> {
    if (mode === "desktop") return (await host!.invoke("call", { cmd, args })) as T;
    if (mode === "demo") return (await demo(cmd, args)) as T;
    const answer = await doFetch(`${origin}/__morvane/call/${cmd}`, {
      method: "POST",
      headers: { "content-type": "application/json", "x-morvane-token": token },
      body: JSON.stringify(args),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(text);
    return JSON.parse(text) as T;
  }

  async function subscribe<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unsubscribe> {
    if (mode === "desktop") {
      return host!.listen<T>(name, (event) => handler(event.payload));
    }
    if (mode === "demo") return () => {};
    openStream();
    const wrapper: Handler = (e) => handler(e.payload as T);
    let set = registry.get(name);
    if (!set) {
      set = new Set();
      registry.set(name, set);
    }
    set.add(wrapper);
    return () => {
      registry.get(name)?.delete(wrapper);
    };
  }

  return { mode, token, invokeCore, subscribe };
}

/**
 * The page's own client, made once by the entry point. In web mode the token is kept for the tab
 * (a reload stays in web mode) and, when the address carried it, it leaves the address bar and the
 * history entry.
 */
export function pageClient(): Client {
  const client = createClient({ host: desktopHost(), search: window.location.search, origin: window.location.origin, kept: sessionKeeper() });
  if (client.mode === "web" && tokenFrom(window.location.search)) {
    try {
      const url = new URL(window.location.href);
      url.searchParams.delete("token");
      window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
    } catch {
      // the address stays as it was
    }
  }
  return client;
}

/**
 * Errors reach the views as one text, without a leading "Error: "; a network failure of an outside
 * service is said in the program's words ("Can't reach GitHub. Check your connection.").
 */
export function errorText(e: unknown): string {
  const raw = e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
  const text = raw.startsWith("Error: ") ? raw.slice(7) : raw;
  return networkErrorText(text) ?? text;
}

/** The largest request body the web bridge's call route takes; it refuses more. */
export const BRIDGE_CALL_LIMIT = 2 * 1024 * 1024;

// Platform helpers: the desktop window's opener and dialogs, or the browser's fallbacks.
export type Platform = ReturnType<typeof makePlatform>;

export function makePlatform(host: DesktopHost | undefined, ua = typeof navigator === "undefined" ? "" : navigator.userAgent) {
  return {
    isMac: /Mac|iPhone|iPad/.test(ua),
    /** Whether a file can be shown in the file manager (the desktop window can; a browser tab can't). */
    canReveal: !!host,
    /** The most bytes one command may carry: the web bridge's limit, none in the desktop window. */
    uploadLimit: host ? null : BRIDGE_CALL_LIMIT,
    openUrl(url: string): void {
      if (host) {
        void host.openUrl(url).catch((e) => console.error(e));
      } else {
        window.open(url, "_blank", "noopener");
      }
    },
    reveal(path: string): void {
      if (host) void host.reveal(path).catch((e) => console.error(e));
      else console.log("reveal", path);
    },
    async pickFolder(title: string): Promise<string | null> {
      if (host) {
        try {
          const chosen = await host.pickFolder(title);
          return typeof chosen === "string" && chosen ? chosen : null;
        } catch {
          return null;
        }
      }
      const typed = window.prompt(title);
      return typed ? typed : null;
    },
  };
}
