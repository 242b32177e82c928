import { afterEach, describe, expect, it, vi } from "vitest";
import { SHORTCUTS, keyLabel, match, withKey } from "./shortcuts";

const press = (key: string, o: Partial<{ ctrl: boolean; meta: boolean; shift: boolean; alt: boolean; composing: boolean }> = {}) => ({
  key, ctrlKey: !!o.ctrl, metaKey: !!o.meta, shiftKey: !!o.shift, altKey: !!o.alt, isComposing: !!o.composing,
});

describe("matching", () => {
  it.each([
    [press("/", { ctrl: true }), false, "shortcuts"],
    [press("/", { meta: true }), true, "shortcuts"],
    [press("/", { ctrl: true }), true, undefined],
    [press("f", { ctrl: true }), false, "find"],
    [press("/"), false, "find-slash"],
    [press("H", { ctrl: true, shift: true }), false, "all-projects"],
    [press("h", { ctrl: true }), false, undefined],
    [press("f", { ctrl: true, meta: true }), false, undefined],
    [press("f", { ctrl: true, alt: true }), false, undefined],
    [press("f", { ctrl: true, composing: true }), false, undefined],
    [press("Backspace", { ctrl: true }), false, "remove"],
    [press("ArrowLeft"), false, "prev-slide"],
    [press("Enter", { ctrl: true }), false, "present"],
    [press("S", { ctrl: true, shift: true }), false, "share"],
    [press("n", { ctrl: true }), false, undefined],
  ])("%j (mac %s) → %s", (e, mac, want) => {
    expect(match(e, mac)?.id).toBe(want);
  });
});

describe("labels", () => {
  const byId = (id: string) => SHORTCUTS.find((s) => s.id === id)!;
  it.each([
    ["shortcuts", false, "Ctrl+/"],
    ["shortcuts", true, "⌘/"],
    ["all-projects", false, "Ctrl+Shift+H"],
    ["all-projects", true, "⌘⇧H"],
    ["remove", false, "Ctrl+⌫"],
    ["present", true, "⌘↵"],
    ["prev-slide", false, "←"],
    ["new-chat", false, "Ctrl+Shift+N"],
    ["new-chat", true, "⌘⇧N"],
    ["zoom", false, "Ctrl+=  Ctrl+−  Ctrl+0"],
    ["settings", true, "⌘,"],
  ])("%s (mac %s) → %s", (id, mac, want) => {
    expect(keyLabel(byId(id), mac)).toBe(want);
  });
  it("tooltips carry the key; unknown ids stay plain", () => {
    expect(withKey("Search", "find", false)).toBe("Search (Ctrl+F)");
    expect(withKey("Search", "nothing", false)).toBe("Search");
  });
  it("the dialog lists every entry but the hidden one", () => {
    expect(SHORTCUTS.filter((s) => !s.hidden).length).toBe(26);
  });
});

describe("the root's key handler", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("broadcasts, respects typing and open dialogs", async () => {
    const seen: string[] = [];
    const target = new EventTarget();
    vi.stubGlobal("window", Object.assign(target, { location: { search: "", origin: "", href: "http://localhost/" } }));
    vi.stubGlobal("CustomEvent", class extends Event { detail: unknown; constructor(n: string, i: { detail?: unknown; cancelable?: boolean }) { super(n, i); this.detail = i.detail; } });
    const { handleKey } = await import("./keys");
    const { onShortcut } = await import("./shortcuts");
    const off = onShortcut((id) => { seen.push(id); return id === "find"; });
    const input = { closest: (sel: string) => (sel.includes("input") ? {} : null) } as unknown as EventTarget;
    const field = (key: string, o = {}) => ({ ...press(key, o), target: input, preventDefault: vi.fn() });
    const plain = (key: string, o = {}) => ({ ...press(key, o), target: null, preventDefault: vi.fn() });
    const e1 = plain("f", { ctrl: true });
    expect(handleKey(e1, false, () => false)).toBe("find");
    expect(e1.preventDefault).toHaveBeenCalled();
    expect(handleKey(field("/"), false, () => false)).toBeNull();
    expect(handleKey(field("/", { ctrl: true }), false, () => false)).toBe("shortcuts");
    expect(handleKey(plain("e", { ctrl: true }), false, () => true)).toBeNull();
    expect(handleKey(plain("/", { ctrl: true }), false, () => true)).toBe("shortcuts");
    const untaken = plain("e", { ctrl: true });
    handleKey(untaken, false, () => false);
    expect(untaken.preventDefault).not.toHaveBeenCalled();
    expect(seen).toEqual(["find", "shortcuts", "shortcuts", "export"]);
    off();
  });
});
