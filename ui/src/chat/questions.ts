// Questions the agent asks in a fenced ```morvane-questions block of its reply, and the message that
// answers them.

export interface Question {
  id: string;
  question: string;
  options: string[];
  multiple: boolean;
}

export type QuestionsSplit =
  | { state: "none" }
  | { state: "pending"; before: string }
  | { state: "complete"; before: string; after: string; questions: Question[] };

const OPEN = "```morvane-questions";
const FENCE = "```";

export function parseQuestionsJson(body: string): Question[] | null {
  let data: unknown;
  try {
    data = JSON.parse(body);
  } catch {
    return null;
  }
  const list = Array.isArray(data)
    ? data
    : data && typeof data === "object" && Array.isArray((data as { questions?: unknown }).questions)
      ? ((data as { questions: unknown[] }).questions)
      : null;
  if (!list) return null;
  const out: Question[] = [];
  list.forEach((q, index) => {
    if (!q || typeof q !== "object") return;
    const r = q as Record<string, unknown>;
    if (typeof r.question !== "string" || !Array.isArray(r.options)) return;
    out.push({
      id: r.id === undefined || r.id === null ? String(index) : String(r.id),
      question: r.question,
      options: r.options.map((o) => String(o)),
      multiple: r.multiple === true,
    });
  });
  return out.length > 0 ? out : null;
}

/** Splits a reply around its questions block. "none" means: show the whole text as markdown. */
export function splitQuestions(text: string): QuestionsSplit {
  const start = text.indexOf(OPEN);
  if (start < 0) return { state: "none" };
  const bodyStart = start + OPEN.length;
  const end = text.indexOf(FENCE, bodyStart);
  const before = text.slice(0, start).trim();
  if (end < 0) return { state: "pending", before };
  const questions = parseQuestionsJson(text.slice(bodyStart, end));
  if (!questions) return { state: "none" };
  return { state: "complete", before, after: text.slice(end + FENCE.length).trim(), questions };
}

export const ANSWERS_HEADING = "Answers to your questions:";
export const SKIP_MESSAGE = "Skip the questions and go ahead with your best judgment.";

/** chosen[i]: the options picked for question i; other[i]: its free text. */
export function answerMessage(questions: Question[], chosen: string[][], other: string[]): string {
  const lines = questions.map((q, i) => {
    const picks = [...(chosen[i] ?? [])];
    const free = (other[i] ?? "").trim();
    if (free) picks.push(free);
    return "- " + q.question + " " + (picks.length ? picks.join(", ") : "No preference");
  });
  return [ANSWERS_HEADING, ...lines].join("\n");
}

/** How many questions have an answer (a chosen option or free text). */
export function answeredCount(questions: Question[], chosen: string[][], other: string[]): number {
  return questions.filter((_, i) => (chosen[i]?.length ?? 0) > 0 || (other[i] ?? "").trim() !== "").length;
}

/** The options chosen in an answer message already sent, per question. */
export function decidedAnswers(questions: Question[], answer: string): string[][] {
  const lines = answer.split("\n");
  return questions.map((q) => {
    const prefix = "- " + q.question + " ";
    const line = lines.find((l) => l.startsWith(prefix));
    return line === undefined ? [] : line.slice(prefix.length).split(", ");
  });
}

/** Picks or unpicks an option; a single-choice question keeps at most one. */
export function toggleOption(current: string[], option: string, multiple: boolean): string[] {
  if (current.includes(option)) return current.filter((o) => o !== option);
  return multiple ? [...current, option] : [option];
}
