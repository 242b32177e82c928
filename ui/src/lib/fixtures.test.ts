import { describe, expect, it } from "vitest";
import { ChatStore } from "../chat/store";
import { decidedAnswers, splitQuestions } from "../chat/questions";
import { checkCleanText, suggestionCount } from "../chat/cards";
import type { AssistantEntry, CheckEntry, ReviewEntry } from "../chat/types";
import { sampleLine, traitsLine, voiceLocales } from "../chat/composer/voice";
import { toneValues } from "./tone";
import { demoAnswers, demoChat, demoVoiceOverview } from "./fixtures";

describe("the demo data reads as the real records do", () => {
  const store = new ChatStore();
  store.replay(demoChat);
  const entries = store.messages;

  it("the questions block is one the chat panel reads, and the answer after it decides it", () => {
    const first = entries.find((e): e is AssistantEntry => e.role === "assistant")!;
    const text = first.parts.find((p) => p.kind === "text")!;
    const split = splitQuestions(text.kind === "text" ? text.text : "");
    expect(split.state).toBe("complete");
    if (split.state !== "complete") return;
    expect(split.questions.map((q) => q.question)).toEqual(["What should the page lead with?", "How should it feel?"]);
    const answer = entries[entries.indexOf(first) + 1];
    expect(answer.role).toBe("user");
    expect(decidedAnswers(split.questions, answer.role === "user" ? answer.text : "")).toEqual([["Subscriptions"], ["Calm and airy"]]);
  });

  it("the running check turns into its outcome, and the review card has what applying sends", () => {
    const checks = entries.filter((e): e is CheckEntry => e.role === "check");
    expect(checks.length).toBe(1);
    expect(checks[0].status).toBe("clean");
    expect(checkCleanText(checks[0])).toBe("Check passed · art director 7/10");
    const review = entries.find((e): e is ReviewEntry => e.role === "review")!;
    expect(review.score).toBe(7);
    expect(suggestionCount(review.notes.length)).toBe("2 suggestions");
    expect(review.message).not.toBe("");
  });

  it("the voice overview has the fields the composer reads", () => {
    expect(demoAnswers.voice_overview).toBe(demoVoiceOverview);
    expect(toneValues(demoVoiceOverview.tone)).toEqual([3, 2, 4, 3]);
    expect(traitsLine(demoVoiceOverview)).toBe("Warm, Plain, Unhurried");
    expect(voiceLocales(demoVoiceOverview)).toEqual(["en", "de", "fr"]);
    expect(sampleLine(demoVoiceOverview, null)).toBe("Fresh from the roaster on Tuesday, in your cup by Thursday.");
    expect(sampleLine(demoVoiceOverview, "de")).toBe("Kaffee, den wir jeden Dienstag rösten.");
    expect(sampleLine(demoVoiceOverview, "fr")).toBe("Le café que nous torréfions chaque mardi.");
  });
});
