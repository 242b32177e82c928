// The chat store on its own (npx vitest bench --run): replaying a log of 2,000 entries, applied
// one record at a time as the application root does and as one batch; and 300 streamed text deltas.
import { bench, describe } from "vitest";
import { ChatStore } from "./store";

const records: Record<string, unknown>[] = [];
for (let i = 0; i < 667; i++) {
  records.push({ type: "morvane_user", text: `Request ${i}` });
  records.push({ type: "assistant", message: { content: [{ type: "text", text: `Turn ${i}` }] } });
  records.push({ type: "assistant", message: { content: [{ type: "tool_use", id: `w${i}`, name: "Write", input: { file_path: `/p/${i}.html`, content: "x" } }] } });
  records.push({ type: "result", subtype: "success", modelUsage: { m: { contextWindow: 200000 } } });
  records.push({ type: "morvane_cost", cost: 0.01, tokens: 10, durationMs: 4000, fiveHour: 0, weekly: 0 });
}
const deltas = Array.from({ length: 300 }, (_, i) => ({
  type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: `w${i} ` } },
}));

describe("chat store", () => {
  bench("replay 2,001 entries record by record", () => {
    const s = new ChatStore();
    for (const r of records) s.apply(r, false);
  });
  bench("replay 2,001 entries as one batch", () => {
    new ChatStore().replay(records);
  });
  bench("300 text deltas after 2,001 entries", () => {
    const s = new ChatStore();
    s.replay(records);
    s.subscribe(() => {});
    for (const d of deltas) s.apply(d, true);
  });
});
