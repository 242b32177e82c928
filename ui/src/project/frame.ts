// The project view's frame rules: which side-panel tabs a project has, the panel's width, the kind
// label and the status bar's texts.

export type Tab = "chat" | "comments" | "props" | "history";
export type Kind = "design" | "folder" | "system" | "voice";

export const TABS: Tab[] = ["chat", "comments", "props", "history"];
export const TAB_TITLES: Record<Tab, string> = { chat: "Claude", comments: "Comments", props: "Properties", history: "History" };
export const PANEL_WIDTH = { start: 344, min: 280, max: 640 };
export const NOTICE_MS = 8000;

export interface CanvasTools {
  comment: boolean;
  edit: boolean;
}

export function tabAvailable(tab: Tab, kind: string, tools: CanvasTools): boolean {
  switch (tab) {
    case "chat": return true;
    case "comments": return kind !== "voice";
    case "props": return kind !== "voice" && (tools.comment || tools.edit);
    case "history": return kind !== "folder";
  }
}

export const availableTabs = (kind: string, tools: CanvasTools): Tab[] => TABS.filter((t) => tabAvailable(t, kind, tools));

export const clampWidth = (w: number): number => Math.min(PANEL_WIDTH.max, Math.max(PANEL_WIDTH.min, Math.round(w)));

/** Dragging the separator left widens the panel: the width at the start minus the pointer's movement. */
export const draggedWidth = (startWidth: number, startX: number, x: number): number => clampWidth(startWidth - (x - startX));

/** A panel button: closes the panel when it shows that tab, else opens it there. */
export function pressPanelButton(open: boolean, current: Tab, pressed: Tab): { open: boolean; panel: Tab } {
  if (open && current === pressed) return { open: false, panel: current };
  return { open: true, panel: pressed };
}

export function kindLabel(kind: string): string {
  switch (kind) {
    case "voice": return "Voice";
    case "system": return "Design system";
    case "folder": return "Code";
    default: return "Design";
  }
}

/** A linked code source as the status bar shows it: without GitHub's web address prefix. */
export const codeSourceText = (source: string): string => source.replace(/^https?:\/\/(www\.)?github\.com\//i, "");

export const statusText = (busy: boolean): string => (busy ? "Claude is working" : "Claude is ready");

export const noticeText = (message: string): string => (message.startsWith("Error: ") ? message.slice(7) : message);

export const commentsButtonLabel = (open: number): string => (open > 0 ? `Comments, ${open} open` : "Comments");
