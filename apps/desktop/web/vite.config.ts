/// <reference types="vitest" />
// The interface is built into static files that the program embeds; nothing
// is fetched at run time, so every dependency is bundled and the licence
// texts of the bundled packages are gathered here for the About view.
import { readFileSync, existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const root = dirname(fileURLToPath(import.meta.url));

interface Licence {
  name: string;
  version: string;
  license: string;
  text: string;
}

// The runtime packages and everything they depend on, as the lockfile
// records them (entries not marked as development-only); type packages
// ship no code and are left out.
function readLicences(): Licence[] {
  const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));
  const folders = Object.entries(lock.packages as Record<string, { dev?: boolean }>)
    .filter(([path, entry]) => path.startsWith("node_modules/") && !entry.dev && !path.includes("@types/"))
    .map(([path]) => path);
  return folders
    .map((path) => {
      const folder = join(root, path);
      const pkg = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
      const file = existsSync(folder)
        ? readdirSync(folder).find((entry) => /^licen[cs]e(\.md|\.txt)?$/i.test(entry))
        : undefined;
      return {
        name: String(pkg.name ?? path.slice("node_modules/".length)),
        version: String(pkg.version ?? ""),
        license: String(pkg.license ?? ""),
        text: file ? readFileSync(join(folder, file), "utf8") : "",
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name));
}

// `virtual:licences` answers the list of bundled runtime packages.
function licences(): Plugin {
  const id = "virtual:licences";
  return {
    name: "kovra-licences",
    resolveId: (source) => (source === id ? "\0" + id : null),
    load: (loaded) => (loaded === "\0" + id ? `export default ${JSON.stringify(readLicences())};` : null),
  };
}

export default defineConfig({
  root,
  base: "/",
  plugins: [react(), licences()],
  build: {
    outDir: resolve(root, "dist"),
    emptyOutDir: true,
    // The web view is the system's WebKitGTK; no legacy browsers.
    target: "es2021",
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        splash: resolve(root, "splash.html"),
        notFound: resolve(root, "404.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/test-setup.ts"],
    // One child process runs every file, one after another, on one jsdom
    // page; each file still gets fresh application modules and mocks (the
    // pool's isolation), and src/test-setup.ts clears what a file left on
    // the page. A process and a page per file spent about eight times the
    // processor time of the tests themselves, which on a two-core machine
    // (one worker) made this the longest test of the suite.
    pool: "forks",
    poolOptions: { forks: { singleFork: true, isolate: true } },
  },
});
