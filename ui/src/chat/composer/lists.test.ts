import { describe, expect, it } from "vitest";
import { chipName, matching, offeredSkills, referable, toggled } from "./rules";
import { Previews } from "./previews";
import { LinkedRepos } from "./repos.svelte";

describe("what the composer's menus and chips list", () => {
  it.each([
    [{ relativePath: "docs/a.txt", name: "a.txt" }, "docs/a.txt"],
    [{ name: "a.txt", file: { name: "b.txt" } }, "a.txt"],
    [{ file: { name: "b.txt" } }, "b.txt"],
    [{ folder: "/home/ada/brand" }, "/home/ada/brand"],
    [{}, "file"],
  ])("the chip of %j reads %j", (a, want) => {
    expect(chipName(a)).toBe(want);
  });

  it("offers the session's own skills, sorted, without plugin skills or empty names", () => {
    expect(offeredSkills(["pdf", { name: "docx" }, "plugin:tool", {}, { name: "" }, "brand"])).toEqual(["brand", "docx", "pdf"]);
  });

  it("references any other design or design system", () => {
    const projects = [
      { id: "a", kind: "design" }, { id: "b", kind: "system" }, { id: "c", kind: "folder" }, { id: "d", kind: "voice" },
    ];
    expect(referable(projects, "a").map((p) => p.id)).toEqual(["b"]);
    expect(referable(projects, null).map((p) => p.id)).toEqual(["a", "b"]);
  });

  it.each([
    ["", ["harbor/site", "Harbor/App", "ada/notes"]],
    ["  HARBOR ", ["harbor/site", "Harbor/App"]],
    ["zzz", []],
  ])("the search %j finds %j", (search, want) => {
    expect(matching(["harbor/site", "Harbor/App", "ada/notes"], search, (s) => s)).toEqual(want);
  });

  it.each([
    [["a", "b"], "c", ["a", "b", "c"]],
    [["a", "b"], "a", ["b"]],
  ])("toggling in %j: %j", (list, item, want) => {
    expect(toggled(list, item)).toEqual(want);
  });
});

describe("image previews", () => {
  it("makes one address per image, none for other files, and releases them", () => {
    const made: string[] = [];
    const revoked: string[] = [];
    const p = new Previews((f) => (made.push(f.name), `blob:${f.name}`), (u) => revoked.push(u));
    const img = new File(["x"], "a.png", { type: "image/png" });
    const txt = new File(["x"], "a.txt", { type: "text/plain" });
    expect(p.of(img)).toBe("blob:a.png");
    expect(p.of(img)).toBe("blob:a.png");
    expect(p.of(txt)).toBeNull();
    p.release([{ file: img }, { file: txt }, {}]);
    p.release([{ file: img }]);
    expect(made).toEqual(["a.png"]);
    expect(revoked).toEqual(["blob:a.png"]);
  });
});

describe("the repositories of the code menu", () => {
  it("reads once, keeps a failure as its text and reads again after connecting GitHub", async () => {
    let signedIn = false;
    let reads = 0;
    const repos = new LinkedRepos(() => ({
      listRepos: async () => {
        reads++;
        if (!signedIn) throw new Error("GitHub sign-in has expired or was revoked; connect GitHub again");
        return [{ nameWithOwner: "harbor/site" }] as never;
      },
      githubLogin: async () => { signedIn = true; },
    }));
    await repos.load();
    expect(reads).toBe(1);
    expect(repos.repos).toEqual([]);
    expect(repos.needsGithub).toBe(true);
    expect(repos.expired).toBe(true);
    await repos.connect();
    expect(reads).toBe(2);
    expect(repos.error).toBe("");
    expect(repos.repos).toEqual([{ nameWithOwner: "harbor/site" }]);
    await repos.load();
    expect(reads).toBe(2);
    expect(repos.connecting).toBe(false);
  });

  it("without a GitHub reader there is nothing to read", async () => {
    const repos = new LinkedRepos(() => ({}));
    await repos.load();
    await repos.connect();
    expect(repos.repos).toBeNull();
  });
});
