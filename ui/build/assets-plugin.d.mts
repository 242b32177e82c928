import type { Plugin } from "vite";
export function morvaneAssets(): Plugin;
