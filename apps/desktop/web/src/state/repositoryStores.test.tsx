import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands } from "../testing/fakeBridge";
import { releaseRepository } from "./closedTabs";
import { maintenanceStore, repairRunsStore, storedCheckStore, useRepairRuns, useStoredCheck } from "./doctor";
import { lfsStore, useLfsStatus } from "./lfs";
import { lostWorkStore, useLostWork } from "./lostWork";
import { providerLinksStore, pullRequestsStore, usePullRequests } from "./pullRequests";
import { reflogStore, useReflog } from "./reflog";
import type { Resource } from "./resource";
import { preview, tx } from "./operationFlow.fixtures";
import { operationFlow } from "./startOperation";
import { submodulesStore, useSubmodules } from "./submodules";

afterEach(() => setBridge(undefined));

const answers = {
  maintenance_list: () => [],
  repair_runs_list: () => [],
  health_last: () => null,
  doctor_findings: () => [],
  lostwork_list: () => [],
  submodule_list: () => [],
  provider_repository_links: () => [],
  provider_prs: () => ({ pullRequests: [] }),
  repository_reflog: () => [],
  lfs_status: () => ({ enabled: false, trackedPatterns: [], objectCount: 0, missingLocal: 0, missingRemote: 0, locks: [] }),
};

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const search = { start: () => "search-1", finish: () => {} };

describe("the stores of values that change outside the program", () => {
  // Each store, the command it reads, and a reader of repository r1.
  const readers: [string, string, () => unknown][] = [
    ["stored check", "doctor_findings", () => useStoredCheck("r1")],
    ["repair runs", "repair_runs_list", () => useRepairRuns("r1")],
    ["lost work", "lostwork_list", () => useLostWork("r1", false, search)],
    ["submodules", "submodule_list", () => useSubmodules("r1")],
    ["pull requests", "provider_prs", () => usePullRequests("r1")],
    ["reflog", "repository_reflog", () => useReflog("r1")],
    ["LFS state", "lfs_status", () => useLfsStatus("r1")],
  ];

  it.each(readers)("%s is read again each time a view showing it appears", async (_name, command, read) => {
    const calls = answerCommands(answers);
    function View() {
      read();
      return null;
    }
    const sent = () => calls.filter(([c]) => c === command).length;
    const shown = render(<View />);
    await flush();
    expect(sent()).toBe(1);
    shown.unmount();
    render(<View />);
    await flush();
    expect(sent()).toBe(2);
  });

  // What the program's own change may have altered (a recovery, a repair, a switch) is read again while shown.
  it.each(readers.filter(([name]) => !["pull requests", "LFS state"].includes(name)))(
    "%s is read again when one of the program's own changes ends",
    async (_name, command, read) => {
      const calls = answerCommands(answers);
      function View() {
        read();
        return null;
      }
      const sent = () => calls.filter(([c]) => c === command).length;
      render(<View />);
      await flush();
      expect(sent()).toBe(1);
      operationFlow.startDirect({ repositoryId: "r1", preview: preview(), run: async () => tx({ repositoryId: "r1" }) });
      await act(() => operationFlow.run());
      await flush();
      operationFlow.reset();
      expect(sent()).toBe(2);
    },
  );

  it("gives back what a closed repository held and keeps what the others hold", async () => {
    answerCommands(answers);
    const stores: [Resource<any, unknown>, (repoId: string) => unknown][] = [
      [maintenanceStore, (r) => r],
      [repairRunsStore, (r) => r],
      [storedCheckStore, (r) => r],
      [lostWorkStore, (r) => ({ repoId: r, deep: true })],
      [submodulesStore, (r) => r],
      [providerLinksStore, (r) => r],
      [pullRequestsStore, (r) => r],
      [reflogStore, (r) => r],
      [lfsStore, (r) => r],
    ];
    for (const [store, key] of stores) await Promise.all([store.load(key("r1")), store.load(key("r2"))]);
    releaseRepository("r1");
    expect(stores.map(([store, key]) => [store.peek(key("r1")), store.peek(key("r2")) !== null])).toEqual(stores.map(() => [null, true]));
  });
});
