// The voice view in the real program: a fixture voice in two languages renders its page from the
// core's overview, the language switch moves the tone dots by the locale's shift, and the examples
// follow the shown language.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, openProject, screenshot, startMorvane } from "./morvane.mjs";

let browser;
let app;
before(async () => {
  browser = await launchBrowser();
  app = await startMorvane({ window: false });
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

function writeVoice(folder) {
  const put = (rel, text) => {
    const p = path.join(folder, "voice", rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
  };
  put("voice.yaml", "name: Ledger\nversion: 1.2.0\npreset: steward\nsource_locale: en\nlocales: [de-CH]\n" +
    "readability:\n  en: {measure: flesch-kincaid-grade, max: 9}\n");
  put("VOICE.md", "---\ntraits:\n  - is: Exact\n    not: Pedantic\n    off: Per clause 4.2(b), the amount is due.\n    say: Pay by 30 June.\n" +
    "  - is: Calm\n    not: Cold\ntone:\n  funny_serious: 4\n  casual_formal: 2\n---\n# Writing as Ledger\n\nLead with the number the reader came for.\n");
  put("locales/en.md", "---\nlocale: en\naddress: you\nregister: informal\nquotes: \"“…”\"\n---\n");
  put("locales/de-CH.md", "---\nlocale: de-CH\naddress: Sie\nregister: formal\ntone_shift: {funny_serious: 2, casual_formal: 1}\n---\n");
  put("examples/en-error.md", "---\nlocale: en\nsurface: Error\npattern: Payment failed\n---\n" +
    "**Without voice:** Oops! Something went wrong.\n**With voice:** The payment didn't go through. Your card wasn't charged.\n");
  put("examples/de-button.md", "---\nlocale: de\nsurface: Button\npattern: Confirm\n---\nZahlung bestätigen\n");
  put("terms.yaml", "- id: invoice\n  en: {preferred: invoice, forbidden: [bill]}\n  de: {preferred: Rechnung}\n- preferred: orphan\n");
  put("rules.yaml", "- id: exclaim\n  brief: No exclamation marks\n- id: blame\n  severity: error\n  message: Never blame the reader\n");
}

const dots = (page, axis) => page.getByTestId(`tone-${axis}`).evaluate((el) =>
  [...el.querySelectorAll(".dot")].map((d) => (d.classList.contains("filled") ? "filled" : d.classList.contains("hollow") ? "hollow" : "")));

test("a fixture voice renders, and its German tone dots are shifted from the core voice", async () => {
  const voice = await app.call("create_project", { name: "Ledger", kind: "voice" });
  writeVoice(voice.path);
  const { page, errors } = await openProject(browser, app, voice.id, { width: 1440, height: 900 });
  const view = page.getByTestId("voice-view");
  await view.getByRole("heading", { name: "Ledger", exact: true }).waitFor({ timeout: 15000 });
  await view.getByText("v1.2.0 · from steward").waitFor();
  await view.getByText("A design system decides how a page looks. This voice decides how it reads: the headline, every button, every error, in English and German (Switzerland).").waitFor();

  // English: the core tone, no hollow dot, the English example and its before/after pair.
  assert.deepEqual(await dots(page, "funny_serious"), ["", "", "", "filled", ""]);
  assert.equal(await view.getByTestId("tone-note").count(), 0);
  await view.getByTestId("voice-pair").getByText("The payment didn't go through. Your card wasn't charged.").waitFor();
  assert.deepEqual(await view.getByTestId("voice-example").locator(".tag").allTextContents(), ["Error · Payment failed"]);
  // The term without an id is not listed; rules come by severity.
  assert.deepEqual(await view.locator(".terms tbody td:first-child").allTextContents(), ["invoice"]);
  assert.deepEqual(await view.locator(".rule .sev").allTextContents(), ["error", "suggestion"]);
  await screenshot(page, "voice-view-en.png");

  // German (Switzerland): +2 on an axis at 4 fills 5 and keeps 4 hollow; its examples include de's.
  await view.getByRole("radiogroup", { name: "Show copy in" }).getByLabel("German (Switzerland)").check();
  await view.getByTestId("tone-note").getByText("Shifted for German (Switzerland); the hollow dot is the core voice.").waitFor();
  assert.deepEqual(await dots(page, "funny_serious"), ["", "", "", "hollow", "filled"]);
  assert.deepEqual(await dots(page, "casual_formal"), ["", "hollow", "filled", "", ""]);
  assert.equal(await page.getByTestId("tone-funny_serious").getAttribute("aria-label"), "Funny to Serious: 5 of 5");
  assert.deepEqual(await view.getByTestId("voice-example").locator(".tag").allTextContents(), ["Button · Confirm"]);
  await view.getByRole("heading", { name: "Examples in German (Switzerland)" }).waitFor();
  await screenshot(page, "voice-view-de-ch.png");

  // A change under voice/ reloads the page.
  fs.writeFileSync(path.join(voice.path, "voice", "voice.yaml"),
    "name: Ledger\nversion: 1.3.0\npreset: steward\nsource_locale: en\nlocales: [de-CH]\n");
  await view.getByText("v1.3.0 · from steward").waitFor({ timeout: 15000 });
  assert.deepEqual(errors, []);
});

test("a voice without an overview shows the start page, and a preset asks the agent in the chosen languages", async () => {
  const voice = await app.call("create_project", { name: "Harbor", kind: "voice" });
  const { page, errors } = await openProject(browser, app, voice.id);
  const start = page.getByTestId("voice-start");
  await start.getByRole("heading", { name: "Write Harbor's voice" }).waitFor({ timeout: 15000 });
  await start.getByRole("button", { name: "+ Add language" }).click();
  await page.getByLabel("Search languages").fill("japan");
  await page.getByLabel("Search languages").press("Enter");
  await start.getByRole("button", { name: "Remove Japanese" }).waitFor();
  await screenshot(page, "voice-start.png");
  await start.getByRole("button", { name: /^Host/ }).click();
  const want = "Start this voice from the host preset, written in English (en), Japanese (ja). Remove the preset's other languages and write every one of these fully. Then interview me to make it ours.";
  for (let i = 0; i < 100; i++) {
    const chat = (await app.call("get_chat", { id: voice.id })) ?? [];
    if (chat.some((r) => JSON.stringify(r).includes(want))) break;
    if (i === 99) assert.fail("the preset's message never reached the chat");
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(errors, []);
});
