// One rule keeps the catalogue findable: `src/texts/<area>.ts` exports
// `<area>`, and every key in it begins with `<area>.`. A key is then looked
// up in the file its first word names, and two files cannot hand out the
// same key (the catalogue merges them with spreads, where the later file
// would silently win).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { texts } from "./index";

const TEXTS = dirname(fileURLToPath(import.meta.url));
const SRC = dirname(TEXTS);

// Keys kept outside their file's area on purpose, as "file: key". None today.
const EXCEPTIONS = new Set<string>([]);

// The catalogue files: those exporting a constant named after the file. The
// others here (format, names, readableFields, displayName) write values.
const modules = import.meta.glob<Record<string, unknown>>(["./*.ts", "!./*.test.ts", "!./index.ts"], { eager: true });
const catalogue = Object.entries(modules).flatMap(([path, exports]) => {
  const area = path.replace(/^\.\//, "").replace(/\.ts$/, "");
  const part = exports[area];
  return part && typeof part === "object" ? [{ area, keys: Object.keys(part) }] : [];
});

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("the text catalogue", () => {
  it("has every key of a texts file begin with that file's area", () => {
    expect(catalogue.map((c) => c.area)).toContain("common");
    const strays = catalogue.flatMap(({ area, keys }) =>
      keys.filter((key) => !key.startsWith(`${area}.`) && !EXCEPTIONS.has(`${area}: ${key}`)).map((key) => `${area}: ${key}`),
    );
    expect(strays).toEqual([]);
  });

  it("is exactly the texts files together, each key given by one file", () => {
    const owners = new Map<string, string[]>();
    for (const { area, keys } of catalogue) for (const key of keys) owners.set(key, [...(owners.get(key) ?? []), area]);
    const twice = [...owners].filter(([, areas]) => areas.length > 1).map(([key, areas]) => `${key}: ${areas.join(", ")}`);
    expect(twice).toEqual([]);
    expect(Object.keys(texts).sort()).toEqual([...owners.keys()].sort());
  });

  it("has a key under every prefix that code builds a key from", () => {
    // t(`area.part.${value}`) and counted(`…${value}`) escape the type check
    // on keys; a renamed area left in one of them would show the raw key.
    const keys = Object.keys(texts);
    const built = sources(SRC).flatMap((path) =>
      [...readFileSync(path, "utf8").matchAll(/\b(?:t|counted)\(`([A-Za-z][\w.-]*\.)\$\{/g)].map((m) => ({ path, head: m[1] })),
    );
    expect(built.length).toBeGreaterThan(0);
    const orphans = built.filter(({ head }) => !keys.some((key) => key.startsWith(head)));
    expect(orphans.map(({ path, head }) => `${path.slice(SRC.length + 1)}: ${head}`)).toEqual([]);
  });
});
