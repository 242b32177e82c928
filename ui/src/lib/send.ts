// The send path's rules apart from the root's state: what goes with a message, how attached files
// reach the project, how the message text is composed, the notes the chat shows about a turn, and
// when a failed turn is sent once more.
import { composeMessage } from "../chat/blocks";
import { englishName } from "./languages";
import { attachFailedText, isTemporaryError } from "./rules";
import type { AttachedFolder, ProjectKind } from "./types";

export interface Attachment {
  /** A folder: its absolute path. */
  folder?: string;
  /** A file from a picker, a drop or the clipboard. */
  file?: File;
  /** The path inside a dropped folder, when the file came from one. */
  relativePath?: string;
  /** The shown name: a folder's last segment, else the file's name. */
  name?: string;
}

export interface SendOptions {
  files?: Attachment[];
  skills?: string[];
  template?: string | null;
}

export interface CreateOptions extends SendOptions {
  kind?: ProjectKind;
  codebase?: unknown;
  designSystem?: string | null;
  voice?: string | null;
  language?: string | null;
  languages?: string[];
  references?: string[];
  model?: string | null;
  effort?: string | null;
}

export const SIGN_IN_TO_SEND =
  "Sign in to your Claude account to start designing. Your message will be sent right after.";
export const RETRY_NOTE = "Claude hit a temporary error, retrying…";
export const EXIT_NOTE = "The Claude session ended unexpectedly. Send a message to resume.";
export const STOP_NOTE = "Stopped.";

/** Composes the message text from what the composer gathered. */
export type MessageComposer = (text: string, uploaded: string[], skills: string[], template: string | null) => string;

/** The composer's message: the text, then the "Attached:" block the chat reads back. */
export const composeAttached: MessageComposer = (text, uploaded, skills, template) =>
  composeMessage(text, { template, files: uploaded, skills });

/** Whether the message carries more than its text (files, skills or a template). */
export function hasExtras(o: SendOptions): boolean {
  return !!(o.files?.length || o.skills?.length || o.template);
}

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

/** Bytes of the attach_upload request that carries a file of `size` bytes. */
export function uploadRequestBytes(id: string, name: string, size: number): number {
  const envelope = new TextEncoder().encode(JSON.stringify({ id, name, data: "" })).length;
  return envelope + 4 * Math.ceil(size / 3);
}

/** The largest file that fits in one upload request under `limit`. */
export function largestUpload(id: string, name: string, limit: number): number {
  const room = limit - uploadRequestBytes(id, name, 0);
  return room <= 0 ? 0 : Math.floor(room / 4) * 3;
}

function megabytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/**
 * Why the attachments can't go through a path to the core that carries at most `limit` bytes per
 * request (null: no such limit), or null when they can. Folders are copied by the core itself
 * and never count. The id is the project's; a new design's id isn't known yet, so the longest one
 * is assumed.
 */
export function uploadRefusal(files: Attachment[], id: string | null, limit: number | null | undefined): string | null {
  if (!limit) return null;
  const pid = id ?? "x".repeat(64);
  for (const f of files) {
    if (f.folder || !f.file) continue;
    const name = f.relativePath || f.name || f.file.name;
    if (uploadRequestBytes(pid, name, f.file.size) <= limit) continue;
    return `Couldn't attach ${name}: from the browser a file can be at most ${megabytes(largestUpload(pid, name, limit))}. Attach the folder that holds it instead.`;
  }
  return null;
}

export interface UploadOps {
  attachFolder(id: string, path: string): Promise<AttachedFolder>;
  attachUpload(id: string, name: string, data: string): Promise<string>;
}

/** What the attachments became in the project: their paths, in order, and the notes of what the
 * copies left out, for the user to read. */
export interface Uploaded {
  paths: string[];
  notes: string[];
}

/**
 * Copies every attachment into the project. The first one that can't be copied stops it with an
 * error naming that attachment and the reason.
 */
export async function uploadAll(ops: UploadOps, id: string, files: Attachment[]): Promise<Uploaded> {
  const out: Uploaded = { paths: [], notes: [] };
  for (const f of files) {
    try {
      if (f.folder) {
        const copied = await ops.attachFolder(id, f.folder);
        out.paths.push(copied.path);
        if (copied.note) out.notes.push(copied.note);
      } else if (f.file) {
        const data = bytesToBase64(new Uint8Array(await f.file.arrayBuffer()));
        out.paths.push(await ops.attachUpload(id, f.relativePath || f.name || f.file.name, data));
      }
    } catch (e) {
      throw new Error(attachFailedText(f, e));
    }
  }
  return out;
}

/** The first message of a new voice names the languages it is written in. */
export function voiceMessage(text: string, languages: string[] | undefined): string {
  if (!languages?.length) return text;
  const list = languages.map((c) => `${englishName(c)} (${c})`).join(", ");
  return `${text}\n\nWrite this voice in ${list}, each one fully and natively, with its own locale file, terms, rules and examples.`;
}

export type RetryStep = "none" | "rearm" | "retry";

/**
 * What a finished turn means for the automatic retry: a temporary error is sent once more when a
 * user message exists and no retry is pending ("retry"); any other result re-arms it ("rearm").
 */
export function retryStep(event: Record<string, unknown>, retried: boolean, lastUserText: string | null): RetryStep {
  if (event.type !== "result") return "none";
  if (!isTemporaryError(event)) return retried ? "rearm" : "none";
  if (!lastUserText || retried) return "none";
  return "retry";
}
