// The smallest client of the core contract: one command entry and one event subscription, through
// the desktop window's injected object when it is there.
import { desktopHost } from "./host";

export const VERSION = "0.3.9";

const host = desktopHost();
export const isDesktop = host !== undefined;

export function invokeCore<T = unknown>(cmd: string, args: unknown = {}): Promise<T> {
  if (!host) return Promise.reject("not running in the desktop window");
  return host.invoke("call", { cmd, args }) as Promise<T>;
}

export function subscribe<T = unknown>(
  name: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  if (!host) return Promise.resolve(() => {});
  return host.listen<T>(name, (event) => handler(event.payload));
}

// Errors reach the interface as one text; a thrown Error shows its message without "Error: ".
export function errorText(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return text.startsWith("Error: ") ? text.slice(7) : text;
}
