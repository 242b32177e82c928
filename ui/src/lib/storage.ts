// The interface's remembered choices in the browser's local storage. These seven keys are the
// only ones it uses; a read or write that throws is ignored.
export const KEYS = {
  theme: "morvane.theme",
  artifactTool: "morvane.artifactTool",
  designSystem: "morvane.designSystem",
  voice: "morvane.voice",
  language: "morvane.language",
  view: "morvane.view",
  tipsOpen: "morvane.tipsOpen",
} as const;

export type StorageKey = (typeof KEYS)[keyof typeof KEYS];

export function readKey(key: StorageKey): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: StorageKey, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // storage full or disabled: the choice is not remembered
  }
}
