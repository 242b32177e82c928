// Messages that could not go out, kept for the project's composer: the text, the files and the
// skills the user gave, so that a failed step before the send loses none of them.
import type { Attachment } from "./send";

export interface KeptDraft {
  text: string;
  files: Attachment[];
  skills: string[];
}

export class KeptDrafts {
  #kept = $state.raw<Record<string, KeptDraft>>({});

  /** Keeps a message for the project's composer (after what is already kept for it). */
  keep(id: string, draft: KeptDraft) {
    const old = this.#kept[id];
    const merged = old
      ? { text: [old.text, draft.text].filter(Boolean).join("\n"), files: [...old.files, ...draft.files], skills: [...new Set([...old.skills, ...draft.skills])] }
      : draft;
    this.#kept = { ...this.#kept, [id]: merged };
  }

  /** The project's kept message, if any, taken out of the store. Reading it is reactive. */
  take(id: string | null | undefined): KeptDraft | null {
    if (!id) return null;
    const d = this.#kept[id];
    if (!d) return null;
    const { [id]: _taken, ...rest } = this.#kept;
    this.#kept = rest;
    return d;
  }

  peek(id: string): KeptDraft | null {
    return this.#kept[id] ?? null;
  }
}
