// The chat panel of the real program in real chromium: messages go from the composer through the
// core to the real agent program, which talks to the loopback fake model service; its stream comes
// back into the panel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, makeHome, openProject, realAgent, screenshot, withAgentApp } from "./morvane.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// One program with one design project, its agent answering from `script`.
async function withProject(name, script, body, { env = {} } = {}) {
  const home = makeHome({ settings: { setupDone: true }, agent: realAgent });
  const folder = path.join(home.home, "Morvane", name.toLowerCase());
  await withAgentApp(typeof script === "function" ? script(folder) : script, async ({ app, model }) => {
    const project = await app.call("create_project", { name, kind: "design" });
    assert.equal(project.path, folder);
    const { page, errors } = await openProject(browser, app, project.id);
    await body({ app, model, project, page });
    assert.deepEqual(errors, []);
    await page.close();
  }, { home, env });
}

const composer = (page) => page.getByTestId("composer").locator("textarea");
const lastAssistant = (page) => page.getByTestId("assistant-message").last();
const ready = (page) => page.getByTestId("status-bar").getByText("Claude is ready").waitFor({ timeout: 60000 });
// The user messages the agent received, in order (the model service logs every request).
function userTexts(model) {
  const out = [];
  for (const r of model.requests()) {
    if (!r.url.startsWith("/v1/messages") || r.url.includes("count_tokens")) continue;
    let body;
    try { body = JSON.parse(r.body); } catch { continue; }
    for (const m of body.messages ?? []) {
      if (m.role !== "user") continue;
      const parts = typeof m.content === "string" ? [{ type: "text", text: m.content }] : m.content;
      for (const p of parts) if (p.type === "text" && !out.includes(p.text)) out.push(p.text);
    }
  }
  return out;
}

const page40 = "<!doctype html><html><head><title>Cafe</title></head><body>\n" +
  Array.from({ length: 40 }, (_, i) => `<p>Line ${i} of the menu</p>`).join("\n") + "\n</body></html>\n";

test("a message sent from the composer streams back with its tool steps", async () => {
  // The first sentence holds after its fourth piece until the test has seen it in part: on a busy
  // machine the agent program can pass on a short stream's pieces all at once.
  const gates = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-gate-"));
  const gate = path.join(gates, "first-sentence-goes-on");
  try {
    await withProject("Cafe", (folder) => [
      [{ type: "text", text: "I'll write the page now, with a warm palette and a clear menu.", chunk: 4, every: 25, holdAfter: 4, until: gate },
       { type: "tool_use", name: "Write", input: { file_path: `${folder}/index.html`, content: page40 }, chunk: 150, every: 40 }],
      [{ type: "tool_use", name: "Bash", input: { command: "ls -la", description: "List files" }, wait: 300 }],
      [{ type: "text", text: "The cafe page is ready: **index.html** has the menu.", chunk: 5, every: 20 }],
    ], async ({ page, model, project }) => {
      // The step group's running state and the working label can last only a few milliseconds (the
      // Write tool runs at once): a page-side observer records every state they pass through.
      await page.evaluate(() => {
        window.__seen = { running: [], working: [], streaming: [] };
        new MutationObserver(() => {
          const st = document.querySelector('[data-testid="streaming"]')?.textContent?.trim();
          if (st && !window.__seen.streaming.includes(st)) window.__seen.streaming.push(st);
          for (const g of document.querySelectorAll('[data-testid="step-group"][data-running="true"]')) {
            const t = g.querySelector(".title")?.textContent?.trim() ?? "";
            if (!window.__seen.running.includes(t)) window.__seen.running.push(t);
          }
          const w = document.querySelector('[data-testid="working"]')?.textContent?.trim();
          if (w && !window.__seen.working.includes(w)) window.__seen.working.push(w);
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await composer(page).fill("Make a cafe page");
      await composer(page).press("Enter");
      assert.equal(await composer(page).inputValue(), "");
      await page.getByTestId("user-message").getByText("Make a cafe page").waitFor();
      await page.getByTestId("status-bar").getByText("Claude is working").waitFor();
      await page.getByTestId("streaming").getByText("I'll write the p").waitFor({ timeout: 60000 });
      fs.writeFileSync(gate, "");
      await ready(page);
      // The reply streamed: part of the first sentence showed before the whole of it (recorded in
      // the page, as the streaming text can be gone before a locator reads it).
      // The file being written was named while its content streamed, and each step ran before it
      // was done, its label heading the group while it ran.
      const seen = await page.evaluate(() => window.__seen);
      assert.ok(seen.streaming.length > 0 && !seen.streaming[0].includes("clear menu."), JSON.stringify(seen));
      assert.ok(seen.working.includes("Writing index.html"), JSON.stringify(seen));
      assert.ok(seen.running.includes("Writing index.html"), JSON.stringify(seen));
      assert.ok(seen.running.includes("Running ls -la"), JSON.stringify(seen));
      const reply = lastAssistant(page);
      await reply.getByText("The cafe page is ready:").waitFor();
      assert.match(await reply.innerText(), /I'll write the page now, with a warm palette and a clear menu\./);
      const group = reply.getByTestId("step-group");
      assert.equal(await group.count(), 1);
      assert.equal(await group.getAttribute("data-running"), "false");
      assert.equal((await group.locator(".title").innerText()).trim(), "Writing, Running");
      await group.locator(".head").click();
      assert.deepEqual(await group.locator("li").allInnerTexts(), ["Writing index.html", "Running ls -la"]);
      assert.deepEqual(await group.locator("li").evaluateAll((l) => l.map((e) => e.dataset.status)), ["done", "done"]);
      await reply.getByRole("button", { name: "index.html" }).waitFor();
      assert.equal(fs.readFileSync(path.join(project.path, "index.html"), "utf8"), page40);
      assert.deepEqual(userTexts(model).filter((t) => t === "Make a cafe page"), ["Make a cafe page"]);
      await screenshot(page, "chat-streamed.png");
    });
  } finally {
    fs.rmSync(gates, { recursive: true, force: true });
  }
});

test("a questions block is answered with the exact answer text", async () => {
  const questions = { questions: [
    { id: "tone", question: "Which tone fits the page?", options: ["Playful", "Calm", "Bold"] },
    { id: "parts", question: "Which sections should it have?", options: ["Hero", "Pricing", "FAQ"], multiple: true },
  ] };
  await withProject("Landing", [
    [{ type: "text", text: "A few questions first.\n\n```morvane-questions\n" + JSON.stringify(questions, null, 2) + "\n```\n\nThen I'll start.", chunk: 40, every: 30 }],
    [{ type: "text", text: "Building a calm page with a hero, an FAQ and a map." }],
  ], async ({ page, model }) => {
    await composer(page).fill("Design a landing page");
    await composer(page).press("Enter");
    await ready(page);
    const card = page.getByTestId("questions");
    await card.waitFor();
    const cont = card.getByRole("button", { name: /^Continue/ });
    assert.equal(await cont.isDisabled(), true);
    await card.getByRole("button", { name: "Calm" }).click();
    assert.equal((await cont.innerText()).trim(), "Continue with 1 of 2");
    await card.getByRole("button", { name: "Hero" }).click();
    await card.getByRole("button", { name: "FAQ" }).click();
    await card.getByPlaceholder("Other…").nth(1).fill("a map");
    assert.equal((await cont.innerText()).trim(), "Continue");
    await screenshot(page, "chat-questions.png");
    await cont.click();
    const answer = "Answers to your questions:\n- Which tone fits the page? Calm\n- Which sections should it have? Hero, FAQ, a map";
    await lastAssistant(page).getByText("Building a calm page").waitFor({ timeout: 60000 });
    assert.ok(userTexts(model).includes(answer), JSON.stringify(userTexts(model)));
    // Answered, the card shows the choices as decided and takes no more input.
    await ready(page);
    assert.equal(await card.getByRole("button", { name: /^Continue/ }).count(), 0);
    const decided = card.locator("button.opt.on");
    assert.deepEqual((await decided.allInnerTexts()).map((t) => t.replace(/\s+/g, "")), ["Calm", "Hero", "FAQ"]);
    assert.equal(await decided.locator('[data-icon="check"]').count(), 3);
    assert.equal(await card.getByRole("button", { name: "Calm", pressed: true }).count(), 1);
  });
});

test("a message written while the agent works waits in the queue and goes when the turn ends", async () => {
  // The first turn holds its end until the test has seen the second message wait in the queue: on
  // a busy machine a short stream could start and end between two looks at the page.
  const gates = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-gate-"));
  const gate = path.join(gates, "first-turn-ends");
  try {
    await withProject("Queue", [
      [{ type: "text", text: "Working on the first request, slowly and carefully. ".repeat(3), chunk: 6, every: 80, until: gate }],
      [{ type: "text", text: "Second request done." }],
    ], async ({ page, model }) => {
      await composer(page).fill("First request");
      await composer(page).press("Enter");
      await page.getByTestId("streaming").waitFor({ timeout: 60000 });
      assert.equal(await composer(page).getAttribute("placeholder"), "Claude is working. Write the next message; Enter queues it.");
      await composer(page).fill("Second request");
      await composer(page).press("Enter");
      const queue = page.getByTestId("queue");
      await queue.getByText("Next").waitFor();
      await queue.getByText("Second request").waitFor();
      assert.equal(await composer(page).inputValue(), "");
      assert.ok(!userTexts(model).includes("Second request"));
      fs.writeFileSync(gate, "");
      await lastAssistant(page).getByText("Second request done.").waitFor({ timeout: 60000 });
      assert.equal(await queue.count(), 0);
      const users = await page.getByTestId("user-message").allInnerTexts();
      assert.deepEqual(users.map((u) => u.trim()), ["First request", "Second request"]);
      assert.ok(userTexts(model).includes("Second request"));
    });
  } finally {
    fs.rmSync(gates, { recursive: true, force: true });
  }
});

test("stop ends the turn: the streamed text stays and the chat says it stopped", async () => {
  await withProject("Stop", [
    [{ type: "text", text: "This reply takes a long time to finish. ".repeat(40), chunk: 5, every: 100 }],
  ], async ({ page }) => {
    await composer(page).fill("Write a long reply");
    await composer(page).press("Enter");
    await page.getByTestId("streaming").waitFor({ timeout: 30000 });
    const stop = page.getByTestId("composer").getByRole("button", { name: "Stop" });
    await stop.click();
    await page.getByText("Stopped.").waitFor();
    await ready(page);
    assert.equal(await page.getByTestId("working").count(), 0);
    assert.match(await lastAssistant(page).innerText(), /^This reply/);
    assert.equal(await page.getByTestId("composer").getByRole("button", { name: "Send" }).count(), 1);
  });
});

test("Stop holds the queue: the queued messages stay, shown, and go one per turn when the user sends again", async () => {
  await withProject("Held", [
    [{ type: "text", text: "This reply takes a long time to finish. ".repeat(40), chunk: 5, every: 100 }],
    [{ type: "text", text: "Second request done." }],
    [{ type: "text", text: "Third request done." }],
  ], async ({ page, model }) => {
    await composer(page).fill("Write a long reply");
    await composer(page).press("Enter");
    await page.getByTestId("streaming").waitFor({ timeout: 30000 });
    for (const text of ["Second request", "Third request"]) {
      await composer(page).fill(text);
      await composer(page).press("Enter");
    }
    const queue = page.getByTestId("queue");
    await queue.getByText("Third request").waitFor();
    await page.getByTestId("composer").getByRole("button", { name: "Stop" }).click();
    await page.getByTestId("chat-list").getByText("Stopped.", { exact: true }).waitFor();
    await ready(page);
    // Nothing leaves by itself: a stop that sent the queue would start two more turns within
    // moments of going idle, so three seconds of quiet show it holds.
    await page.waitForTimeout(3000);
    assert.deepEqual(userTexts(model).filter((t) => t === "Second request" || t === "Third request"), []);
    await queue.getByTestId("queue-stopped").getByText("Stopped. These go when you send again.").waitFor();
    assert.deepEqual((await queue.locator(".qt").allInnerTexts()).map((t) => t.trim()), ["Second request", "Third request"]);
    // Send with an empty box sends the queue on, one message per turn, in order.
    const send = page.getByTestId("composer").getByRole("button", { name: "Send" });
    assert.equal(await send.isDisabled(), false);
    await send.click();
    await page.getByText("Third request done.").waitFor({ timeout: 60000 });
    assert.equal(await queue.count(), 0);
    const users = await page.getByTestId("user-message").allInnerTexts();
    assert.deepEqual(users.map((u) => u.trim()), ["Write a long reply", "Second request", "Third request"]);
  });
});
