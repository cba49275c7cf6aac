// Settings that change how the interface looks and how diffs are first
// shown: reduced motion and high contrast apply to the whole page at once;
// the diff layout, white space and context lines are what a repository's
// diff starts with (the diff's own controls still change it there).
import { create } from "zustand";
import type { DiffDisplayOptions, WhitespaceMode } from "../bridge/commands/workspace";

export interface DiffDefaults {
  viewMode: "unified" | "split";
  displayOptions: DiffDisplayOptions;
}

export interface Appearance {
  reducedMotion: boolean;
  highContrast: boolean;
  diff: DiffDefaults;
}

export const DEFAULT_APPEARANCE: Appearance = {
  reducedMotion: false,
  highContrast: false,
  diff: { viewMode: "unified", displayOptions: { whitespace: "show", contextLines: null } },
};

const WHITESPACE: WhitespaceMode[] = ["show", "ignore-space-change", "ignore-all"];

/** The appearance a settings view describes; a missing or unknown value keeps its default. */
export function readAppearance(settings: unknown): Appearance {
  const value = (group: string, key: string): string | undefined => {
    if (!Array.isArray(settings)) return undefined;
    const g = (settings as { id?: unknown; entries?: { key?: unknown; value?: unknown }[] }[]).find((x) => x?.id === group);
    const e = Array.isArray(g?.entries) ? g!.entries!.find((x) => x?.key === key) : undefined;
    return typeof e?.value === "string" ? e.value : undefined;
  };
  const layout = value("diff-tools", "viewMode");
  const whitespace = value("diff-tools", "whitespace") as WhitespaceMode | undefined;
  const context = Number(value("diff-tools", "contextLines"));
  return {
    reducedMotion: value("appearance", "reducedMotion") === "true",
    highContrast: value("appearance", "highContrast") === "true",
    diff: {
      viewMode: layout === "side-by-side" ? "split" : "unified",
      displayOptions: {
        whitespace: whitespace && WHITESPACE.includes(whitespace) ? whitespace : "show",
        contextLines: context === 10 || context === 20 ? context : null,
      },
    },
  };
}

/** Marks the page so the style sheet drops motion and raises contrast. */
export function applyToPage(appearance: Appearance, root: HTMLElement = document.documentElement): void {
  root.dataset.reducedMotion = String(appearance.reducedMotion);
  root.dataset.highContrast = String(appearance.highContrast);
}

export const useAppearance = create<Appearance>(() => DEFAULT_APPEARANCE);

/** Takes a settings view in: the page changes at once, new diffs start from it. */
export function takeSettings(settings: unknown): Appearance {
  const appearance = readAppearance(settings);
  useAppearance.setState(appearance, true);
  applyToPage(appearance);
  return appearance;
}
