// The canvas protocol, typed: the messages between the interface and the pages in the canvas
// frames, and the two checks every message passes. The type lists come from the page bridge's own
// message table, so both sides take exactly the same set.
//
// Origins are checked both ways. A message is taken only when it comes from the canvas or the
// presentation frame's window AND from the preview server's origin; a message to a frame is posted
// with the preview server's origin as its target, so a frame that navigated elsewhere receives
// nothing (the browser drops a message whose target origin does not match the frame's document).
import { FROM_PAGE, TO_PAGE } from "../../../resources/page-bridge/table.js";

export interface Rect { x: number; y: number; w: number; h: number }

export interface ElementInfo {
  selector: string;
  tag: string;
  label: string;
  text: string | null;
  styles: Record<string, string>;
  inline: Record<string, string>;
  rect: Rect;
}

export interface Layer { selector: string; label: string; tag: string; depth: number; children: number }

export interface Pin { n: number; selector: string; text: string; html: string }

/** Messages the page posts to the interface. */
export type PageMessage =
  | { type: "loaded"; path: string; kind: string; title: string }
  | { type: "pick"; selector: string; html: string; text: string; rect: Rect }
  | { type: "pick-moved"; rect: Rect }
  | { type: "image-slot-menu"; index: number; label: string; ratio: string; rect: { x: number; y: number } }
  | { type: "image-slot-drop"; label?: string; name?: string; mime?: string; index?: number; data: unknown }
  | { type: "deck"; count: number; current: number }
  | { type: "video"; duration: number; time: number; playing: boolean }
  | { type: "selected"; element: ElementInfo | null }
  | { type: "layers"; layers: Layer[] }
  | { type: "text-edited"; selector: string; from: string; to: string }
  | { type: "drag-styles"; selector: string; styles: Record<string, [string, string]> }
  | { type: "zoom"; deltaY?: number; key?: string }
  | { type: "key"; key: unknown; meta?: boolean; ctrl?: boolean; shift?: boolean };

/** Messages the interface posts to the page. */
export type UiMessage =
  | { type: "comment-mode"; on: boolean; hold: boolean }
  | { type: "pins"; items: Pin[] }
  | { type: "slide"; n: number }
  | { type: "play" }
  | { type: "pause" }
  | { type: "seek"; time: number }
  | { type: "edit-mode"; on: boolean }
  | { type: "select"; selector: string }
  | { type: "set-style"; selector: string; prop: string; value: string }
  | { type: "set-text"; selector: string; text: string }
  | { type: "reset-edits" }
  | { type: "vars"; vars: Record<string, string> }
  | { type: "layers" };

export type PageType = PageMessage["type"];
export type UiType = UiMessage["type"];
export type FrameName = "canvas" | "present";

/** The two frames that speak the protocol and the origin their documents must have. */
export interface Frames {
  canvas: Window | null;
  present: Window | null;
  /** The preview server's origin ("http://127.0.0.1:<port>"); empty while unknown. */
  origin: string;
}

/** The origin of a preview address, or "" when it has none that can be named. */
export function originOf(address: string): string {
  try {
    const o = new URL(address).origin;
    return o && o !== "null" ? o : "";
  } catch {
    return "";
  }
}

/** What `accept` needs of a window message event. */
export interface Incoming { data: unknown; source: unknown; origin: string }

/**
 * The message of a window event when the interface takes it, with the frame it came from; null
 * for everything else: no truthy `morvane`, a type not in the table, a window that is neither
 * frame, an origin that is not the preview server's, or a type that frame may not send.
 */
export function accept(e: Incoming, frames: Frames): { from: FrameName; message: PageMessage } | null {
  const d = e.data as { morvane?: unknown; type?: unknown } | null;
  if (!d || typeof d !== "object" || !d.morvane || typeof d.type !== "string") return null;
  if (!Object.prototype.hasOwnProperty.call(FROM_PAGE, d.type)) return null;
  if (!frames.origin || e.origin !== frames.origin) return null;
  const from: FrameName | null =
    frames.canvas && e.source === frames.canvas ? "canvas" : frames.present && e.source === frames.present ? "present" : null;
  if (!from || !FROM_PAGE[d.type][from]) return null;
  return { from, message: d as PageMessage };
}

/**
 * Posts a message to a frame's window, addressed to the preview server's origin only. Nothing is
 * posted without a window or an origin, nor a `slide`-less type to the presentation frame. Returns
 * whether it was posted.
 */
export function post(win: Window | null | undefined, origin: string, message: UiMessage, to: FrameName = "canvas"): boolean {
  if (!win || !origin || origin === "*" || origin === "null") return false;
  if (!Object.prototype.hasOwnProperty.call(TO_PAGE, message.type)) return false;
  if (to === "present" && !TO_PAGE[message.type]) return false;
  try {
    win.postMessage({ morvane: true, ...message }, origin);
    return true;
  } catch {
    return false;
  }
}

export const PAGE_TYPES = Object.keys(FROM_PAGE) as PageType[];
export const UI_TYPES = Object.keys(TO_PAGE) as UiType[];
