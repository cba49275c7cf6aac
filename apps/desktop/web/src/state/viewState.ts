// View state kept in the page's local storage under keys beginning
// "kovra.". Everything is read defensively: a missing, unreadable or
// malformed value gives the default, never an error.

import { create } from "zustand";
import { readStored, writeStored } from "./storage";

export type Theme = "light" | "dark" | "system";
export type LayoutSizes = Record<string, number[]>;
export interface OpenTabs {
  tabs: string[]; // repository ids, in tab order
  active: string | null; // a repository id, or null for the catalogue
}

export const STORAGE_KEYS = {
  theme: "kovra.theme",
  layout: "kovra.layout",
  openTabs: "kovra.openTabs",
  expertMode: "kovra.expertMode",
  onboardingDone: "kovra.onboardingDone",
} as const;

export const acceptTheme = (v: unknown): Theme | undefined =>
  v === "light" || v === "dark" || v === "system" ? v : undefined;

export const acceptBoolean = (v: unknown): boolean | undefined => (typeof v === "boolean" ? v : undefined);

export function acceptLayout(v: unknown): LayoutSizes | undefined {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return undefined;
  const out: LayoutSizes = {};
  for (const [name, sizes] of Object.entries(v as Record<string, unknown>)) {
    if (!Array.isArray(sizes) || sizes.length < 2) continue;
    if (!sizes.every((n) => typeof n === "number" && Number.isFinite(n) && n >= 0 && n <= 100)) continue;
    out[name] = sizes as number[];
  }
  return out;
}

export function acceptOpenTabs(v: unknown): OpenTabs | undefined {
  if (typeof v !== "object" || v === null) return undefined;
  const { tabs, active } = v as { tabs?: unknown; active?: unknown };
  if (!Array.isArray(tabs)) return undefined;
  const ids = [...new Set(tabs.filter((id): id is string => typeof id === "string" && id.length > 0))];
  const activeId = typeof active === "string" && ids.includes(active) ? active : null;
  return { tabs: ids, active: activeId };
}

export interface ViewState {
  theme: Theme;
  layout: LayoutSizes;
  openTabs: OpenTabs;
  expertMode: boolean;
  onboardingDone: boolean;
  setTheme(theme: Theme): void;
  setLayout(name: string, sizes: number[]): void;
  /**
   * Opens (or activates) the tab `id`. With `reuse`, an open tab it accepts
   * gives its place to `id` instead of a new tab being added: screens that
   * are one of a kind share one tab.
   */
  openTab(id: string, reuse?: (open: string) => boolean): void;
  closeTab(repositoryId: string): void;
  activateTab(repositoryId: string | null): void;
  setExpertMode(on: boolean): void;
  setOnboardingDone(done: boolean): void;
  /** Re-reads everything from storage (start-up, tests). */
  reload(): void;
}

function readAll() {
  return {
    theme: readStored(STORAGE_KEYS.theme, acceptTheme, "system" as Theme),
    layout: readStored(STORAGE_KEYS.layout, acceptLayout, {} as LayoutSizes),
    openTabs: readStored(STORAGE_KEYS.openTabs, acceptOpenTabs, { tabs: [], active: null } as OpenTabs),
    expertMode: readStored(STORAGE_KEYS.expertMode, acceptBoolean, false),
    onboardingDone: readStored(STORAGE_KEYS.onboardingDone, acceptBoolean, false),
  };
}

export const useViewState = create<ViewState>()((set, get) => ({
  ...readAll(),
  setTheme(theme) {
    writeStored(STORAGE_KEYS.theme, theme);
    set({ theme });
  },
  setLayout(name, sizes) {
    const layout = { ...get().layout, [name]: sizes };
    writeStored(STORAGE_KEYS.layout, layout);
    set({ layout });
  },
  openTab(id, reuse) {
    const { tabs } = get().openTabs;
    let next = tabs;
    if (!tabs.includes(id)) {
      const at = reuse ? tabs.findIndex((open) => reuse(open)) : -1;
      next = at < 0 ? [...tabs, id] : tabs.flatMap((open, i) => (i === at ? [id] : reuse!(open) ? [] : [open]));
    }
    const openTabs = { tabs: next, active: id };
    writeStored(STORAGE_KEYS.openTabs, openTabs);
    set({ openTabs });
  },
  closeTab(id) {
    const { tabs, active } = get().openTabs;
    const index = tabs.indexOf(id);
    const rest = tabs.filter((t) => t !== id);
    const nextActive = active === id ? (rest[Math.min(index, rest.length - 1)] ?? null) : active;
    const openTabs = { tabs: rest, active: nextActive };
    writeStored(STORAGE_KEYS.openTabs, openTabs);
    set({ openTabs });
  },
  activateTab(id) {
    const { tabs } = get().openTabs;
    const openTabs = { tabs, active: id !== null && tabs.includes(id) ? id : null };
    writeStored(STORAGE_KEYS.openTabs, openTabs);
    set({ openTabs });
  },
  setExpertMode(expertMode) {
    writeStored(STORAGE_KEYS.expertMode, expertMode);
    set({ expertMode });
  },
  setOnboardingDone(onboardingDone) {
    writeStored(STORAGE_KEYS.onboardingDone, onboardingDone);
    set({ onboardingDone });
  },
  reload() {
    set(readAll());
  },
}));
