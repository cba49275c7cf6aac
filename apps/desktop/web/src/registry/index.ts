// Where screens plug themselves in. A screen area registers, from its own
// `register.ts`, the views of a repository tab, top-level screens and
// palette actions; the frame and the palette only read this registry.

import type { ComponentType } from "react";
import type { LucideIcon } from "lucide-react";
import type { Repository } from "../bridge/commands/catalogue";
import { useViewState } from "../state/viewState";
import type { TextKey } from "../texts";

/** A screen of its own tab, not tied to one repository (accounts, operations…). */
export interface AppScreen {
  id: string;
  titleKey: TextKey;
  icon?: LucideIcon;
  order?: number;
  component: ComponentType;
}

/** Tab identifiers of app screens; repository tabs use the repository id. */
export const SCREEN_TAB_PREFIX = "screen:";

/** The side bar's groups of a repository's views, in the order shown. */
export const VIEW_GROUPS = ["work", "history", "safety", "accounts"] as const;
export type ViewGroup = (typeof VIEW_GROUPS)[number];

/** One view inside a repository's tab (changes, history, branches…). */
export interface RepositoryView {
  id: string;
  titleKey: TextKey;
  icon?: LucideIcon;
  /** The side bar's group; "work" when not given. */
  group?: ViewGroup;
  /** Lower comes first (within its group in the side bar). */
  order?: number;
  component: ComponentType<{ repository: Repository }>;
}

/** What a palette action may use when it runs. */
export interface PaletteContext {
  /** The repository of the active tab, if a repository tab is active. */
  repository: Repository | null;
  openRepositoryView(repositoryId: string, viewId: string): void;
}

export interface PaletteAction {
  id: string;
  section: TextKey;
  /** The visible title; `title` wins when the action names something dynamic. */
  titleKey?: TextKey;
  title?: string;
  keywords?: string[];
  icon?: LucideIcon;
  shortcut?: string;
  /** Hidden when this answers false. */
  when?(context: PaletteContext): boolean;
  run(context: PaletteContext): void | Promise<void>;
}

/** A source of actions computed when the palette opens (for example one per repository). */
export type PaletteSource = (context: PaletteContext) => PaletteAction[];

const appScreens: AppScreen[] = [];
const repositoryViews: RepositoryView[] = [];
const paletteActions: PaletteAction[] = [];
const paletteSources: PaletteSource[] = [];

export function registerRepositoryView(view: RepositoryView): void {
  const at = repositoryViews.findIndex((v) => v.id === view.id);
  if (at >= 0) repositoryViews.splice(at, 1);
  repositoryViews.push(view);
  repositoryViews.sort((a, b) => (a.order ?? 100) - (b.order ?? 100));
}

/** Adds a screen with its own tab and a palette entry that opens it. */
export function registerScreen(screen: AppScreen): void {
  const at = appScreens.findIndex((s) => s.id === screen.id);
  if (at >= 0) appScreens.splice(at, 1);
  appScreens.push(screen);
  appScreens.sort((a, b) => (a.order ?? 100) - (b.order ?? 100));
  registerPaletteActions({
    id: `screen.${screen.id}`,
    section: "common.palette.section.navigate",
    titleKey: screen.titleKey,
    icon: screen.icon,
    run: () => openScreen(screen.id),
  });
}

export function getScreens(): readonly AppScreen[] {
  return appScreens;
}

/** Shows the screen in the one tab app screens share (the tab strip does not grow with each screen opened). */
export function openScreen(id: string): void {
  useViewState.getState().openTab(SCREEN_TAB_PREFIX + id, (open) => open.startsWith(SCREEN_TAB_PREFIX));
}

export function registerPaletteActions(...actions: PaletteAction[]): void {
  for (const action of actions) {
    const at = paletteActions.findIndex((a) => a.id === action.id);
    if (at >= 0) paletteActions.splice(at, 1);
    paletteActions.push(action);
  }
}

export function registerPaletteSource(source: PaletteSource): void {
  paletteSources.push(source);
}

export function getRepositoryViews(): readonly RepositoryView[] {
  return repositoryViews;
}

/** The views by side-bar group, groups in their fixed order, empty groups left out. */
export function groupedRepositoryViews(): { group: ViewGroup; views: RepositoryView[] }[] {
  return VIEW_GROUPS.map((group) => ({ group, views: repositoryViews.filter((v) => (v.group ?? "work") === group) })).filter(
    (g) => g.views.length > 0,
  );
}

/** Every action that applies now, static ones first. */
export function getPaletteActions(context: PaletteContext): PaletteAction[] {
  const all = [...paletteActions, ...paletteSources.flatMap((source) => source(context))];
  return all.filter((action) => !action.when || action.when(context));
}
