/// <reference types="svelte" />
/// <reference types="vite/client" />

declare module "virtual:morvane-licenses" {
  const list: { name: string; version: string; license: string; url: string; kind: "npm" | "debian" }[];
  export default list;
}
