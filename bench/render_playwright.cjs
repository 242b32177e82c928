// The peer of the rendering benchmark: the same warm full-page screenshot taken through
// playwright-core on the same headless shell. Prints one duration in milliseconds per line.
// Usage: node render_playwright.cjs <playwright-core folder> <executable> <url> <count>
"use strict";
const [moduleDir, executable, url, countText] = process.argv.slice(2);
const { chromium } = require(moduleDir);

(async () => {
  const browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
  await page.goto(url, { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);
  for (let i = 0; i < 3; i++) await page.screenshot({ fullPage: true, type: "png" });  // warm-up
  const count = Number(countText);
  const lines = [];
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    const png = await page.screenshot({ fullPage: true, type: "png" });
    lines.push(String(performance.now() - t));
    if (png.length < 1000) throw new Error("empty capture");
  }
  process.stdout.write(lines.join("\n") + "\n");
  await browser.close();
})().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + "\n");
  process.exit(1);
});
