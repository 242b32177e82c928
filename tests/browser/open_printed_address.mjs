// Opens an address in chromium exactly as given (the program's start line) and prints, as one JSON
// line, how the interface's first `list_projects` call was answered: {"status", "body"}, or
// {"error"} when none came. Used by the start command's test.
import { launch } from "./harness.mjs";

const address = process.argv[2];
const browser = await launch();
let result;
try {
  const page = await browser.newPage();
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/__morvane/call/list_projects",
    { timeout: 30000 });
  await page.goto(address);
  const r = await answered;
  result = { status: r.status(), body: await r.text() };
} catch (e) {
  result = { error: String(e && e.message ? e.message : e) };
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
