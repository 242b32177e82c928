// Comment rules: the pins a page draws, the message that hands comments to Claude, and the texts of
// the comments panel.
import type { Comment } from "../lib/types";
import { COMMENTS_SEPARATOR } from "../chat/blocks";
import type { Pin } from "./protocol";

/** One pin per open comment of the page that has a selector, numbered by the comment's id. */
export function pinsFor(comments: Comment[], page: string | null): Pin[] {
  if (!page) return [];
  return comments
    .filter((c) => !c.resolved && c.page === page && typeof c.selector === "string" && c.selector)
    .map((c) => ({ n: c.id, selector: c.selector as string, text: c.text ?? "", html: c.html ?? "" }));
}

/** The block of comments that follows a chat message, numbered 1, 2, … in list order. */
export function commentsBlock(comments: Comment[]): string {
  const entries = comments.map((c, i) => {
    const text = c.text ? ` (“${c.text.slice(0, 80)}”)` : "";
    return `${i + 1}. ${c.note ?? ""}\n   Page: ${c.page ?? "(whole design)"}\n   Element: \`${c.selector ?? "body"}\`${text}\n   HTML: ${c.html ?? ""}`;
  });
  return `${COMMENTS_SEPARATOR}\n${entries.join("\n")}`;
}

/** The chat message that asks Claude to apply comments. */
export const applyCommentsMessage = (comments: Comment[]): string => `Please apply these comments.${commentsBlock(comments)}`;

/** A comment's page as the panel names it. */
export function commentPageLabel(page: string | null | undefined): string {
  if (!page) return "Whole design";
  const name = page.replace(/\.html$/, "");
  return name === "index" ? "Home" : name;
}

/** A comment's age: "just now", minutes, hours, then the date. */
export function ageText(time: number, nowSeconds: number, locale?: string): string {
  const s = Math.max(0, nowSeconds - time);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86400) return `${Math.floor(s / 3600)} h`;
  return new Date(time * 1000).toLocaleDateString(locale, { day: "numeric", month: "short" });
}

/** The project note after a failed save of a comment. */
export const commentFailedText = (note: string, error: string): string =>
  `Couldn't save the comment “${note}”: ${error.replace(/^Error: /, "")}`;
