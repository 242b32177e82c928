// The desktop window's injected object, as the window host defines it. It exists only in the top
// frame of pages served from morvane://localhost; design pages in canvas frames never see it.
export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface DesktopHost {
  // Runs a host command; the only core command is "call" with { cmd, args }. Rejects with a text.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Registers a listener for a core event; resolves to the function that removes it.
  listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<() => void>;
  // Opens an http(s), mailto or tel address in the system's default program.
  openUrl(url: string): Promise<void>;
  // Shows the path selected in the system's file manager.
  reveal(path: string): Promise<void>;
  // The system folder picker; the chosen path, or null when cancelled.
  pickFolder(title: string): Promise<string | null>;
}

declare global {
  interface Window {
    __MORVANE_DESKTOP__?: DesktopHost;
  }
}

export function desktopHost(): DesktopHost | undefined {
  return typeof window !== "undefined" ? window.__MORVANE_DESKTOP__ : undefined;
}
