// The interface zoom: Ctrl+= and Ctrl+- step through the scales the
// desktop accepts, Ctrl+0 goes back to 100 %. The shell applies and stores
// the scale; the page keeps the last applied value to know the next step.
import { create } from "zustand";
import { CommandFailure, invoke } from "../bridge/client";
import { getSettings } from "../bridge/commands/operations";
import { t } from "../texts";
import { useAppStore } from "./app";

/** The scales, in percent, that the desktop accepts (80 to 200). */
export const ZOOM_STEPS = [80, 90, 100, 110, 125, 150, 175, 200] as const;
export type ZoomMove = "in" | "out" | "reset";

/** The scale one step from `current` (which need not be a step itself). */
export function nextZoom(current: number, move: ZoomMove): number {
  if (move === "reset") return 100;
  if (move === "in") return ZOOM_STEPS.find((s) => s > current) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
  return [...ZOOM_STEPS].reverse().find((s) => s < current) ?? ZOOM_STEPS[0];
}

/** The zoom move a key press asks for, if any. */
export function zoomMoveOf(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): ZoomMove | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.key === "=" || e.key === "+") return "in";
  if (e.key === "-" || e.key === "_") return "out";
  if (e.key === "0") return "reset";
  return null;
}

/** The stored scale in the settings view, 100 when unset or unreadable. */
export function storedScale(settings: unknown): number {
  if (!Array.isArray(settings)) return 100;
  for (const group of settings as { id?: unknown; entries?: { key?: unknown; value?: unknown }[] }[]) {
    if (group?.id !== "appearance" || !Array.isArray(group.entries)) continue;
    const entry = group.entries.find((e) => e?.key === "uiScale");
    const value = Number(entry?.value);
    if (Number.isInteger(value) && value >= 80 && value <= 200) return value;
  }
  return 100;
}

interface ZoomState {
  percent: number | null;
  zoom(move: ZoomMove): Promise<void>;
}

export const useZoom = create<ZoomState>((set, get) => ({
  percent: null,
  async zoom(move) {
    let current = get().percent;
    if (current === null) current = storedScale(await getSettings().catch(() => null));
    const percent = nextZoom(current, move);
    try {
      await invoke("ui_set_zoom", { percent });
      set({ percent });
      useAppStore.getState().toast(t("reach.zoom.changed", { percent }), "info", false);
    } catch (failure) {
      set({ percent: current });
      useAppStore.getState().showError(failure, "ui_set_zoom");
    }
  },
}));

/** Applies `percent` through the shell; its refusal (out of range) is the caller's to show. */
export async function setZoom(percent: number): Promise<void> {
  if (!Number.isInteger(percent)) throw new CommandFailure("ui_set_zoom", null, t("reach.zoom.wholeNumber"));
  await invoke("ui_set_zoom", { percent });
  useZoom.setState({ percent });
}

/** Listens for the zoom keys anywhere in the window. */
export function installZoomKeys(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    const move = zoomMoveOf(e);
    if (!move) return;
    e.preventDefault();
    void useZoom.getState().zoom(move);
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}
