// What teammates share, as Home lists it: invitations first, then repositories that can be
// joined. The list is kept for two minutes so leaving and re-entering Home does not ask again.
import type { Invitation, Joinable, SharedList, Usage } from "../lib/types";

export type SharedEntry = (Invitation & { invitation: true }) | (Joinable & { invitation: false; id?: undefined });

export const SHARED_FRESH_MS = 120_000;

export function sharedEntries(answer: SharedList | null | undefined): SharedEntry[] {
  return [
    ...(answer?.invitations ?? []).map((i) => ({ ...i, invitation: true as const })),
    ...(answer?.joinable ?? []).map((j) => ({ ...j, invitation: false as const })),
  ];
}

/** The shared list as last read, fresh for `SHARED_FRESH_MS`. */
export class SharedCache {
  #list: SharedEntry[] | null = null;
  #at = 0;

  /** The list as last read, fresh or not (shown until a new answer arrives). */
  get last(): SharedEntry[] {
    return this.#list ?? [];
  }

  /** The list when it is still fresh at `now`, else null. */
  fresh(now: number): SharedEntry[] | null {
    return this.#list && now - this.#at < SHARED_FRESH_MS ? this.#list : null;
  }

  set(list: SharedEntry[], now: number): void {
    this.#list = list;
    this.#at = now;
  }

  /** A joined repository leaves the list; its age stays. */
  drop(repo: string): void {
    if (this.#list) this.#list = this.#list.filter((s) => s.repo !== repo);
  }
}

/** The button of a shared entry. */
export function joinLabel(entry: SharedEntry, joining: string | null): string {
  if (joining === entry.repo) return "Opening…";
  return entry.invitation ? "Accept and open" : "Open";
}

/** Who shared the entry, as its row says. */
export function sharedFrom(entry: SharedEntry): string {
  return entry.invitation ? `${entry.from} invited you` : `From ${entry.from}`;
}

/** The share of this week's limit used, 0..1, or null when the usage does not say. */
export function weekShare(usage: Usage | null | undefined): number | null {
  return usage?.unifiedWindows?.seven_day?.utilization ?? null;
}
