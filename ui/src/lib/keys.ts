// The root's handling of key presses and of the `menu` event's command ids.
import { SHORTCUTS, dispatchShortcut, isTyping, match, type KeyLike } from "./shortcuts";
import { emitWindow } from "./events";

type Press = KeyLike & { target: EventTarget | null; preventDefault(): void };

/** Whether a dialog is open on the page. */
function dialogOpen(): boolean {
  return typeof document !== "undefined" && document.querySelector('[role="dialog"]') !== null;
}

/** Handles one key press on the window; answers the command id it broadcast, if any. */
export function handleKey(e: Press, isMac: boolean, hasDialog: () => boolean = dialogOpen): string | null {
  const mod = isMac ? e.metaKey : e.ctrlKey;
  if (mod && e.key === "," && !e.altKey && !e.shiftKey) {
    emitWindow("settings", "general");
    e.preventDefault();
    return "settings";
  }
  const entry = match(e, isMac);
  if (!entry) return null;
  if (!entry.whileTyping && isTyping(e.target)) return null;
  if (hasDialog() && entry.id !== "shortcuts") return null;
  if (dispatchShortcut(entry.id)) e.preventDefault();
  return entry.id;
}

/** A native menu's command id. `closeProject` brings Home back when a project is open. */
export async function handleMenu(id: string, projectOpen: boolean, closeProject: () => Promise<void>): Promise<void> {
  if (SHORTCUTS.some((s) => s.id === id && s.key !== undefined)) {
    dispatchShortcut(id);
    return;
  }
  switch (id) {
    case "new-chat":
      emitWindow("new-chat");
      return;
    case "check-update":
      emitWindow("check-update");
      return;
    case "settings":
      emitWindow("settings", "general");
      return;
    case "credits":
      emitWindow("settings", "about");
      return;
    case "new":
    case "open":
      if (projectOpen) {
        await closeProject();
        // let Home render before it hears the request
        await new Promise((r) => setTimeout(r, 0));
      }
      emitWindow(id);
      return;
    default:
      return;
  }
}
