// When the chat panel offers a new chat: the context is large, the panel has been idle a while, and
// the user hasn't just said "Continue here" at about this size.
import type { Entry } from "./types";

export const BANNER_IDLE_MS = 4000;
export const BANNER_SHARE = 0.6;
export const BANNER_AGAIN_SHARE = 0.15;

export function bannerWanted(contextTokens: number, contextWindow: number, dismissedAt: number | null): boolean {
  if (contextTokens < BANNER_SHARE * contextWindow) return false;
  return dismissedAt === null || contextTokens >= dismissedAt + BANNER_AGAIN_SHARE * contextWindow;
}

/** The check state that keeps the panel from being idle: a running check or one being fixed. */
export function checkState(messages: readonly Entry[]): string {
  const last = messages[messages.length - 1];
  return last && last.role === "check" && (last.status === "checking" || (last.status === "found" && !last.settled)) ? last.status : "";
}

/** Whether a new chat may start now (banner, the host's button, the menu command). */
export function canStartNewChat(messages: readonly Entry[], busy: boolean, starting: boolean): boolean {
  const last = messages[messages.length - 1];
  return !busy && !starting && messages.length > 0 && last.role !== "newchat";
}

/** Whether the host shows its "New chat" button: the chat has entries and didn't just start anew. */
export function offersNewChat(messages: readonly Entry[]): boolean {
  const last = messages[messages.length - 1];
  return messages.length > 0 && last.role !== "newchat";
}

export const bannerTitle = (contextTokens: number): string =>
  `Start a new chat to save ${Math.round(contextTokens / 1000)}k tokens of context`;
