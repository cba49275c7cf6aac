// A repository's overview shows its health as the doctor keeps it: the
// stored report when there is one, else the first quick check that
// health_get makes, and takes the user to the Doctor.
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { useHealth } from "../../state/health";
import { useRepositoryView } from "../../state/repositoryView";
import { answerCommands } from "../../testing/fakeBridge";
import { OverviewView } from "./OverviewView";

const repository = { id: "repo-1", displayName: "demo", pathAlias: "~/demo", remotes: [], monitoringEnabled: true } as unknown as Repository;
const report = (status: string, findings: number) => ({
  repositoryId: "repo-1", status, lastScanAt: new Date().toISOString(), safeMode: false,
  groups: [{ id: "g", rootCause: "r", severity: "warning", findings: Array.from({ length: findings }, (_, i) => ({ id: `f${i}` })) }],
});

afterEach(() => {
  setBridge(undefined);
  useHealth.setState({ byRepo: {} });
});

describe("the overview's health", () => {
  it("shows what health_get answers and opens the Doctor", async () => {
    const calls = answerCommands({ health_get: () => report("attention", 2) });
    render(<OverviewView repository={repository} />);
    const health = await screen.findByText("Needs attention");
    expect(health.closest("dd")!.textContent).toContain("2 problems found");
    expect(calls.map(([cmd]) => cmd)).toEqual(["health_get"]);

    fireEvent.click(screen.getByTestId("overview-open-doctor"));
    expect(useRepositoryView.getState().chosen["repo-1"]).toBe("doctor");
  });

  it("says it is checking while the first check runs, and shows its failure", async () => {
    let fail!: (reason: unknown) => void;
    answerCommands({ health_get: () => new Promise((_, reject) => (fail = reject)) });
    render(<OverviewView repository={repository} />);
    await screen.findByText("Checking…");
    fail({ code: "KVR-GIT-RUNTIME-0001", summary: "No Git executable was found.", whatHappened: "w", whatRemainsSafe: "s", recommendedAction: "r" });
    await screen.findByTestId("error-panel");
    expect(screen.queryByText("Checking…")).toBeNull();
  });
});
