// The one table of keyboard shortcuts: which key presses become commands, the key labels of
// tooltips and of the shortcuts dialog, and the command ids a native menu can send. A matched
// press is broadcast as the cancelable window event `morvane:command`; whichever view is shown and
// can do the command takes it.

export type Group = "Everywhere" | "Home" | "Project" | "Canvas";

export interface Shortcut {
  id: string;
  label: string;
  group: Group;
  key?: string;
  mod?: boolean;
  shift?: boolean;
  keys?: string;
  whileTyping?: boolean;
  hidden?: boolean;
}

const k = (id: string, label: string, group: Group, key: string, mod: boolean, shift: boolean, whileTyping: boolean, hidden = false): Shortcut =>
  ({ id, label, group, key, mod, shift, whileTyping, hidden });
const d = (id: string, label: string, group: Group, keys: string): Shortcut => ({ id, label, group, keys });

export const SHORTCUTS: Shortcut[] = [
  k("shortcuts", "Keyboard shortcuts", "Everywhere", "/", true, false, true),
  d("settings", "Settings", "Everywhere", "mod+,"),
  d("new", "New project", "Home", "mod+N"),
  d("open", "Open code project", "Home", "mod+O"),
  k("find", "Search projects (or /)", "Home", "f", true, false, true),
  k("find-slash", "Search projects", "Home", "/", false, false, false, true),
  d("home-move", "Move between projects", "Home", "↑ ↓ ← →"),
  d("home-open", "Open the selected project", "Home", "↵"),
  k("remove", "Remove the selected project from the list", "Home", "Backspace", true, false, false),
  k("all-projects", "All projects", "Project", "h", true, true, true),
  d("new-chat", "New chat", "Project", "mod+shift+N"),
  k("panel-chat", "Claude", "Project", "1", true, false, true),
  k("panel-comments", "Comments", "Project", "2", true, false, true),
  k("panel-props", "Properties", "Project", "3", true, false, true),
  k("panel-history", "History", "Project", "4", true, false, true),
  k("toggle-panel", "Show or hide the panel", "Project", "\\", true, false, true),
  k("focus-chat", "Write to Claude", "Project", "l", true, false, true),
  k("prev-page", "Previous page", "Canvas", "[", true, false, true),
  k("next-page", "Next page", "Canvas", "]", true, false, true),
  k("prev-slide", "Previous slide", "Canvas", "ArrowLeft", false, false, false),
  k("next-slide", "Next slide", "Canvas", "ArrowRight", false, false, false),
  d("tools", "Select, Comment, Edit", "Canvas", "V  C  E"),
  d("zoom", "Zoom in, out, to fit", "Canvas", "mod+=  mod+−  mod+0"),
  k("present", "Present", "Canvas", "Enter", true, false, false),
  k("export", "Export", "Canvas", "e", true, false, true),
  k("share", "Share", "Canvas", "s", true, true, true),
  d("escape", "Cancel, close, back to Select", "Everywhere", "Esc"),
];

export const GROUP_TITLES: [Group, string][] = [
  ["Everywhere", "Everywhere"],
  ["Home", "Home"],
  ["Project", "In a project"],
  ["Canvas", "On the canvas"],
];

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  isComposing?: boolean;
}

/** The entry a key press runs, or none. */
export function match(e: KeyLike, isMac: boolean): Shortcut | undefined {
  if (e.altKey || e.isComposing) return undefined;
  const mod = isMac ? e.metaKey : e.ctrlKey;
  const other = isMac ? e.ctrlKey : e.metaKey;
  if (other) return undefined;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  return SHORTCUTS.find((s) => s.key !== undefined && s.key === key && !!s.mod === mod && !!s.shift === e.shiftKey);
}

const KEY_NAMES: Record<string, string> = { Backspace: "⌫", Enter: "↵", ArrowLeft: "←", ArrowRight: "→" };

/** The key text of an entry. */
export function keyLabel(s: Shortcut, isMac: boolean): string {
  if (s.keys !== undefined) {
    return s.keys.replace(/mod\+(shift\+)?/g, (_m, shift) =>
      (isMac ? "⌘" : "Ctrl+") + (shift ? (isMac ? "⇧" : "Shift+") : ""),
    );
  }
  const key = KEY_NAMES[s.key!] ?? s.key!.toUpperCase();
  if (isMac) return (s.mod ? "⌘" : "") + (s.shift ? "⇧" : "") + key;
  return [s.mod ? "Ctrl" : "", s.shift ? "Shift" : "", key].filter(Boolean).join("+");
}

/** A tooltip: the label and the key text in parentheses; the plain label for an unknown id. */
export function withKey(label: string, id: string, isMac: boolean): string {
  const s = SHORTCUTS.find((x) => x.id === id);
  return s ? `${label} (${keyLabel(s, isMac)})` : label;
}

/** Broadcasts a command id; answers whether some view took it. */
export function dispatchShortcut(id: string): boolean {
  const event = new CustomEvent("morvane:command", { detail: id, cancelable: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

/** Listens for commands; a handler answering true marks the command as taken. */
export function onShortcut(handler: (id: string) => boolean | void): () => void {
  const listener = (e: Event) => {
    if (handler((e as CustomEvent<string>).detail) === true) e.preventDefault();
  };
  window.addEventListener("morvane:command", listener);
  return () => window.removeEventListener("morvane:command", listener);
}

/** Whether a key press comes from a place where text is typed. */
export function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  if (el.closest("input, textarea, select")) return true;
  const editable = el.closest("[contenteditable]");
  return !!editable && editable.getAttribute("contenteditable") !== "false";
}
