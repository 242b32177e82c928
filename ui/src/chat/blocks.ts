// The blocks the interface adds at the end of a user's message when sending it, and reading them
// back for display.

export const ATTACHED_SEPARATOR = "\n\n---\nAttached:\n";
export const COMMENTS_SEPARATOR = "\n\n---\nCanvas comments:";

export interface Attachments {
  template?: string | null;
  files?: string[];
  skills?: string[];
}

/** The message text: the typed text, then the "Attached:" block when anything goes with it. */
export function composeMessage(text: string, a: Attachments): string {
  const lines: string[] = [];
  if (a.template) lines.push("- template: " + a.template);
  for (const f of a.files ?? []) lines.push("- file: " + f);
  for (const s of a.skills ?? []) lines.push("- skill: " + s);
  return lines.length ? text + ATTACHED_SEPARATOR + lines.join("\n") : text;
}

const RESTORE_NOTE_START = "(Note: I restored the files to an earlier version, \u201c";
const RESTORE_NOTE_END = "\u201d. Re-read files before editing.)\n\n";

/** The note put in front of the first message after a restore, so the agent reads the files again. */
export function restoreNote(subject: string): string {
  return RESTORE_NOTE_START + subject + RESTORE_NOTE_END;
}

/** What a user bubble shows for a restore note: a line of its own above the user's words. */
export const restoreLine = (subject: string): string => `Files restored to \u201c${subject}\u201d`;

export interface UserDisplay {
  /** The subject of the version restored just before this message, else null. */
  restored: string | null;
  text: string;
  comments: string[];
  files: string[];
  skills: string[];
  template: string | null;
}

export function splitUserText(full: string): UserDisplay {
  let rest = full;
  let restored: string | null = null;
  if (rest.startsWith(RESTORE_NOTE_START)) {
    const end = rest.indexOf(RESTORE_NOTE_END, RESTORE_NOTE_START.length);
    if (end >= 0) {
      restored = rest.slice(RESTORE_NOTE_START.length, end);
      rest = rest.slice(end + RESTORE_NOTE_END.length);
    }
  }
  const files: string[] = [];
  const skills: string[] = [];
  let template: string | null = null;
  const a = rest.indexOf(ATTACHED_SEPARATOR);
  if (a >= 0) {
    for (const line of rest.slice(a + ATTACHED_SEPARATOR.length).split("\n")) {
      if (line.startsWith("- file: ")) files.push(line.slice(8));
      else if (line.startsWith("- skill: ")) skills.push(line.slice(9));
      else if (line.startsWith("- template: ")) template = line.slice(12);
    }
    rest = rest.slice(0, a);
  }
  const comments: string[] = [];
  const c = rest.indexOf(COMMENTS_SEPARATOR);
  if (c >= 0) {
    for (const line of rest.slice(c + COMMENTS_SEPARATOR.length).split("\n")) {
      const m = /^\d+\. (.*)$/.exec(line);
      if (m) comments.push(m[1]);
    }
    rest = rest.slice(0, c);
  }
  return { restored, text: rest, comments, files, skills, template };
}

/** A chip's text for an attached file: without a leading "uploads/". */
export const fileChipName = (p: string): string => (p.startsWith("uploads/") ? p.slice(8) : p);
