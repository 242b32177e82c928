// A long chat history in the real program: the panel opens at its newest entry with only the end
// drawn, keeps following new messages, and draws earlier entries as the user scrolls up without
// moving what is on screen, down to the very first entry.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openProject, withAgentApp } from "./morvane.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// 667 turns of a user message, an answer with a text and a step group, and its cost: 2,001 entries.
const TURNS = 667;
function history() {
  const out = [];
  for (let i = 0; i < TURNS; i++) {
    out.push({ type: "morvane_user", text: `Request ${i}: make the hero bolder` });
    out.push({ type: "assistant", message: { model: "m", content: [{ type: "text", text: `Answer ${i}: I'll **update** the hero.\n\n- a larger headline\n- more room` }] } });
    out.push({ type: "assistant", message: { model: "m", content: [
      { type: "tool_use", id: `w${i}`, name: "Write", input: { file_path: `/p/page${i}.html`, content: "<p>x</p>" } },
    ] } });
    out.push({ type: "result", subtype: "success", is_error: false, result: "done" });
    out.push({ type: "morvane_cost", cost: 0.01, tokens: 1200, durationMs: 4200 });
  }
  return out;
}

// Where the list stands: its scroll figures and the user entries drawn, with their place on screen.
const listState = (page) => page.getByTestId("chat-list").evaluate((list) => {
  const box = list.getBoundingClientRect();
  const users = [...list.querySelectorAll('[data-testid="user-message"]')].map((u) => {
    const r = u.getBoundingClientRect();
    return { text: u.textContent.trim(), top: r.top - box.top, bottom: r.bottom - box.top };
  });
  return { scrollTop: list.scrollTop, fromBottom: list.scrollHeight - list.scrollTop - list.clientHeight, height: list.clientHeight, users };
});
// The user entry nearest the top of the visible list.
const topVisible = (s) => s.users.find((u) => u.bottom > 0);

test("a history of 2,001 entries opens at its end and draws earlier entries while scrolling up", async () => {
  await withAgentApp([[{ type: "text", text: "The hero now has a larger headline." }]], async ({ app }) => {
    const project = await app.call("create_project", { name: "Long", kind: "design" });
    app.writeChat(project.id, history());
    const { page, errors } = await openProject(browser, app, project.id);
    const list = page.getByTestId("chat-list");

    // The newest entry shows at the bottom, scrolled to the end, and only the end of the list is drawn.
    await page.getByText(`Request ${TURNS - 1}: make the hero bolder`).waitFor();
    await page.waitForFunction(() => {
      const l = document.querySelector('[data-testid="chat-list"]');
      return l && l.scrollHeight - l.scrollTop - l.clientHeight < 2;
    });
    let s = await listState(page);
    const newest = s.users[s.users.length - 1];
    assert.equal(newest.text, `Request ${TURNS - 1}: make the hero bolder`);
    assert.ok(newest.bottom <= s.height, "the newest user entry is on screen");
    assert.ok(s.users.length < TURNS / 4, `only the end is drawn at first, not ${s.users.length} user entries`);
    assert.equal(await list.getByTestId("cost").last().innerText(), "4s · $0.01");

    // A message sent now appears below the history and its answer streams in at the bottom.
    const box = page.getByTestId("composer").locator("textarea");
    await box.fill("Make the headline larger");
    await box.press("Enter");
    await page.getByText("The hero now has a larger headline.").waitFor({ timeout: 60000 });
    await page.getByTestId("status-bar").getByText("Claude is ready").waitFor({ timeout: 60000 });
    s = await listState(page);
    assert.equal(s.users[s.users.length - 1].text, "Make the headline larger");
    assert.ok(s.fromBottom < 80, "the list followed the new message");

    // Scrolling up: each time the top is reached, earlier entries appear above and the entry that was
    // at the top stays where it was; in the end the first entry of the history is drawn first.
    let firstDrawn = s.users[0].text;
    for (let step = 0; step < 100 && firstDrawn !== "Request 0: make the hero bolder"; step++) {
      // Scrolled to the top, the first drawn entry stands at `was`; the earlier page follows.
      const was = await list.evaluate((l, text) => {
        l.scrollTop = 0;
        const u = [...l.querySelectorAll('[data-testid="user-message"]')].find((e) => e.textContent.trim() === text);
        return u.getBoundingClientRect().top - l.getBoundingClientRect().top;
      }, firstDrawn);
      await page.waitForFunction((text) =>
        document.querySelector('[data-testid="chat-list"] [data-testid="user-message"]')?.textContent.trim() !== text, firstDrawn);
      s = await listState(page);
      const same = s.users.find((u) => u.text === firstDrawn);
      assert.ok(Math.abs(same.top - was) < 1, `${firstDrawn} stayed in place (${was} → ${same.top})`);
      assert.ok(s.scrollTop > 0, "earlier entries are above");
      firstDrawn = s.users[0].text;
    }
    assert.equal(firstDrawn, "Request 0: make the hero bolder");
    await list.evaluate((l) => { l.scrollTop = 0; });
    s = await listState(page);
    assert.equal(topVisible(s).text, "Request 0: make the hero bolder");
    assert.ok(topVisible(s).top >= 0 && topVisible(s).bottom <= s.height, "the first entry is on screen");
    assert.equal(s.users.length, TURNS + 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
