import { fileURLToPath } from "node:url";
import { searchForWorkspaceRoot } from "vite";
import { defineConfig } from "vitest/config";

const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  esbuild: {
    jsx: "automatic",
    jsxImportSource: "preact",
  },
  // Under test only: the about box's tests read the shell's list of allowed web hosts.
  server: process.env.VITEST
    ? { fs: { allow: [searchForWorkspaceRoot(here), fileURLToPath(new URL("../src/app/", import.meta.url))] } }
    : undefined,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    // The shell serves a fixed set of files: one script, one stylesheet and the images.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Small machines run the view tests slowly; none of them measures time.
    testTimeout: 30000,
    // The stylesheet test reads the real files as text; the components' own imports stay empty.
    css: { include: [/\.css\?raw$/] },
  },
});
