import { describe, expect, it } from "vitest";
import {
  appAddress, applyEvent, applyLogEvent, devInfoFrom, devMode, offersStop, panelHeading, panelLogs, startLabel, startsAtOnce, stateMark,
} from "./devserver";

const info = (state: string, hasDeps = true, extra: Record<string, unknown> = {}) =>
  devInfoFrom({ detected: "npm run dev", hasDeps, status: { state, url: null, command: "npm run dev", logs: [], ...extra } });

describe("dev-server mode", () => {
  it.each([
    ["folder", { detected: "npm run dev" }, true],
    ["folder", { detected: null }, false],
    ["design", { detected: "npm run dev" }, false],
  ])("a %s project with %j is in dev-server mode: %s", (kind, answer, on) => expect(devMode(kind, devInfoFrom(answer))).toBe(on));

  it.each([
    ["stopped", true, true],
    ["stopped", false, false],
    ["failed", true, false],
    ["running", true, false],
  ])("%s with dependencies %s starts at once: %s", (state, deps, starts) => expect(startsAtOnce(info(state, deps))).toBe(starts));

  it.each([
    ["installing", "installing", "Installing dependencies…", true, null],
    ["starting", "starting", "Starting the dev server…", true, null],
    ["failed", "failed", "The dev server stopped with an error", false, "Start dev server"],
    ["stopped", "stopped", "The dev server isn't running", false, "Start dev server"],
  ])("%s: mark %s, heading %s, stop %s, start %s", (state, mark, heading, stop, start) => {
    const i = info(state);
    expect([stateMark(i.status), panelHeading(state), offersStop(i.status), startLabel(i)]).toEqual([mark, heading, stop, start]);
  });

  it("shows the address while running, without its scheme", () => {
    const i = info("running", true, { url: "http://127.0.0.1:5173/" });
    expect(appAddress(i.status)).toBe("http://127.0.0.1:5173/");
    expect(stateMark(i.status)).toBe("127.0.0.1:5173/");
    expect(appAddress(info("starting", true, { url: "http://127.0.0.1:5173/" }).status)).toBeNull();
  });

  it("offers to install first when the dependencies are missing", () => {
    expect(startLabel(info("stopped", false))).toBe("Install dependencies & start");
  });

  it("keeps the last 40 of 100 log lines for the panel", () => {
    const logs = Array.from({ length: 100 }, (_, i) => `line ${i + 1}`);
    expect(panelLogs(logs)).toEqual(logs.slice(60));
  });

  it("takes an event for this project only", () => {
    const before = info("stopped", false);
    expect(applyEvent(before, "p1", { projectId: "p2", status: { state: "running" } })).toBe(before);
    const after = applyEvent(before, "p1", { projectId: "p1", status: { state: "running", url: "http://127.0.0.1:3000", logs: ["ready"] } });
    expect(after.status).toEqual({ state: "running", url: "http://127.0.0.1:3000", command: null, logs: ["ready"] });
    expect(after.hasDeps).toBe(true);
  });

  it.each([
    ["a line joins the log", ["a"], ["b"], ["a", "b"]],
    ["the newest 300 lines stay", Array.from({ length: 299 }, (_, i) => `l${i}`), ["x", "y"], [...Array.from({ length: 298 }, (_, i) => `l${i + 1}`), "x", "y"]],
    ["the newest 256 KiB stay", ["old", "a".repeat(200 * 1024)], ["b".repeat(60 * 1024)], ["b".repeat(60 * 1024)]],
  ])("a log event for this project: %s", (_name, logs, lines, after) => {
    const before = info("running", true, { logs });
    expect(applyLogEvent(before, "p1", { projectId: "p1", lines }).status.logs).toEqual(after);
    expect(applyLogEvent(before, "p1", { projectId: "p2", lines })).toBe(before);
  });
});
