// The repository catalogue and the provisioning jobs (clone, scan) started
// from this window.

import { create } from "zustand";
import { invoke, toFailure, type CommandFailure } from "../bridge/client";
import type { CloneRequest, CreateRequest, Repository } from "../bridge/commands/catalogue";
import type { ProvisioningProgressEvent } from "../bridge/events";
import { onOperationSettled } from "./startOperation";

export interface Job {
  jobId: string;
  kind: "clone" | "discover";
  /** What the job works on, for its title: the clone's name or the scanned folder. */
  label: string;
  last: ProvisioningProgressEvent | null;
}

export interface CatalogueState {
  repositories: Repository[];
  loaded: boolean;
  loadFailure: CommandFailure | null;
  selectedId: string | null;
  jobs: Job[];
  /** Folders removed from the list in this session, so that scan results stop calling them added. */
  removedPaths: string[];

  load(): Promise<void>;
  /**
   * Something in a repository changed outside a change of this program's
   * flow: the list (each entry's remotes) is read again; changes reported
   * while that read is under way are read once more after it.
   */
  changed(): void;
  select(id: string | null): void;
  add(path: string): Promise<Repository>;
  remove(id: string): Promise<void>;
  setMonitoring(id: string, enabled: boolean): Promise<void>;
  startClone(request: CloneRequest, label: string): Promise<string>;
  startDiscover(root: string): Promise<string>;
  create(request: CreateRequest): Promise<Repository>;
  cancelJob(jobId: string): Promise<void>;
  dismissJob(jobId: string): void;
  onProgress(event: ProvisioningProgressEvent): void;
}

export function repositoryName(repository: Repository | undefined | null): string {
  if (!repository) return "";
  return repository.displayName || repository.pathAlias || repository.id;
}

// The read that `changed` started, and whether another change came meanwhile.
let changeRead: Promise<void> | null = null;
let changedAgain = false;

export const useCatalogue = create<CatalogueState>()((set, get) => ({
  repositories: [],
  loaded: false,
  loadFailure: null,
  selectedId: null,
  jobs: [],
  removedPaths: [],

  async load() {
    try {
      const repositories = await invoke("catalogue_list", {});
      const selectedId = repositories.some((r) => r.id === get().selectedId) ? get().selectedId : null;
      set({ repositories, loaded: true, loadFailure: null, selectedId });
    } catch (raw) {
      set({ loaded: true, loadFailure: toFailure("catalogue_list", raw) });
    }
  },
  changed() {
    if (changeRead) {
      changedAgain = true;
      return;
    }
    changeRead = get()
      .load()
      .finally(() => {
        changeRead = null;
        if (changedAgain) {
          changedAgain = false;
          get().changed();
        }
      });
  },
  select: (selectedId) => set({ selectedId }),
  async add(path) {
    const repository = await invoke("catalogue_add", { path });
    set({ removedPaths: get().removedPaths.filter((p) => p !== repository.pathAlias && p !== path) });
    await get().load();
    set({ selectedId: repository.id });
    return repository;
  },
  async remove(id) {
    const path = get().repositories.find((r) => r.id === id)?.pathAlias;
    await invoke("catalogue_remove", { repoId: id });
    if (path) set({ removedPaths: [...get().removedPaths, path] });
    await get().load();
  },
  async setMonitoring(id, enabled) {
    await invoke("watch_set", { repoId: id, enabled });
    await get().load();
  },
  async startClone(request, label) {
    const jobId = await invoke("clone_repository_start", { request });
    get().onProgress({ jobId, kind: "clone", state: "running" });
    set({ jobs: get().jobs.map((j) => (j.jobId === jobId ? { ...j, label } : j)) });
    return jobId;
  },
  async startDiscover(root) {
    const jobId = await invoke("discover_repositories_start", { request: { root } });
    get().onProgress({ jobId, kind: "discover", state: "running" });
    set({ jobs: get().jobs.map((j) => (j.jobId === jobId ? { ...j, label: root } : j)) });
    return jobId;
  },
  async create(request) {
    const repository = await invoke("create_repository", { request });
    await get().load();
    set({ selectedId: repository.id });
    return repository;
  },
  async cancelJob(jobId) {
    await invoke("provisioning_cancel", { jobId });
  },
  dismissJob: (jobId) => set({ jobs: get().jobs.filter((j) => j.jobId !== jobId) }),
  onProgress(event) {
    const jobs = get().jobs;
    const known = jobs.find((j) => j.jobId === event.jobId);
    // A report may overtake the command's own answer; keep the newest state,
    // and never let a late "running" undo a finished job.
    const finished = known?.last && known.last.state !== "running";
    const last = finished && event.state === "running" ? known.last : { ...known?.last, ...event };
    const next: Job = known
      ? { ...known, last }
      : { jobId: event.jobId, kind: event.kind, label: "", last: event };
    set({ jobs: known ? jobs.map((j) => (j.jobId === event.jobId ? next : j)) : [...jobs, next] });
    if (event.state === "succeeded" && event.kind === "clone") void get().load();
  },
}));

// A change run through the confirmation flow may add, rename or remove a
// remote: the list is read again once it ends, whichever view started it.
onOperationSettled(() => useCatalogue.getState().changed());
