// Builds the local stand-in account server into one file the installed Node runs.
import { join } from "node:path";
import { defineConfig } from "vite";

export default defineConfig({
  logLevel: "warn",
  build: {
    ssr: join(import.meta.dirname, "test", "harness", "stand-in-main.ts"),
    outDir: process.env.VESK_STAND_IN_OUT ?? join(import.meta.dirname, "..", "build", "stand-in"),
    emptyOutDir: false,
    target: "node20",
    rollupOptions: { output: { entryFileNames: "stand-in.mjs" } },
  },
  ssr: { noExternal: true, target: "node" },
});
