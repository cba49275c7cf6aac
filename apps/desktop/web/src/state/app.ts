// Application-wide state: the start-up, the shown error, dialogs,
// notifications, toasts and the update banner.

import { create } from "zustand";
import { invoke, toFailure, type CommandFailure } from "../bridge/client";
import type { AppNotification, UpdateInfo, UpdateProgress } from "../bridge/events";
import type { CloseAction } from "./closeGuard";

export type StartPhase = "starting" | "ready" | "failed";

export interface Toast {
  id: number;
  text: string;
  tone: "info" | "success" | "error";
}

export interface UpdateBanner {
  info: UpdateInfo;
  phase: "available" | "installing";
  progress: UpdateProgress | null;
}

export interface AppState {
  phase: StartPhase;
  startFailure: CommandFailure | null;
  version: string;
  /** The failure shown in the error dialog, if any. */
  shownError: CommandFailure | null;
  aboutOpen: boolean;
  paletteOpen: boolean;
  notificationsOpen: boolean;
  notifications: AppNotification[];
  toasts: Toast[];
  update: UpdateBanner | null;
  /** The shell asked before quitting or closing the window; the page asks the user. */
  closeRequest: CloseAction | null;

  setStarted(failure: CommandFailure | null): void;
  setVersion(version: string): void;
  showError(failure: unknown, command?: string): void;
  dismissError(): void;
  setAboutOpen(open: boolean): void;
  setPaletteOpen(open: boolean): void;
  setNotificationsOpen(open: boolean): void;
  addNotification(notification: AppNotification): void;
  clearNotifications(): void;
  /** Shows a toast; unless `keep` is false, the notifications keep what it said. */
  toast(text: string, tone?: Toast["tone"], keep?: boolean): void;
  dismissToast(id: number): void;
  setUpdateAvailable(info: UpdateInfo): void;
  setUpdateProgress(progress: UpdateProgress): void;
  setUpdateInstalling(): void;
  /** Installs the offered update; a refusal offers it again and shows why. */
  installUpdate(): Promise<void>;
  clearUpdate(): void;
  requestClose(action: CloseAction | null): void;
}

const MAX_NOTIFICATIONS = 200;
const TOAST_MS = 6000;
let nextToast = 1;

export const useAppStore = create<AppState>()((set, get) => ({
  phase: "starting",
  startFailure: null,
  version: "",
  shownError: null,
  aboutOpen: false,
  paletteOpen: false,
  notificationsOpen: false,
  notifications: [],
  toasts: [],
  update: null,
  closeRequest: null,

  setStarted: (failure) => set({ phase: failure ? "failed" : "ready", startFailure: failure }),
  setVersion: (version) => set({ version }),
  showError: (failure, command = "") => set({ shownError: toFailure(command, failure) }),
  dismissError: () => set({ shownError: null }),
  setAboutOpen: (aboutOpen) => set({ aboutOpen }),
  setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
  setNotificationsOpen: (notificationsOpen) => set({ notificationsOpen }),
  addNotification: (n) =>
    set({ notifications: [n, ...get().notifications.filter((m) => m.id !== n.id)].slice(0, MAX_NOTIFICATIONS) }),
  clearNotifications: () => set({ notifications: [] }),
  toast(text, tone = "info", keep = true) {
    const id = nextToast++;
    set({ toasts: [...get().toasts, { id, text, tone }].slice(-5) });
    // A toast goes away after a few seconds; what it said stays readable.
    if (keep) get().addNotification({ id: `toast-${id}`, kind: tone, title: text, body: "", createdAt: new Date().toISOString(), read: false });
    setTimeout(() => get().dismissToast(id), TOAST_MS);
  },
  dismissToast: (id) => set({ toasts: get().toasts.filter((t) => t.id !== id) }),
  setUpdateAvailable: (info) => set({ update: { info, phase: "available", progress: null } }),
  setUpdateProgress(progress) {
    const update = get().update;
    if (update) set({ update: { ...update, phase: "installing", progress } });
  },
  setUpdateInstalling() {
    const update = get().update;
    if (update) set({ update: { ...update, phase: "installing" } });
  },
  async installUpdate() {
    const offered = get().update;
    if (!offered) return;
    get().setUpdateInstalling();
    try {
      await invoke("update_install", {});
    } catch (failure) {
      set({ update: { ...offered, phase: "available", progress: null } });
      get().showError(failure, "update_install");
    }
  },
  clearUpdate: () => set({ update: null }),
  requestClose: (closeRequest) => set({ closeRequest }),
}));
