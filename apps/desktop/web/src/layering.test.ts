// The page's sources depend one way: bridge → state → screens, and screens
// compose components. This reads every source file's imports and fails on
// an import that runs the other way.
//
// A module may import its own layer and the layers listed for it:
//   texts                the message catalogue: nothing else
//   bridge               texts
//   state                bridge, texts (stores, models, request builders)
//   hooks                state, texts
//   registry             state, texts, the bridge's types
//   components           hooks, state, registry, texts; from the bridge only
//                        types and the failure it draws (never a command)
//   screens/<area>       its own area, components, hooks, state, registry,
//                        bridge, texts, styles; never another area: what two
//                        areas share moves down to components/, hooks/ or state/
//   screens/index.ts     the areas' register files
//   shell                the frame: screens, and everything below them
//   main.tsx, start.ts   the start-up: anything
// Tests, fixtures and src/testing assemble whatever they test and are not
// checked. No import runs in a circle, type-only imports included: a cycle
// of types still means neither module can be read, moved or split alone.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = dirname(fileURLToPath(import.meta.url));

type Layer = "texts" | "bridge" | "state" | "hooks" | "registry" | "components" | "screens" | "screens-index" | "shell" | "root" | "styles";

const MAY_IMPORT: Record<Layer, Layer[]> = {
  texts: [],
  bridge: ["texts"],
  state: ["bridge", "texts"],
  hooks: ["state", "texts"],
  registry: ["state", "texts", "bridge"],
  components: ["hooks", "state", "registry", "texts", "bridge", "styles"],
  screens: ["components", "hooks", "state", "registry", "bridge", "texts", "styles"],
  "screens-index": ["screens"],
  shell: ["screens", "components", "hooks", "state", "registry", "bridge", "texts", "styles"],
  root: ["shell", "screens-index", "screens", "components", "hooks", "state", "registry", "bridge", "texts", "styles"],
  styles: [],
};

/** What a component may take from the bridge besides types: the failure it draws. */
const BRIDGE_VALUES_FOR_COMPONENTS = new Set(["CommandFailure", "toFailure", "isKvrError"]);
/** Layers that may use the bridge's types only. */
const BRIDGE_TYPES_ONLY = new Set<Layer>(["registry", "components"]);

interface Import {
  from: string; // a path under src/
  to: string; // a path under src/
  typeOnly: boolean;
  names: string[]; // value names imported (empty for a side-effect or namespace import)
}

function layerOf(path: string): Layer | null {
  const [top, second] = path.split("/");
  if (path === "main.tsx" || path === "start.ts") return "root";
  if (top === "screens") return second === "index.ts" ? "screens-index" : second?.includes(".") ? "screens-index" : "screens";
  if (["texts", "bridge", "state", "hooks", "registry", "components", "shell", "styles"].includes(top)) return top as Layer;
  return null;
}

const isExempt = (path: string) =>
  /\.test\.tsx?$/.test(path) || /\.fixtures\.ts$/.test(path) || path.startsWith("testing/") || path === "test-setup.ts" || path.endsWith(".d.ts");

const screenArea = (path: string) => path.split("/")[1];

/** Every rule an import breaks, in words. */
function violations(imports: Import[]): string[] {
  const found: string[] = [];
  for (const edge of imports) {
    if (isExempt(edge.from)) continue;
    const from = layerOf(edge.from);
    const to = layerOf(edge.to);
    if (!from || !to) {
      found.push(`${edge.from} → ${edge.to}: outside the known layers`);
      continue;
    }
    if (from === to) {
      if (from === "screens" && screenArea(edge.from) !== screenArea(edge.to)) {
        found.push(`${edge.from} → ${edge.to}: one screen area imports another`);
      }
      continue;
    }
    if (!MAY_IMPORT[from].includes(to)) {
      found.push(`${edge.from} → ${edge.to}: ${from} may not import ${to}`);
      continue;
    }
    if (to === "bridge" && BRIDGE_TYPES_ONLY.has(from) && !edge.typeOnly) {
      const calls = edge.names.filter((n) => from !== "components" || !BRIDGE_VALUES_FOR_COMPONENTS.has(n));
      if (calls.length > 0 || edge.names.length === 0) found.push(`${edge.from} → ${edge.to}: ${from} may not call the bridge (${calls.join(", ") || "side effect"})`);
    }
  }
  return found;
}

/** Import cycles among the checked modules, each as its list of files. */
function cycles(imports: Import[]): string[][] {
  const next = new Map<string, string[]>();
  for (const e of imports) {
    if (isExempt(e.from) || isExempt(e.to)) continue;
    next.set(e.from, [...(next.get(e.from) ?? []), e.to]);
  }
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (node: string) => {
    state.set(node, "open");
    path.push(node);
    for (const to of next.get(node) ?? []) {
      if (state.get(to) === "open") found.push(path.slice(path.indexOf(to)));
      else if (!state.has(to)) visit(to);
    }
    path.pop();
    state.set(node, "done");
  };
  for (const node of next.keys()) if (!state.has(node)) visit(node);
  return found;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

const IMPORT = /^\s*(?:import|export)\s+(type\s+)?(?:([^'";]*?)\s+from\s+)?["']([^"']+)["']/gm;
// `import("./x")` inside code or a type: a module reached without an import
// statement is still a dependency.
const IMPORT_EXPRESSION = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

function resolveModule(fromFile: string, spec: string): string | null {
  const base = resolve(dirname(fromFile), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

/** The value names of an import clause (`A, { b, type C, d as e }` gives A, b, d). */
function valueNames(clause: string | undefined): string[] {
  if (!clause) return [];
  const names: string[] = [];
  const braces = clause.match(/\{([^}]*)\}/);
  const outside = clause.replace(/\{[^}]*\}/, "").replace(/,/g, " ").trim();
  if (outside && !outside.startsWith("*")) names.push(outside);
  if (outside.startsWith("*")) names.push("*");
  for (const part of braces?.[1].split(",") ?? []) {
    const name = part.trim();
    if (name && !name.startsWith("type ")) names.push(name.split(/\s+as\s+/)[0]);
  }
  return names;
}

function readImports(): Import[] {
  const imports: Import[] = [];
  for (const file of sourceFiles(SRC)) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(IMPORT)) {
      const spec = m[3];
      if (!spec.startsWith(".")) continue;
      const target = resolveModule(file, spec);
      if (!target) continue; // style sheets and other assets
      const names = valueNames(m[2]);
      imports.push({
        from: relative(SRC, file),
        to: relative(SRC, target),
        typeOnly: !!m[1] || (!!m[2] && names.length === 0),
        names,
      });
    }
    for (const m of text.matchAll(IMPORT_EXPRESSION)) {
      if (!m[1].startsWith(".")) continue;
      const target = resolveModule(file, m[1]);
      if (!target) continue;
      imports.push({ from: relative(SRC, file), to: relative(SRC, target), typeOnly: false, names: ["import()"] });
    }
  }
  return imports;
}

describe("the page's layering", () => {
  const imports = readImports();

  it("reads the imports of the sources", () => {
    expect(imports.some((e) => e.from === "state/history.ts" && e.to === "state/graph.ts")).toBe(true);
  });

  it("has no import that runs up a layer or from one screen area into another", () => {
    expect(violations(imports)).toEqual([]);
  });

  it("has no import cycle", () => {
    expect(cycles(imports).map((c) => c.join(" → "))).toEqual([]);
  });

  it.each<[string, Import, boolean]>([
    ["a store reading a screen's model", { from: "state/history.ts", to: "screens/history/graph.ts", typeOnly: false, names: ["layout"] }, false],
    ["a component calling a command", { from: "components/UpdateBanner.tsx", to: "bridge/client.ts", typeOnly: false, names: ["invoke"] }, false],
    ["a component drawing a failure", { from: "components/ErrorPanel.tsx", to: "bridge/client.ts", typeOnly: false, names: ["toFailure"] }, true],
    ["a component naming an answer's type", { from: "components/diff/DiffView.tsx", to: "bridge/commands/workspace.ts", typeOnly: true, names: [] }, true],
    ["one screen area using another's piece", { from: "screens/history/CommitDetails.tsx", to: "screens/accounts/AiViews.tsx", typeOnly: false, names: ["CommitExplanation"] }, false],
    ["a screen using a store", { from: "screens/history/HistoryView.tsx", to: "state/history.ts", typeOnly: false, names: ["useHistory"] }, true],
    ["a component using a screen", { from: "components/Palette.tsx", to: "screens/catalogue/actions.ts", typeOnly: false, names: ["open"] }, false],
    ["the frame composing screens", { from: "shell/AppShell.tsx", to: "screens/about/AboutView.tsx", typeOnly: false, names: ["AboutView"] }, true],
    ["a test reaching anywhere", { from: "state/catalogue.test.ts", to: "screens/catalogue/actions.ts", typeOnly: false, names: ["open"] }, true],
  ])("judges %s", (_name, edge, allowed) => {
    expect(violations([edge])).toHaveLength(allowed ? 0 : 1);
  });

  it("finds a cycle", () => {
    const edge = (from: string, to: string): Import => ({ from, to, typeOnly: false, names: ["x"] });
    expect(cycles([edge("state/a.ts", "state/b.ts"), edge("state/b.ts", "state/c.ts"), edge("state/c.ts", "state/a.ts")])).toEqual([["state/a.ts", "state/b.ts", "state/c.ts"]]);
  });

  it("finds a cycle closed by type-only imports", () => {
    const edge = (from: string, to: string, typeOnly: boolean): Import => ({ from, to, typeOnly, names: typeOnly ? [] : ["x"] });
    expect(
      cycles([edge("bridge/client.ts", "bridge/events.ts", true), edge("bridge/events.ts", "bridge/commands/catalogue.ts", true), edge("bridge/commands/catalogue.ts", "bridge/client.ts", false)]),
    ).toEqual([["bridge/client.ts", "bridge/events.ts", "bridge/commands/catalogue.ts"]]);
  });
});
