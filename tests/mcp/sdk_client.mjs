// Talks to `morvane --mcp` through the real MCP client over the stdio transport and prints one
// JSON object with what each step returned.
//
//   node sdk_client.mjs <morvane binary> <project folder> <steps JSON>
//
// The steps may also be given as "@<file>", the file holding their JSON (for steps too long for
// a command line).
// Steps: [{"call": "<tool>", "arguments": {...}}, ...]; initialize and the tool list always run.
// A step {"request": "<text>", "repeat": n} sends a request whose method is the text n times
// over; its result is {"error": <the client's error message>} or {"result": ...}.
// A step {"parallel": [step, ...]} sends its calls at once; its result is {"parallel": [results]}
// and its "elapsedMs" entry the list of each call's own time.
// The report holds each step's result and how long it took ("elapsedMs").
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ResultSchema } from "@modelcontextprotocol/sdk/types.js";
import { readFileSync } from "node:fs";

const [binary, dir, stepsJson] = process.argv.slice(2);
const steps = JSON.parse(stepsJson?.startsWith("@") ? readFileSync(stepsJson.slice(1), "utf8") : stepsJson ?? "[]");

const transport = new StdioClientTransport({
  command: binary,
  args: ["--mcp", "--dir", dir],
  env: { ...process.env },
  stderr: "pipe",
});
let serverStderr = "";
transport.stderr?.on("data", (d) => (serverStderr += d.toString()));

const client = new Client({ name: "morvane-tests", version: "1.0.0" });
const out = { steps: [] };
try {
  await client.connect(transport);
  out.serverVersion = client.getServerVersion();
  out.capabilities = client.getServerCapabilities();
  const list = await client.listTools();
  out.tools = list.tools;
  out.elapsedMs = [];
  const callOnce = (step) =>
    client.callTool({ name: step.call, arguments: step.arguments ?? {} }, undefined, { timeout: 120000 });
  for (const step of steps) {
    const started = performance.now();
    if (step.parallel) {
      const times = [];
      const results = await Promise.all(step.parallel.map(async (s, i) => {
        const r = await callOnce(s);
        times[i] = Math.round(performance.now() - started);
        return r;
      }));
      out.elapsedMs.push(times);
      out.steps.push({ parallel: results });
      continue;
    }
    if (step.request !== undefined) {
      const method = step.request.repeat(step.repeat ?? 1);
      const answer = await client.request({ method }, ResultSchema).then((r) => ({ result: r }), (e) => ({ error: String(e?.message ?? e) }));
      out.elapsedMs.push(Math.round(performance.now() - started));
      out.steps.push(answer);
      continue;
    }
    const result = await callOnce(step);
    out.elapsedMs.push(Math.round(performance.now() - started));
    out.steps.push(result);
  }
  out.ping = await client.ping();
} catch (e) {
  out.error = String(e?.stack ?? e);
} finally {
  await client.close();
  out.serverStderr = serverStderr;
}
// A report of megabytes goes out through the pipe in pieces: the process ends once it all has.
process.stdout.write(JSON.stringify(out) + "\n", () => process.exit(out.error ? 1 : 0));
