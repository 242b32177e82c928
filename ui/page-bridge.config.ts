import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The page bridge (resources/page-bridge/, one module per concern) bundled into one plain script
// that runs where it is injected: no module syntax, no imports, nothing it defines left global.
// CMake runs this with MORVANE_BRIDGE_OUT, the folder the bundle goes to (page-bridge.js there).
const here = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  publicDir: false,
  logLevel: "warn",
  // The script is served without a charset, so the bundle stays ASCII (non-ASCII texts as escapes).
  esbuild: { charset: "ascii" },
  build: {
    outDir: process.env.MORVANE_BRIDGE_OUT || "dist-bridge",
    emptyOutDir: true,
    target: "es2019",
    minify: false,
    lib: {
      entry: path.join(here, "../resources/page-bridge/main.js"),
      formats: ["iife"],
      name: "morvaneBridge",
      fileName: () => "page-bridge.js",
    },
  },
});
