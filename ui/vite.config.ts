import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { morvaneAssets } from "./build/assets-plugin.mjs";

// The build goes where CMake asks (MORVANE_UI_OUT), by default ui/dist. Relative asset addresses
// keep the bundle working both at the desktop window's root and under the web bridge's /__morvane/ui/.
export default defineConfig({
  plugins: [svelte(), morvaneAssets()],
  base: "./",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.MORVANE_UI_OUT || "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["src/**/*.test.ts"],
  },
});
