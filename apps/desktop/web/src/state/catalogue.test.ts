import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands, type CommandHandlers } from "../testing/fakeBridge";
import { addFolder, openRepository } from "../screens/catalogue/actions";
import { useAppStore } from "./app";
import { useCatalogue } from "./catalogue";
import { useViewState } from "./viewState";

const repo = { id: "r1", displayName: "alpha", pathAlias: "~/alpha", monitoringEnabled: false };
const gone = {
  code: "KVR-REPO-PATH-GONE",
  summary: "The repository folder is gone.",
  whatHappened: "a",
  whatRemainsSafe: "b",
  recommendedAction: "c",
};

let calls: [string, unknown][] = [];
function answer(handlers: CommandHandlers) {
  calls = answerCommands(handlers);
}

beforeEach(() => {
  calls = [];
  localStorage.clear();
  useViewState.getState().reload();
  useCatalogue.setState({ repositories: [], jobs: [], selectedId: null, loaded: false, loadFailure: null, removedPaths: [] });
  useAppStore.setState({ shownError: null, toasts: [] });
});
afterEach(() => setBridge(undefined));

describe("catalogue actions", () => {
  it("adds a folder with the handler's argument name and shows the refreshed list", async () => {
    const list = [repo];
    answer({ catalogue_add: () => repo, catalogue_list: () => list });
    expect(await addFolder("/home/u/alpha")).toBe(true);
    expect(calls).toEqual([
      ["catalogue_add", { path: "/home/u/alpha" }],
      ["catalogue_list", {}],
    ]);
    expect(useCatalogue.getState().repositories).toEqual(list);
    expect(useCatalogue.getState().selectedId).toBe("r1");
  });

  it("opens a tab only when the repository opened, and shows the error otherwise", async () => {
    answer({ repository_open: () => null, catalogue_list: () => [repo] });
    expect(await openRepository("r1")).toBe(true);
    // The status is read alongside opening; the list is read again once it
    // opened: opening records when the repository was last opened.
    await vi.waitFor(() =>
      expect(calls).toEqual([
        ["repository_open", { repoId: "r1" }],
        ["repository_status", { repoId: "r1" }],
        ["catalogue_list", {}],
      ]),
    );
    expect(useViewState.getState().openTabs).toEqual({ tabs: ["r1"], active: "r1" });

    calls = [];
    answer({ repository_open: () => Promise.reject(gone) });
    expect(await openRepository("r2")).toBe(false);
    expect(calls).toEqual([
      ["repository_open", { repoId: "r2" }],
      ["repository_status", { repoId: "r2" }],
    ]);
    expect(useViewState.getState().openTabs.tabs).toEqual(["r1"]);
    expect(useAppStore.getState().shownError?.kvr).toEqual(gone);
  });

  it("wraps clone and scan requests under `request` with camelCase keys", async () => {
    answer({ clone_repository_start: () => "job-1", discover_repositories_start: () => "job-2" });
    await useCatalogue.getState().startClone({ url: "/srv/beta.git", parentDirectory: "/home/u/src" }, "beta");
    await useCatalogue.getState().startDiscover("/home/u");
    expect(calls).toEqual([
      ["clone_repository_start", { request: { url: "/srv/beta.git", parentDirectory: "/home/u/src" } }],
      ["discover_repositories_start", { request: { root: "/home/u" } }],
    ]);
    expect(useCatalogue.getState().jobs.map((j) => [j.jobId, j.kind, j.label])).toEqual([
      ["job-1", "clone", "beta"],
      ["job-2", "discover", "/home/u"],
    ]);
  });
});

describe("removal", () => {
  it("removes by id, remembers the folder as no longer listed, and forgets that when it is added again", async () => {
    let list = [repo];
    answer({
      catalogue_list: () => list,
      catalogue_remove: () => ((list = []), true),
      catalogue_add: () => ((list = [repo]), repo),
    });
    await useCatalogue.getState().load();
    await useCatalogue.getState().remove("r1");
    expect(calls).toContainEqual(["catalogue_remove", { repoId: "r1" }]);
    expect(useCatalogue.getState().repositories).toEqual([]);
    expect(useCatalogue.getState().removedPaths).toEqual(["~/alpha"]);
    await useCatalogue.getState().add("~/alpha");
    expect(useCatalogue.getState().removedPaths).toEqual([]);
  });
});

describe("provisioning progress", () => {
  it("keeps a finished job finished when a late running report arrives, and reloads after a clone", async () => {
    answer({ catalogue_list: () => [repo] });
    const { onProgress } = useCatalogue.getState();
    onProgress({ jobId: "j", kind: "clone", state: "running", phase: "Receiving objects", percent: 40 });
    onProgress({ jobId: "j", kind: "clone", state: "succeeded", percent: 100 });
    onProgress({ jobId: "j", kind: "clone", state: "running", percent: 90 });
    const job = useCatalogue.getState().jobs[0];
    expect(job.last?.state).toBe("succeeded");
    expect(job.last?.percent).toBe(100);
    await vi.waitFor(() => expect(calls).toContainEqual(["catalogue_list", {}]));
  });
});

describe("the remotes of the list", () => {
  it("are read again when a change of the flow ends, whichever view started it", async () => {
    const { operationFlow } = await import("./startOperation");
    const { preview, tx } = await import("./operationFlow.fixtures");
    let remotes: unknown[] = [];
    answer({ catalogue_list: () => [{ ...repo, remotes }] });
    await useCatalogue.getState().load();
    remotes = [{ name: "origin", fetchUrl: "https://example.test/a.git", pushUrl: "https://example.test/a.git" }];
    operationFlow.startDirect({ repositoryId: "r1", preview: preview({ operationType: "remote-add" }), run: async () => tx({ repositoryId: "r1" }) });
    await operationFlow.run();
    await vi.waitFor(() => expect(useCatalogue.getState().repositories[0].remotes).toHaveLength(1));
    operationFlow.reset();
  });
});
