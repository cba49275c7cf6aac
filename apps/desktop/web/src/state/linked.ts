// A repository's linked worktrees and submodules, and the clone states that
// change what a user can expect of it (shallow, partial, sparse). Opening
// one adds it to the catalogue and opens its tab.
import { invoke } from "../bridge/client";
import type { Repository } from "../bridge/commands/catalogue";
import { list, omittable, record, text, boolean } from "../bridge/shape";
import { declareAnswerShapes } from "../bridge/client";
import { useCatalogue } from "./catalogue";
import { useViewState } from "./viewState";

export interface SubmoduleInfo {
  path: string;
  url: string;
  recordedOid: string;
  currentOid?: string;
  initialized: boolean;
  dirty: boolean;
  branch?: string;
}

export interface WorktreeInfo {
  id: string;
  path: string;
  branchRef?: string;
  headOid: string;
  isMain: boolean;
  locked: boolean;
  prunableReason?: string;
  dirtyFiles: number;
}

declare module "../bridge/client" {
  interface CommandMap {
    submodule_list: { args: { repoId: string }; result: SubmoduleInfo[] };
  }
}

declareAnswerShapes({
  submodule_list: list(
    record({ path: text, url: text, recordedOid: text, currentOid: omittable(text), initialized: boolean, dirty: boolean, branch: omittable(text) }),
  ),
});

/** The worktrees a status answer lists; an entry of another shape is left out. */
export function readWorktrees(raw: unknown): WorktreeInfo[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(
    (w): w is WorktreeInfo => !!w && typeof w === "object" && typeof (w as WorktreeInfo).path === "string" && typeof (w as WorktreeInfo).isMain === "boolean",
  );
}

export type CloneState = "shallow" | "partial" | "sparse";

/** The states of a clone worth telling the user, in a fixed order. */
export function cloneStates(status: { isShallow?: boolean; isPartialClone?: boolean; sparseCheckout?: boolean } | null): CloneState[] {
  if (!status) return [];
  const states: CloneState[] = [];
  if (status.isShallow) states.push("shallow");
  if (status.isPartialClone) states.push("partial");
  if (status.sparseCheckout) states.push("sparse");
  return states;
}

/** What a submodule's checkout says about it. */
export function submoduleState(s: SubmoduleInfo): "uninitialized" | "moved" | "dirty" | "clean" {
  if (!s.initialized) return "uninitialized";
  if (s.currentOid && s.currentOid !== s.recordedOid) return "moved";
  if (s.dirty) return "dirty";
  return "clean";
}

export const listSubmodules = (repoId: string) => invoke("submodule_list", { repoId });

async function openTab(repository: Repository): Promise<void> {
  await invoke("repository_open", { repoId: repository.id });
  await useCatalogue.getState().load();
  useViewState.getState().openTab(repository.id);
}

/** Adds the submodule as its own catalogue entry (or finds it there) and opens it. */
export async function openSubmodule(parentRepoId: string, path: string): Promise<void> {
  await openTab(await invoke("catalogue_open_submodule", { parentRepoId, path }));
}

/** Adds a linked worktree's folder to the catalogue (or finds it there) and opens it. */
export async function openWorktree(path: string): Promise<void> {
  await openTab(await useCatalogue.getState().add(path));
}
