import { defineConfig, type Plugin } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { morvaneAssets } from "./build/assets-plugin.mjs";

// The program's version comes from the build (CMake passes its project version as
// MORVANE_VERSION); a build without it fails rather than show a made-up number. Tests and the
// development server, which CMake does not start, show "dev".
function programVersion(command: "build" | "serve"): string {
  const v = process.env.MORVANE_VERSION?.trim();
  if (v) return v;
  if (command === "build") {
    throw new Error("MORVANE_VERSION is not set: the interface is built by CMake, which passes the program's version");
  }
  return "dev";
}

// index.html names the version as %MORVANE_VERSION% (the splash shows it before any script runs).
function versionInHtml(version: string): Plugin {
  return {
    name: "morvane-version-html",
    transformIndexHtml: { order: "pre", handler: (html) => html.replaceAll("%MORVANE_VERSION%", version) },
  };
}

// The build goes where CMake asks (MORVANE_UI_OUT), by default ui/dist. Relative asset addresses
// keep the bundle working both at the desktop window's root and under the web bridge's /__morvane/ui/.
export default defineConfig(({ command }) => {
  const version = programVersion(command);
  return {
    plugins: [svelte(), morvaneAssets(), versionInHtml(version)],
    define: { __MORVANE_VERSION__: JSON.stringify(version) },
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
  };
});
