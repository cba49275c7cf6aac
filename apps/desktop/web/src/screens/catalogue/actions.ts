// What the catalogue's buttons, keys and palette entries do.
import { create } from "zustand";
import { invoke, shell } from "../../bridge/client";
import { useAppStore } from "../../state/app";
import { repositoryName, useCatalogue } from "../../state/catalogue";
import { useViewState } from "../../state/viewState";
import { releaseWorkspaceStore, workspaceStore } from "../../state/workspace";
import { t, type TextKey } from "../../texts";

export type CatalogueDialog = "add" | "clone" | "create" | "scan" | null;

interface DialogState {
  dialog: CatalogueDialog;
  removeId: string | null;
  /** The folder the add dialog starts with (a clone address that was a local folder). */
  addPath: string;
  openDialog(dialog: CatalogueDialog, addPath?: string): void;
  confirmRemove(id: string | null): void;
}

export const useCatalogueDialogs = create<DialogState>()((set) => ({
  dialog: null,
  removeId: null,
  addPath: "",
  openDialog: (dialog, addPath = "") => set({ dialog, addPath }),
  confirmRemove: (removeId) => set({ removeId }),
}));

/** Opens the shell's folder chooser; null when the user cancelled. */
export async function chooseFolder(titleKey: TextKey): Promise<string | null> {
  try {
    return await shell("dialog.open", { directory: true, title: t(titleKey) });
  } catch (failure) {
    useAppStore.getState().showError(failure, "dialog.open");
    return null;
  }
}

export function showCatalogue() {
  useViewState.getState().activateTab(null);
}

/** Opens a repository in its own tab; a failure is shown, the tab is not opened. */
export async function openRepository(id: string): Promise<boolean> {
  const opened = invoke("repository_open", { repoId: id });
  // The status read needs nothing that opening does: sent together, the
  // changes list has its answer a round trip sooner on a large tree.
  const alreadyOpen = useViewState.getState().openTabs.tabs.includes(id);
  if (!alreadyOpen) void workspaceStore(id).getState().readOnce();
  try {
    await opened;
  } catch (failure) {
    if (!alreadyOpen) releaseWorkspaceStore(id);
    useAppStore.getState().showError(failure, "repository_open");
    return false;
  }
  useViewState.getState().openTab(id);
  void useCatalogue.getState().load(); // opening records when it was last opened
  return true;
}

export async function addFolder(path: string): Promise<boolean> {
  try {
    const repository = await useCatalogue.getState().add(path);
    useAppStore.getState().toast(t("catalogue.added", { name: repositoryName(repository) }), "success");
    return true;
  } catch (failure) {
    useAppStore.getState().showError(failure, "catalogue_add");
    return false;
  }
}

export async function removeRepository(id: string): Promise<void> {
  const repository = useCatalogue.getState().repositories.find((r) => r.id === id);
  try {
    await useCatalogue.getState().remove(id);
    useViewState.getState().closeTab(id);
    useAppStore.getState().toast(t("catalogue.removed", { name: repositoryName(repository) }), "info");
  } catch (failure) {
    useAppStore.getState().showError(failure, "catalogue_remove");
  }
}

export async function setMonitoring(id: string, enabled: boolean): Promise<void> {
  try {
    await useCatalogue.getState().setMonitoring(id, enabled);
  } catch (failure) {
    useAppStore.getState().showError(failure, "watch_set");
  }
}
