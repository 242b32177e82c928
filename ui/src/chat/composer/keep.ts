// What the composer does with a message its host could not send: it comes back into the box.

/** Whether the host's submit sent the message: an answer of false or a failure means it did not. */
export async function wasSent(result: unknown): Promise<boolean> {
  try {
    return (await result) !== false;
  } catch {
    return false;
  }
}

/** The draft with a message put back: the message first, what was typed since on the next line. */
export function draftRestored(draft: string, text: string): string {
  if (!text) return draft;
  return draft.trim() ? `${text}\n${draft}` : text;
}
