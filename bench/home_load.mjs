#!/usr/bin/env node
// Time from page load to Home listing the projects, in web mode against the real binary, for
// 500 projects against the same page with 1 project (the named peer). Each figure is the median
// of several loads: the time until the status bar counts every project (the list arrived and
// rendered), and the time to show all of them under "Your projects".
// Usage (under a display): MORVANE_BINARY=build/morvane node bench/home_load.mjs
import { startMorvane, launchBrowser, makeHome } from "../tests/browser/morvane.mjs";

const RUNS = Number(process.env.RUNS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(browser, count) {
  const app = await startMorvane({ home: makeHome({ settings: { setupDone: true } }) });
  try {
    for (let i = 0; i < count; i++) {
      await app.call("create_project", { name: `Project ${i}`, kind: "design", codebase: null, model: null, effort: null });
    }
    const listed = [];
    const all = [];
    for (let r = 0; r < RUNS; r++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(app.uiUrl());
      const want = `${count} project${count === 1 ? "" : "s"}`;
      await page.waitForFunction((w) => document.querySelector(".statusbar")?.textContent?.includes(w), want, { timeout: 60000, polling: "raf" });
      listed.push(await page.evaluate(() => performance.now()));
      await page.waitForSelector("#splash", { state: "detached" });
      const t0 = await page.evaluate(() => performance.now());
      await page.getByRole("button", { name: "Your projects" }).click();
      await page.waitForFunction((n) => document.querySelectorAll("tr[data-item]").length === n, count, { timeout: 60000, polling: "raf" });
      all.push((await page.evaluate(() => performance.now())) - t0);
      await context.close();
    }
    return { listed: median(listed), all: median(all) };
  } finally {
    await app.stop();
  }
}

const browser = await launchBrowser();
try {
  const one = await measure(browser, 1);
  const many = await measure(browser, 500);
  console.log(`page load → Home lists 1 project:    ${one.listed.toFixed(0)} ms; "Your projects" shows it in ${one.all.toFixed(0)} ms`);
  console.log(`page load → Home lists 500 projects: ${many.listed.toFixed(0)} ms; "Your projects" shows all in ${many.all.toFixed(0)} ms`);
  console.log(`ratio 500/1: ${(many.listed / one.listed).toFixed(2)} to list, ${(many.all / one.all).toFixed(2)} to show all`);
} finally {
  await browser.close();
}
