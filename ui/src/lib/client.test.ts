import { describe, expect, it, vi } from "vitest";
import { createClient } from "./client";
import { createDemo } from "./demo";
import { COMMAND_NAMES } from "./commands";
import { demoProjects } from "./fixtures";

class FakeEventSource {
  static opened: FakeEventSource[] = [];
  onmessage: ((m: MessageEvent) => void) | null = null;
  constructor(public url: string) {
    FakeEventSource.opened.push(this);
  }
  emit(data: unknown) {
    this.onmessage?.({ data: JSON.stringify(data) } as MessageEvent);
  }
}

describe("mode choice", () => {
  it.each([
    [{ host: {} as never, search: "?token=abc" }, "desktop"],
    [{ search: "?token=abc" }, "web"],
    [{ search: "?token=" }, "demo"],
    [{ search: "" }, "demo"],
    [{ search: "?open=x" }, "demo"],
  ])("%j is %s", (env, want) => {
    expect(createClient(env).mode).toBe(want);
  });

  // The tab's kept token: [address query, kept before, mode, token, kept after].
  it.each([
    ["?token=abc", "", "web", "abc", "abc"],
    ["", "abc", "web", "abc", "abc"],
    ["?open=p1", "abc", "web", "abc", "abc"],
    ["?token=new", "old", "web", "new", "new"],
    ["", "", "demo", "", ""],
    ["?token=", "", "demo", "", ""],
  ])("address %j with %j kept is %s", (search, before, mode, token, after) => {
    let stored = before;
    const kept = { read: () => stored, write: (t: string) => void (stored = t) };
    const client = createClient({ search, kept });
    expect([client.mode, client.token, stored]).toEqual([mode, token, after]);
  });

  it("a desktop window never reads a kept token", () => {
    const kept = { read: () => "abc", write: () => {} };
    expect(createClient({ host: {} as never, search: "", kept }).mode).toBe("desktop");
  });

  it("decodes the token from the address", () => {
    expect(createClient({ search: "?token=a%2Bb%20c" }).token).toBe("a+b c");
  });
});

describe("desktop mode", () => {
  it("invokes call with cmd and args and passes rejections on as they are", async () => {
    const invoke = vi.fn(async (_c: string, a?: Record<string, unknown>) => {
      if (a?.cmd === "nope") throw "unknown command nope";
      return { got: a };
    });
    const listen = vi.fn(async (_n: string, h: (e: { event: string; payload: unknown }) => void) => {
      h({ event: "usage", payload: { status: "allowed" } });
      return () => {};
    });
    const client = createClient({ host: { invoke, listen } as never });
    expect(await client.invokeCore("settings")).toEqual({ got: { cmd: "settings", args: {} } });
    expect(invoke).toHaveBeenCalledWith("call", { cmd: "settings", args: {} });
    await expect(client.invokeCore("nope")).rejects.toBe("unknown command nope");
    const seen: unknown[] = [];
    await client.subscribe("usage", (p) => seen.push(p));
    expect(seen).toEqual([{ status: "allowed" }]);
  });
});

describe("web mode", () => {
  it("posts with the token header and throws the body of a refusal", async () => {
    const calls: [string, RequestInit][] = [];
    const fetch = vi.fn(async (url: string, init: RequestInit) => {
      calls.push([url, init]);
      if (url.endsWith("/bad")) return new Response("unknown command bad", { status: 400 });
      return new Response('{"ok":1}', { status: 200 });
    });
    const client = createClient({ search: "?token=t0k", origin: "http://127.0.0.1:9", fetch: fetch as never });
    expect(await client.invokeCore("settings", { a: null })).toEqual({ ok: 1 });
    const [url, init] = calls[0];
    expect(url).toBe("http://127.0.0.1:9/__morvane/call/settings");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "content-type": "application/json", "x-morvane-token": "t0k" });
    expect(init.body).toBe('{"a":null}');
    await expect(client.invokeCore("bad")).rejects.toThrow("unknown command bad");
  });

  it("shares one stream; two handlers both run and removing one leaves the other", async () => {
    FakeEventSource.opened = [];
    const client = createClient({ search: "?token=a b", origin: "", EventSource: FakeEventSource as never });
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = await client.subscribe("thumbnail", (p) => a.push(p));
    await client.subscribe("thumbnail", (p) => b.push(p));
    expect(FakeEventSource.opened.length).toBe(1);
    expect(FakeEventSource.opened[0].url).toBe("/__morvane/events?token=a%20b");
    const es = FakeEventSource.opened[0];
    es.emit({ name: "thumbnail", payload: { projectId: "p", version: 2 } });
    es.emit({ name: "usage", payload: {} });
    offA();
    es.emit({ name: "thumbnail", payload: { projectId: "p", version: 3 } });
    expect(a).toEqual([{ projectId: "p", version: 2 }]);
    expect(b).toEqual([{ projectId: "p", version: 2 }, { projectId: "p", version: 3 }]);
  });
});

describe("demo mode", () => {
  it("keeps its own settings; null removes a key", async () => {
    const demo = createDemo();
    expect(await demo("settings", {})).toEqual({ setupDone: true });
    expect(await demo("set_setting", { key: "theme", value: "light" })).toEqual({ setupDone: true, theme: "light" });
    expect(await demo("set_setting", { key: "theme", value: null })).toEqual({ setupDone: true });
  });

  it("needs a GitHub sign-in before listing repositories", async () => {
    const demo = createDemo();
    await expect(demo("github_repos", {})).rejects.toThrow("GitHub sign-in has expired or was revoked; connect GitHub again");
    expect(await demo("github_login", {})).toBe("demo");
    const repos = (await demo("github_repos", {})) as Record<string, unknown>[];
    expect(Object.keys(repos[0])).toEqual(["nameWithOwner", "description", "isPrivate", "updatedAt"]);
  });

  it("answers the canned shapes and null for the rest", async () => {
    const demo = createDemo();
    const projects = (await demo("list_projects", {})) as typeof demoProjects;
    expect(projects.map((p) => p.kind)).toEqual(["design", "design", "system", "voice", "voice"]);
    expect(projects.filter((p) => p.builtin).length).toBe(1);
    expect(await demo("preview_base", { id: "x" })).toBe("./demo/");
    expect(await demo("is_busy", { id: "x" })).toBe(false);
    const made = (await demo("create_project", { name: "Poster" })) as { id: string; name: string };
    expect(made.name).toBe("Poster");
    expect(made.id).toMatch(/^demo-\d+$/);
    expect(await demo("export_now", {})).toBeNull();
  });

  it("the client knows every core command once", () => {
    expect(COMMAND_NAMES.length).toBe(new Set(COMMAND_NAMES).size);
    expect(COMMAND_NAMES.length).toBe(83);
  });
});
