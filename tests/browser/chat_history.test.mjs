// A project opened with a chat history: the log replays with tools done and sign-in errors
// resolved, a review is applied through the core, and the frame's panel resizes and toggles.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openProject, withAgentApp } from "./morvane.mjs";

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui/src/chat/fixtures");
const logged = (name) => fs.readFileSync(path.join(fixtures, `${name}.jsonl`), "utf8").split("\n").filter(Boolean)
  .map((l) => JSON.parse(l))
  .filter((r) => r.type === "assistant" || r.type === "result" || String(r.type).startsWith("morvane_"));

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test("a replayed history shows tools done, sign-in errors resolved, and applies a review", async () => {
  await withAgentApp([[{ type: "text", text: "Applying the art director's notes." }]], async ({ app, model }) => {
    const project = await app.call("create_project", { name: "History", kind: "design" });
    const review = "[Automatic check] Apply these notes: give the hero more room and use one accent colour.";
    app.writeChat(project.id, [
      ...logged("tools"),
      ...logged("error"),
      { type: "morvane_check", status: "checking", pages: ["index.html"], review: true },
      { type: "morvane_check", status: "clean", score: 8 },
      { type: "morvane_review", score: 7, idea: "Calmer and roomier", notes: ["More room around the **hero**", "One accent colour"], message: review },
    ]);
    const { page, errors } = await openProject(browser, app, project.id);

    const group = page.getByTestId("step-group").first();
    await group.waitFor();
    assert.equal(await group.getAttribute("data-running"), "false");
    await page.getByText("This message didn't go through because Claude wasn't signed in.").waitFor();
    assert.equal(await page.getByText("Your Claude sign-in has expired or is missing.").count(), 0);
    assert.equal(await page.getByTestId("check").count(), 1);
    assert.match(await page.getByTestId("check").innerText(), /Check passed · art director 8\/10/);

    const card = page.getByTestId("review");
    assert.match(await card.innerText(), /7\/10\s*Art director\s*2 suggestions/);
    await card.getByRole("button", { name: "Apply suggestions" }).click();
    await card.getByText("Applied").waitFor({ timeout: 60000 });
    await page.getByText("Applying the art director's notes.").waitFor({ timeout: 60000 });
    const sent = model.requests().map((r) => r.body).join("\n");
    assert.ok(sent.includes("give the hero more room"), "the review's message reached the agent");

    // The side panel: dragging the separator 500 px left stops at 640 px, right at 280 px.
    const sep = page.getByTestId("separator");
    const box = await sep.boundingBox();
    const width = async () => Math.round((await page.getByTestId("side-panel").boundingBox()).width);
    assert.equal(await width(), 344);
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x - 500, box.y + 100, { steps: 5 });
    await page.mouse.up();
    assert.equal(await width(), 640);
    const box2 = await sep.boundingBox();
    await page.mouse.move(box2.x + 2, box2.y + 100);
    await page.mouse.down();
    await page.mouse.move(box2.x + 600, box2.y + 100, { steps: 5 });
    await page.mouse.up();
    assert.equal(await width(), 280);
    // The Claude button hides the chat it shows, and shows it again.
    const panels = page.getByRole("toolbar", { name: "Panels" });
    await panels.getByTitle("Claude").click();
    assert.equal(await page.getByTestId("side-panel").count(), 0);
    await panels.getByTitle("Claude").click();
    await page.getByTestId("chat-panel").waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});

test("a sign-in error from the agent asks to sign in", async () => {
  const refusals = Array.from({ length: 4 }, () => ({ status: 401, error: { type: "authentication_error", message: "invalid x-api-key" } }));
  await withAgentApp(refusals, async ({ app }) => {
    const project = await app.call("create_project", { name: "Signin", kind: "design" });
    const { page } = await openProject(browser, app, project.id);
    const box = page.getByTestId("composer").locator("textarea");
    await box.fill("Hello");
    await box.press("Enter");
    const notice = page.getByTestId("auth");
    await notice.getByText("Your Claude sign-in has expired or is missing.").waitFor({ timeout: 60000 });
    await notice.getByRole("button", { name: "Sign in" }).waitFor();
    await page.close();
  }, { env: { CLAUDE_CODE_MAX_RETRIES: "0" } });
});

test("a long pasted message is folded to its first lines with Show more, a short one is whole", async () => {
  await withAgentApp([], async ({ app }) => {
    const project = await app.call("create_project", { name: "Brief", kind: "design" });
    const brief = Array.from({ length: 30 }, (_, i) => `Line ${i + 1} of the pasted brief: the harbour festival needs a poster.`).join("\n");
    app.writeChat(project.id, [{ type: "morvane_user", text: brief }, { type: "morvane_user", text: "Make the headline warmer" }]);
    const { page, errors } = await openProject(browser, app, project.id);
    const long = page.getByTestId("user-message").filter({ hasText: "Line 1 of the pasted brief" });
    const short = page.getByTestId("user-message").filter({ hasText: "Make the headline warmer" });
    await long.waitFor();
    await short.waitFor();
    const height = () => long.locator(".text").evaluate((el) => el.getBoundingClientRect().height);
    const line = await long.locator(".text").evaluate((el) => parseFloat(getComputedStyle(el).lineHeight));
    const folded = await height();
    assert.ok(folded <= line * 6 + 1, `the folded message is ${folded} px high, at most six lines of ${line} px`);
    assert.equal(await short.getByRole("button").count(), 0, "a short message has no Show more");
    await long.getByRole("button", { name: "Show more" }).click();
    await long.getByRole("button", { name: "Show less" }).waitFor();
    assert.ok(await height() > line * 29, "the whole message shows once opened");
    await long.getByText("Line 30 of the pasted brief", { exact: false }).waitFor();
    await long.getByRole("button", { name: "Show less" }).click();
    await long.getByRole("button", { name: "Show more" }).waitFor();
    assert.ok(await height() <= line * 6 + 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
