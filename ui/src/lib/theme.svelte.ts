// The light/dark mode of the interface itself. Applying a choice sets the root element's
// `data-mode` (every token follows it) and remembers the choice for the boot script.
import { KEYS, readKey, writeKey } from "./storage";
import type { Settings } from "./types";

export type ThemeChoice = "system" | "light" | "dark";

function systemDark(): boolean {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return true;
  }
}

export function effectiveMode(choice: ThemeChoice, prefersDark: boolean): "light" | "dark" {
  if (choice === "light" || choice === "dark") return choice;
  return prefersDark ? "dark" : "light";
}

/** The choice the settings hold: `theme`, else the older `skinMode` when light or dark, else system. */
export function themeFromSettings(settings: Settings | null | undefined): ThemeChoice {
  const s = settings ?? {};
  const t = s.theme;
  if (t === "system" || t === "light" || t === "dark") return t;
  if (t !== undefined && t !== null) return "system";
  const skin = s.skinMode;
  return skin === "light" || skin === "dark" ? skin : "system";
}

class ThemeStore {
  choice = $state<ThemeChoice>("system");
  mode = $state<"light" | "dark">("dark");
  #watching = false;

  apply(choice: ThemeChoice) {
    this.choice = choice;
    this.mode = effectiveMode(choice, systemDark());
    if (typeof document !== "undefined") document.documentElement.setAttribute("data-mode", this.mode);
    writeKey(KEYS.theme, choice);
    this.#watch();
  }

  #watch() {
    if (this.#watching || typeof window === "undefined") return;
    this.#watching = true;
    try {
      window
        .matchMedia("(prefers-color-scheme: dark)")
        .addEventListener("change", () => this.apply(this.choice));
    } catch {
      // no media queries: the system's preference is not followed
    }
  }
}

export const theme = new ThemeStore();

/** Whether the agent offered its Artifact tool, kept across starts. */
class ArtifactFlag {
  value = $state(readKey(KEYS.artifactTool) === "true");
  fromTools(tools: unknown) {
    if (!Array.isArray(tools)) return;
    this.value = tools.includes("Artifact");
    writeKey(KEYS.artifactTool, this.value ? "true" : "false");
  }
}

export const artifactTool = new ArtifactFlag();
