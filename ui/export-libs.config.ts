import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The SVG converter that export runs inside the headless page (export-libs/, its own npm folder)
// bundled into one plain script with no imports, built into the program so that nothing is
// fetched at run time. CMake runs this with MORVANE_EXPORT_LIBS_OUT, the folder the bundle goes to.
const here = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  publicDir: false,
  logLevel: "warn",
  esbuild: { charset: "ascii" },
  build: {
    outDir: process.env.MORVANE_EXPORT_LIBS_OUT || "dist-export-libs",
    emptyOutDir: true,
    target: "es2019",
    minify: true,
    lib: {
      entry: path.join(here, "../export-libs/dom-to-svg-entry.js"),
      formats: ["iife"],
      name: "morvaneDomToSvgBundle",
      fileName: () => "dom-to-svg.js",
    },
  },
});
