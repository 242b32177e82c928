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

export interface UserDisplay {
  text: string;
  comments: string[];
  files: string[];
  skills: string[];
  template: string | null;
}

export function splitUserText(full: string): UserDisplay {
  let rest = full;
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
  return { text: rest, comments, files, skills, template };
}

/** A chip's text for an attached file: without a leading "uploads/". */
export const fileChipName = (p: string): string => (p.startsWith("uploads/") ? p.slice(8) : p);
