// The account menu, the sign-in dialog against the fake agent program's sign-in, the first-run
// screen and the update banner, against the real binary.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startMorvane, makeHome, launchBrowser, openUi, openProject, splashGone, screenshot, startFakes, endpointsFile, builtVersion, until } from "./morvane.mjs";

// The public half of a throwaway signing key: the update check needs a well-formed key to run.
const UPDATE_KEY = "RWR48AWRirPikuK61bDUO0xA83NqHdJHC5yHLsmla/HhlER1eWDYJk7m";

let browser, fakes;
before(async () => {
  browser = await launchBrowser();
  fakes = await startFakes();
});
after(async () => {
  await browser?.close();
  fakes?.stop();
});

const manifest = (version) => [{
  method: "GET", path: "/update/morvane/linux-x86_64.json",
  json: { version, notes: "# Morvane " + version + "\n\n  Faster start and a calmer canvas.  \nMore", url: `${fakes.base}/update/morvane-${version}`, signature: "x" },
}];

describe("signed in", () => {
  let app;
  before(async () => {
    const h = makeHome({ settings: { setupDone: true } });
    const now = Math.floor(Date.now() / 1000);
    fs.writeFileSync(path.join(h.data, "usage.json"), JSON.stringify({
      status: "allowed",
      unifiedWindows: { five_hour: { utilization: 0.34, resetsAt: now + 95 }, seven_day: { utilization: 0.92, resetsAt: now + 3 * 86400 } },
      at: now - 120,
      isUsingOverage: false,
    }));
    app = await startMorvane({
      home: h,
      env: {
        MORVANE_ENDPOINTS: endpointsFile(h, fakes, { update_public_key: UPDATE_KEY }),
        FAKE_CLAUDE_STATUS: JSON.stringify({ loggedIn: true, email: "ada@example.com", authMethod: "claude.ai", subscriptionType: "max", orgName: "Harbor" }),
      },
    });
  });
  after(() => app?.stop());

  test("the account menu shows the plan, usage levels and the reset times", async () => {
    const page = await openUi(browser, app);
    await splashGone(page);
    const button = page.getByRole("button", { name: /ada@example\.com/ });
    await button.waitFor();
    assert.equal(await button.getAttribute("title"), "Plan usage: Current session 34%, This week 92%");
    assert.match(await button.innerText(), /Max/);
    await button.click();
    const menu = page.getByRole("dialog", { name: "Account" });
    await menu.getByText("Max plan · Harbor").waitFor();
    await menu.getByText("Resets in 2 min").waitFor();
    assert.equal(await menu.locator(".fill.high").count(), 1);
    await menu.getByText("Updated 2 min ago").waitFor();
    await screenshot(page, "account-menu.png");
    await menu.getByRole("menuitem", { name: /Settings…/ }).click();
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    await page.context().close();
  });

  test("the update banner offers a version; Later dismisses that version only", async () => {
    await fakes.script(manifest("0.4.0"));
    const page = await openUi(browser, app);
    await splashGone(page);
    const check = () => page.evaluate(() => window.dispatchEvent(new CustomEvent("morvane:check-update")));
    await check();
    const banner = page.locator(".banner");
    await banner.getByText("Morvane 0.4.0 is available").waitFor();
    await banner.getByText(`you have ${builtVersion}`).waitFor();
    await banner.getByText("Faster start and a calmer canvas.").waitFor();
    await banner.getByRole("button", { name: "Later" }).click();
    await banner.waitFor({ state: "detached" });
    await check();
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await page.locator(".banner").count(), 0, "0.4.0 stays dismissed");
    await fakes.reset();
    await fakes.script(manifest("0.4.1"));
    await check();
    await page.locator(".banner").getByText("Morvane 0.4.1 is available").waitFor();
    await page.context().close();
  });
});

// The controls of the page that the update banner's box overlaps, named; none is expected.
const coveredByBanner = (page) => page.evaluate(() => {
  const b = document.querySelector(".banner").getBoundingClientRect();
  const controls = "button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=tab], [role=slider]";
  const covered = [];
  for (const el of document.querySelectorAll(controls)) {
    if (el.closest(".banner") || !el.checkVisibility()) continue;
    const r = el.getBoundingClientRect();
    if (Math.min(r.right, b.right) - Math.max(r.left, b.left) > 0 && Math.min(r.bottom, b.bottom) - Math.max(r.top, b.top) > 0) {
      covered.push(`${el.tagName.toLowerCase()} “${(el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.innerText || "").trim().slice(0, 30)}”`);
    }
  }
  return covered;
});

describe("signed in, a project open", () => {
  let app;
  before(async () => {
    const h = makeHome({ settings: { setupDone: true } });
    await fakes.reset();
    app = await startMorvane({
      home: h,
      window: false,
      env: {
        MORVANE_ENDPOINTS: endpointsFile(h, fakes, { update_public_key: UPDATE_KEY }),
        FAKE_CLAUDE_STATUS: JSON.stringify({ loggedIn: true, email: "ada@example.com", authMethod: "claude.ai", subscriptionType: "max" }),
      },
    });
  });
  after(() => app?.stop());

  test("the update banner leaves the composer's Send and every other control free, wide and narrow", async () => {
    await fakes.script(manifest("0.4.0"));
    const project = await app.call("create_project", { name: "Banner", kind: "design" });
    // The desktop size, the narrowest window, and the narrowest with the side panel closed.
    for (const [width, height, panelOpen] of [[1280, 820, true], [960, 600, true], [960, 600, false]]) {
      const where = `${width}×${height}${panelOpen ? "" : ", panel closed"}`;
      const { page, errors } = await openProject(browser, app, project.id, { width, height });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("morvane:check-update")));
      const banner = page.locator(".banner");
      await banner.getByText("Morvane 0.4.0 is available").waitFor();
      if (!panelOpen) {
        await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Claude" }).click();
        await page.getByTestId("side-panel").waitFor({ state: "detached" });
      }
      await screenshot(page, `update-banner-${width}${panelOpen ? "" : "-closed"}.png`);
      assert.deepEqual(await coveredByBanner(page), [], `controls under the banner at ${where}`);
      // Both stay usable side by side: the banner's own buttons, and Send, which sends.
      const box = await banner.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width && box.y >= 0 && box.y + box.height <= height, `the banner is in the window at ${where}`);
      await banner.getByRole("button", { name: "Install and restart" }).hover({ trial: true });
      if (panelOpen) {
        const composer = page.getByTestId("composer");
        await composer.locator("textarea").fill(`A poster at ${where}`);
        await composer.getByRole("button", { name: "Send" }).click();
        await page.getByTestId("user-message").filter({ hasText: `A poster at ${where}` }).waitFor();
      }
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  });

  test("on Home the list scrolls clear of the update banner", async () => {
    await fakes.script(manifest("0.4.0"));
    for (let i = 0; i < 10; i++) await app.call("create_project", { name: `Row ${i}`, kind: "design" });
    const page = await openUi(browser, app, { width: 960, height: 600 });
    await splashGone(page);
    // Home's recent list holds the eight last changed; projects made in the same second tie, so
    // which rows it shows may vary: enough of them to fill more than the window is what counts.
    const rows = page.getByText(/^Row \d$/);
    await until("the recent list shows the new rows", async () => (await rows.count()) >= 7);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("morvane:check-update")));
    await page.locator(".banner").getByText("Morvane 0.4.0 is available").waitFor();
    const main = page.locator("main.main");
    await main.evaluate((m) => { m.scrollTop = m.scrollHeight; });
    await until("the list scrolled to its end", () => main.evaluate((m) => m.scrollTop > 0 && m.scrollTop + m.clientHeight >= m.scrollHeight - 1));
    await screenshot(page, "update-banner-home.png");
    assert.deepEqual(await coveredByBanner(page), [], "controls under the banner at the list's end");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe("signed out, first start", () => {
  let app;
  before(async () => {
    const h = makeHome({ settings: {} });
    await fakes.reset();
    app = await startMorvane({
      home: h,
      env: {
        MORVANE_ENDPOINTS: endpointsFile(h, fakes),
        MORVANE_NO_SYSTEM_RENDERER: "1",
        FAKE_CLAUDE_STATUS: JSON.stringify({ loggedIn: false }),
      },
    });
  });
  after(() => app?.stop());

  test("the first-run screen installs the rendering engine by itself; its steps stay where they are", async () => {
    // Where the Sign in button stands, read on every frame from its first showing: the engine's
    // install log and its error come below the steps and move nothing above them (a button that
    // moves as the install reports took clicks meant for it elsewhere).
    const page = await openUi(browser, app, {
      prepare: (context) => context.addInitScript(() => {
        window.signInTops = [];
        const look = () => {
          const b = [...document.querySelectorAll(".steps button")].find((x) => x.textContent.trim() === "Sign in");
          if (b) {
            const top = Math.round(b.getBoundingClientRect().top);
            if (window.signInTops.at(-1) !== top) window.signInTops.push(top);
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    });
    await splashGone(page);
    await page.getByRole("heading", { name: "Welcome to Morvane" }).waitFor();
    // Nobody clicked: the download was asked for.
    for (let i = 0; i < 100 && !(await fakes.log()).some((r) => r.path.startsWith("/cft")); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok((await fakes.log()).some((r) => r.path.startsWith("/cft")), "the rendering engine's download started");
    await page.getByRole("button", { name: "Try again" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Start designing" }).isDisabled(), true);
    await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    await page.getByRole("alert").waitFor();
    const tops = await page.evaluate(() => window.signInTops);
    assert.equal(tops.length, 1, `the Sign in button moved: ${tops.join(" → ")}`);
    await page.context().close();
  });

  test("the first-run screen says Checking… for each step until it knows, never not done", async () => {
    // The screen's own tools and integrations answers are held back until it has been looked at
    // (the first tools call is the root's, which decides that the screen shows).
    let release;
    const held = new Promise((r) => { release = r; });
    const hold = async (route) => { await held; await route.continue(); };
    let toolCalls = 0;
    const page = await openUi(browser, app, {
      prepare: async (context) => {
        await context.route("**/__morvane/call/tools_status", (route) => (++toolCalls === 1 ? route.continue() : hold(route)));
        await context.route("**/__morvane/call/integrations_status", hold);
      },
    });
    await splashGone(page);
    await page.getByRole("heading", { name: "Welcome to Morvane" }).waitFor();
    const steps = page.locator(".steps li");
    const row = (name) => steps.filter({ hasText: name });
    for (const name of ["Claude Code", "Rendering engine", "GitHub"]) {
      await row(name).getByText("Checking…").waitFor();
      await row(name).getByRole("img", { name: "Checking" }).waitFor();
    }
    assert.equal(await page.getByRole("button", { name: /^(Install|Try again|Connect GitHub)$/ }).count(), 0, "no step offers its action yet");
    assert.equal(await row("Sign in to Claude").evaluate((li) => li.classList.contains("locked")), false);
    await screenshot(page, "first-run-checking.png");
    release();
    await row("Claude Code").getByText("Checking…").waitFor({ state: "detached" });
    await row("GitHub").getByRole("button", { name: "Connect GitHub" }).waitFor();
    assert.equal(await page.getByText("Checking…").count(), 0);
    await page.context().close();
  });

  test("sign-in: choose → browser → code → error, then done", async () => {
    const page = await openUi(browser, app);
    await splashGone(page);
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Sign in to Claude" });
    await dialog.getByText("Morvane uses your Claude account through the Claude CLI.", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: /Claude subscription/ }).click();
    await dialog.getByText("Finish signing in in your browser, then come back here.").waitFor();
    await dialog.getByRole("button", { name: "Browser didn't open? Open the sign-in page" }).waitFor();
    await dialog.locator("form.code.highlight").waitFor();
    await dialog.getByPlaceholder("Authentication code").fill("wrong-code");
    await dialog.getByRole("button", { name: "Continue" }).click();
    await dialog.getByRole("alert").waitFor();
    // The program's transcript (its prompts, the sign-in address with &amp; in it) stays out:
    // one line in our words with the program's reason.
    assert.equal((await dialog.getByRole("alert").innerText()).trim(), "Sign-in didn't complete: Invalid code.");
    await dialog.getByRole("button", { name: "Try again" }).click();
    // The second sign-in starts slowly, as on a busy machine: the code, typed and sent before
    // the core has started it, waits for it instead of finding no sign-in to go to.
    await page.route("**/__morvane/call/auth_login", async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.continue();
    });
    await dialog.getByRole("button", { name: "Anthropic Console" }).click();
    await dialog.getByPlaceholder("Authentication code").fill("good-code");
    await dialog.getByRole("button", { name: "Continue" }).click();
    await dialog.waitFor({ state: "detached" });
    const log = fs.readFileSync(app.log, "utf8");
    assert.match(log, /\[auth\] \[login\]/);
    assert.match(log, /code \[good-code\]/);
    await page.context().close();
  });
});

describe("signed in with an API key", () => {
  let app;
  before(async () => {
    const h = makeHome({ settings: { setupDone: true } });
    app = await startMorvane({
      home: h,
      env: { FAKE_CLAUDE_STATUS: JSON.stringify({ loggedIn: true, authMethod: "api_key", apiKeySource: "ANTHROPIC_API_KEY" }) },
    });
    await app.call("create_project", { name: "Harbor Poster", kind: "design", codebase: null, model: null, effort: null });
  });
  after(() => app?.stop());

  test("the user is the same letter in the title bar and in the owner column", async () => {
    const page = await openUi(browser, app);
    await splashGone(page);
    const avatar = page.locator("header .menu-button .avatar");
    await avatar.waitFor();
    const owner = page.locator("tr[data-item] .owner .badge").first();
    await owner.waitFor();
    const letter = (await avatar.innerText()).trim();
    assert.match(letter, /^[A-Z]$/);
    assert.equal((await owner.innerText()).trim(), letter);
    await page.context().close();
  });
});
