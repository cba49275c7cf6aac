import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { setBridge } from "../../bridge/client";
import { useHealth } from "../../state/health";
import { answerCommands } from "../../testing/fakeBridge";
import { operationFlow } from "../../state/startOperation";
import { tx } from "../../state/operationFlow.fixtures";
import { DoctorView } from "./DoctorView";
import { checkpointLabel, CheckpointsView } from "./CheckpointsView";

const repository = { id: "repo-1", displayName: "demo", pathAlias: "~/demo" } as Repository;
const hourAgo = new Date(Date.now() - 3 * 3600 * 1000).toISOString();
const finding = { id: "fnd-1", severity: "critical", title: "The index is corrupt", summary: "Its checksum does not match.", impact: "Git cannot stage." };
const report = {
  repositoryId: "repo-1",
  status: "recovery-required",
  confidence: "high",
  lastScanAt: hourAgo,
  safeMode: false,
  criticalFindings: 1,
  groups: [{ id: "grp-1", rootCause: "Index corruption", severity: "critical", findings: [finding], recommendedRecipeId: "repair-index-rebuild" }],
};
const runs = [
  { id: "rrn-2", findingGroupId: "grp-1", recipeId: "repair-index-rebuild", result: "partial", startedAt: hourAgo, remainingFindingIds: ["fnd-1"] },
  { id: "rrn-1", findingGroupId: "grp-0", recipeId: "repair-stale-lock", result: "verified-healthy", startedAt: hourAgo, remainingFindingIds: [] },
];

beforeEach(() => useHealth.setState({ byRepo: {} }));
afterEach(() => {
  setBridge(undefined);
  vi.restoreAllMocks();
});

describe("the Doctor on opening", () => {
  it("shows the stored report and the repairs done, in words, without scanning", async () => {
    const calls = answerCommands({
      health_last: () => report,
      doctor_findings: () => [finding],
      repair_runs_list: () => runs,
      maintenance_list: () => [],
    });
    render(<DoctorView repository={repository} />);
    const status = await screen.findByTestId("doctor-status");
    expect(status.textContent).toContain("Needs recovery");
    expect(status.textContent).toContain("3 h ago");
    expect(status.textContent).not.toMatch(/recovery-required|\d{4}-\d\d-\d\dT/);
    const group = screen.getByTestId("doctor-group");
    expect(group.textContent).toContain("Critical");
    expect(group.textContent).toContain("The index is corrupt");
    expect(group.textContent).not.toContain("repair-index-rebuild");
    const rows = (await screen.findAllByTestId("doctor-repair-run")).map((r) => r.textContent);
    expect(rows[0]).toContain("Index rebuild: Partly repaired");
    expect(rows[0]).toContain("1 problem remained");
    expect(rows[1]).toContain("Stale lock: Repaired and checked");
    expect(calls.map(([c]) => c)).not.toContain("doctor_scan");
    expect(useHealth.getState().byRepo["repo-1"]?.report?.status).toBe("recovery-required");
  });

  it("says a repository was never checked, lists no repairs, and scans only when asked", async () => {
    const calls = answerCommands({
      health_last: () => null,
      doctor_findings: () => [],
      repair_runs_list: () => [],
      maintenance_list: () => [],
      doctor_scan: () => ({ ...report, status: "healthy", groups: [] }),
    });
    render(<DoctorView repository={repository} />);
    await screen.findByTestId("doctor-never");
    expect(screen.getByTestId("doctor-repairs").textContent).toContain("No repair has been run here.");
    // Before the first check there is no report to export.
    for (const id of ["doctor-plain", "doctor-technical"]) expect(screen.getByTestId(id)).toHaveProperty("disabled", true);
    expect(calls.map(([c]) => c)).not.toContain("doctor_scan");
    fireEvent.click(screen.getByTestId("doctor-scan"));
    expect((await screen.findByTestId("doctor-status")).textContent).toContain("Healthy");
    expect(screen.queryByTestId("doctor-never")).toBeNull();
    for (const id of ["doctor-plain", "doctor-technical"]) expect(screen.getByTestId(id)).toHaveProperty("disabled", false);
    expect(calls.filter(([c]) => c === "doctor_scan")).toEqual([
      ["doctor_scan", { repoId: "repo-1", deep: false, requestId: expect.any(String) }],
    ]);
  });

  it("shows a check and a repair made elsewhere when it appears again", async () => {
    let last: unknown = null;
    let done: unknown[] = [];
    answerCommands({
      health_last: () => last,
      doctor_findings: () => [],
      repair_runs_list: () => done,
      maintenance_list: () => [],
    });
    const first = render(<DoctorView repository={repository} />);
    await screen.findByTestId("doctor-never");
    first.unmount();
    last = report;
    done = runs;
    render(<DoctorView repository={repository} />);
    expect((await screen.findByTestId("doctor-status")).textContent).toContain("Needs recovery");
    expect(await screen.findAllByTestId("doctor-repair-run")).toHaveLength(2);
    expect(screen.queryByTestId("doctor-never")).toBeNull();
  });
});

describe("checkpoints", () => {
  it("restores a checkpoint from its row through the confirmation flow, named by its label and time", async () => {
    answerCommands({
      capsule_list: () => [],
      checkpoint_list: () => [
        { id: "chk-9", repositoryId: "repo-1", label: "pre-caution op-5d1c2a90", createdAt: hourAgo, sizeBytes: 2048, pinned: false, scope: "refs, index" },
      ],
    });
    const restore = vi.spyOn(operationFlow, "startRestore").mockImplementation(() => {});
    render(<CheckpointsView repository={repository} />);
    const row = await screen.findByTestId("checkpoint-row");
    expect(row.textContent).toContain("branches and HEAD, staging area");
    expect(row.textContent).toContain("Taken before a change");
    expect(row.textContent).not.toContain("op-5d1c2a90");
    fireEvent.click(within(row).getByTestId("checkpoint-restore"));
    await vi.waitFor(() => expect(restore).toHaveBeenCalledTimes(1));
    const pending = restore.mock.calls[0][0];
    expect(pending.request).toEqual({ repositoryId: "repo-1", checkpointId: "chk-9", domains: ["complete"] });
    expect(pending.preview.checkpoint).toContain("Taken before a change");
    expect(pending.preview.checkpoint).not.toContain(hourAgo);
  });

  it("names each row by the change it was taken before and when, as the result screens do, with no internal id", async () => {
    const opId = "op-0b1f7f5e-6f59-4d7e-9b8e-1d2c3b4a5f60";
    answerCommands({
      capsule_list: () => [{ id: "cap-1", label: `pre-destructive ${opId}`, operationId: opId, createdAt: hourAgo, sizeBytes: 1, pinned: false }],
      checkpoint_list: () => [{ id: "chk-2", label: "pre-caution op-aaaa", createdAt: hourAgo, sizeBytes: 1, pinned: false, scope: "refs" }],
      operation_get: ({ operationId }: { operationId: string }) =>
        operationId === opId ? tx({ id: opId, type: "reset", startedAt: "2026-12-18T10:18:17Z" }) : null,
    });
    render(<CheckpointsView repository={repository} />);
    const capsule = await screen.findByTestId("capsule-row");
    await vi.waitFor(() => expect(capsule.textContent).toContain("Reset · "));
    expect(capsule.textContent).toMatch(/Reset · \S+2026, \d+:18:17/);
    expect(capsule.textContent).not.toContain(opId);
    // Unknown to the journal: its label in words.
    expect((await screen.findByTestId("checkpoint-row")).textContent).toContain("Taken before a change");
  });

  it("names the program's own checkpoints by what they came before and keeps a user's label", () => {
    expect(checkpointLabel("pre-restore op-77")).toBe("Taken before a restore");
    expect(checkpointLabel("pre-destructive op-1")).toBe("Taken before a change");
    expect(checkpointLabel("Before the release")).toBe("Before the release");
  });
});

describe("a maintenance task's description", () => {
  it("sets the Git commands it quotes as code instead of showing backticks", async () => {
    answerCommands({
      health_last: () => null,
      doctor_findings: () => [],
      repair_runs_list: () => [],
      maintenance_list: () => [
        { id: "commit-graph", title: "Build the commit-graph", description: "Speeds up history. Rebuild: `git maintenance run --task=commit-graph`. Nothing else." },
        { id: "odd", title: "Odd", description: "A stray ` stays." },
      ],
    });
    render(<DoctorView repository={repository} />);
    const [first, second] = await screen.findAllByTestId("maintenance-description");
    expect(first.textContent).not.toContain("`");
    expect(first.querySelector("code")?.textContent).toBe("git maintenance run --task=commit-graph");
    expect(second.textContent).toBe("A stray ` stays.");
  });
});
