// The chat box keeps what the user gave it, against the real binary and the real agent: the draft,
// its attachments and the queued messages outlive the chat panel (another side-panel tab, a canvas
// tool that switches the panel, Home and back), and a queued message goes to the agent while the
// panel is not shown.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, openProject, screenshot, withAgentApp } from "./morvane.mjs";

let browser;
let gates;
before(async () => {
  browser = await launchBrowser();
  gates = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-gates-"));
});
after(async () => {
  await browser?.close();
  fs.rmSync(gates, { recursive: true, force: true });
});

const composer = (page) => page.getByTestId("composer");
const box = (page) => composer(page).locator("textarea");
const panels = (page) => page.getByRole("toolbar", { name: "Panels" });

// What the box shows: the draft, the attachments' names and the queued messages' texts.
async function shown(page) {
  return {
    draft: await box(page).inputValue(),
    files: await composer(page).getByTestId("attachment").allInnerTexts(),
    queued: await composer(page).getByTestId("queue").locator(".qt").allInnerTexts(),
  };
}

test("the draft, its files and the queue outlive the chat panel, and the queue goes out meanwhile", async () => {
  const gate = path.join(gates, "first-turn-ends");
  const script = [
    [{ type: "text", text: "Working on the hero.", until: gate }],
    [{ type: "text", text: "Done with the footer." }],
  ];
  await withAgentApp(script, async ({ app, model }) => {
    const project = await app.call("create_project", { name: "Keeps drafts", kind: "design" });
    fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Hero</title><h1>Hero</h1>");
    const { page, errors } = await openProject(browser, app, project.id);
    await box(page).fill("Make the hero bolder");
    await box(page).press("Enter");
    await page.getByTestId("status-bar").getByText("Claude is working").waitFor({ timeout: 60000 });

    // While the agent works: one message queued, then a draft with a folder attached.
    await box(page).fill("Now tidy the footer");
    await box(page).press("Enter");
    await composer(page).getByTestId("queue").getByText("Now tidy the footer").waitFor();
    const folder = path.join(app.home, "brand-kit");
    fs.mkdirSync(folder);
    page.once("dialog", (d) => void d.accept(folder));
    await composer(page).getByRole("button", { name: "Add files, code, context" }).click();
    await composer(page).getByRole("menuitem", { name: "Attach folder" }).click();
    await box(page).fill("And use the brand colours");
    const typed = { draft: "And use the brand colours", files: ["brand-kit"], queued: ["Now tidy the footer"] };
    assert.deepEqual(await shown(page), typed);

    // Each way away from the chat and back keeps all of it.
    const ways = {
      "the Comments tab": async () => { await panels(page).getByRole("button", { name: /^Comments/ }).click(); },
      "the History tab": async () => { await panels(page).getByRole("button", { name: "History" }).click(); },
      "the Comment tool": async () => {
        await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Comment" }).click();
        await page.getByTestId("side-panel").getByText("Comments", { exact: true }).waitFor();
        await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Select" }).click();
      },
      "All projects": async () => {
        await page.getByRole("button", { name: "All projects" }).click();
        await page.locator(`[data-item="${project.id}"]`).first().click();
        await page.locator(`[data-view="project:${project.id}"]`).waitFor();
      },
    };
    for (const [way, go] of Object.entries(ways)) {
      await go();
      if (!(await page.getByTestId("chat-panel").isVisible())) await panels(page).getByRole("button", { name: "Claude" }).click();
      await page.getByTestId("chat-panel").waitFor();
      assert.deepEqual(await shown(page), typed, `after ${way}`);
    }
    await screenshot(page, "composer-kept-light.png");

    // The turn ends while another tab shows: the queued message still goes to the agent.
    await panels(page).getByRole("button", { name: /^Comments/ }).click();
    await page.getByTestId("chat-panel").waitFor({ state: "detached" });
    fs.writeFileSync(gate, "");
    const asked = () => model.requests().some((r) => r.url.startsWith("/v1/messages") && r.body.includes("Now tidy the footer"));
    await waitUntil(asked, "the queued message reaches the agent");
    await panels(page).getByRole("button", { name: "Claude" }).click();
    await page.getByTestId("user-message").getByText("Now tidy the footer").waitFor();
    await page.getByText("Done with the footer.").waitFor({ timeout: 60000 });
    assert.deepEqual(await shown(page), { ...typed, queued: [] });
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

// Waits for a condition outside the page (the fake model's log), checking as its file grows.
async function waitUntil(check, what, ms = 60000) {
  const end = performance.now() + ms;
  while (!check()) {
    if (performance.now() > end) throw new Error(`timed out waiting until ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
