// 1,000 events published by one core thread reach a listener in order, in batches.
const host = window.__MORVANE_DESKTOP__;
const seqs = [];
let batches = 0;
let inTask = false;
const other = [];
const unlisten = await host.listen("probe-tick", (e) => {
  if (!inTask) {
    batches++;
    inTask = true;
    queueMicrotask(() => {
      inTask = false;
    });
  }
  seqs.push(e.payload.seq);
  if (e.event !== "probe-tick") other.push(e.event);
});
// A second listener that is removed before publishing gets nothing.
let removedGot = 0;
const removed = await host.listen("probe-tick", () => removedGot++);
removed();
await window.webkit.messageHandlers.morvaneProbe.postMessage(
  JSON.stringify({ publish: { name: "probe-tick", count: 1000 } }),
);
const start = performance.now();
while (seqs.length < 1000 && performance.now() - start < 20000) {
  await new Promise((r) => setTimeout(r, 20));
}
unlisten();
return {
  count: seqs.length,
  inOrder: seqs.every((s, i) => s === i),
  batches,
  removedGot,
  wrongName: other.length,
};
