/// <reference types="svelte" />
/// <reference types="vite/client" />

/** The program's version, from the build (vite.config.ts). */
declare const __MORVANE_VERSION__: string;

declare module "virtual:morvane-licenses" {
  const list: { name: string; version: string; license: string; url: string; kind: "npm" | "debian" }[];
  export default list;
}
