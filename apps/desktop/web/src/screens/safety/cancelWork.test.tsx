import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { answerCommands } from "../../testing/fakeBridge";
import { DoctorView } from "./DoctorView";
import { LostWorkView } from "./LostWorkView";
import { held, report, repository, runRepair } from "./doctor.fixtures";


/** The answer of work stopped on request, as the native side sends it. */
function cancelled(what: string) {
  return {
    code: "KVR-OPERATION-0010",
    summary: "Cancelled.",
    whatHappened: `"${what}" was cancelled before it finished.`,
    whatRemainsSafe: "Anything partially created was removed; nothing else changed.",
    recommendedAction: "Start it again when you are ready.",
  };
}

afterEach(() => setBridge(undefined));

describe("long safety work can be cancelled", () => {
  it("a scan cancelled keeps the last report and says so, not as an error", async () => {
    const answer = held<unknown>();
    const calls = answerCommands({
      health_last: () => report,
      doctor_findings: () => [],
      repair_runs_list: () => [],
      maintenance_list: () => [],
      doctor_scan: () => answer.promise,
      doctor_cancel: () => true,
    });
    render(<DoctorView repository={repository} />);
    await screen.findByTestId("doctor-status");
    fireEvent.click(screen.getByTestId("doctor-deep-scan"));
    const cancel = await screen.findByTestId("doctor-scan-cancel");
    expect(cancel).toHaveProperty("disabled", false);
    fireEvent.click(cancel);
    fireEvent.click(cancel);
    const scanId = calls.find(([c]) => c === "doctor_scan")![1].requestId;
    expect(typeof scanId).toBe("string");
    expect(calls.filter(([c]) => c === "doctor_cancel")).toEqual([["doctor_cancel", { requestId: scanId }]]);
    expect(cancel).toHaveProperty("disabled", true);
    expect(screen.getByTestId("doctor-scanning").textContent).toContain("Cancelling");

    answer.reject(cancelled("Health scan"));
    const line = await screen.findByTestId("doctor-scan-cancelled");
    expect(line.textContent).toContain("Cancelled.");
    expect(screen.queryByTestId("doctor-scanning")).toBeNull();
    expect(screen.queryByTestId("error-what-happened")).toBeNull();
    expect(screen.getByTestId("doctor-status").dataset.status).toBe("healthy");
    expect(screen.getByTestId("doctor-scan")).toHaveProperty("disabled", false);

    // The next scan starts clean, under a new id.
    answerCommands({ doctor_scan: () => report, maintenance_list: () => [], repair_runs_list: () => [] });
    fireEvent.click(screen.getByTestId("doctor-scan"));
    await waitFor(() => expect(screen.queryByTestId("doctor-scan-cancelled")).toBeNull());
  });

  it("a repair cancelled between steps names what ran and leaves the dialog usable", async () => {
    const answer = held<unknown>();
    const { calls, dialog, run } = await runRepair("interrupted-merge-recovery", "Recover from an interrupted merge", answer.promise, {
      doctor_cancel: () => true,
    });
    fireEvent.click(await within(dialog).findByTestId("repair-cancel"));
    const runId = calls.find(([c]) => c === "repair_run")![1].requestId;
    expect(calls.filter(([c]) => c === "doctor_cancel")).toEqual([["doctor_cancel", { requestId: runId }]]);
    expect(within(dialog).getByTestId("repair-running").textContent).toContain("waiting for the current step");

    answer.reject(cancelled("Recover from an interrupted merge after step 1 of 3 (create-temp-ref)"));
    const line = await within(dialog).findByTestId("repair-cancelled");
    expect(line.textContent).toContain("Cancelled.");
    expect(line.textContent).toContain("after step 1 of 3 (create-temp-ref)");
    expect(within(dialog).queryByTestId("repair-running")).toBeNull();
    expect(within(dialog).queryByTestId("repair-result")).toBeNull();
    expect(within(dialog).queryByTestId("error-what-happened")).toBeNull();
    expect(run).toHaveProperty("disabled", false);
    // The run is recorded and the repository may have been put back: both are read again.
    await waitFor(() => expect(calls.filter(([c]) => c === "repair_runs_list").length).toBeGreaterThan(1));
    expect(calls.some(([c, a]) => c === "doctor_scan" && a.deep === false)).toBe(true);
  });

  it("a lost-work search cancelled shows no list and can be run again", async () => {
    const answers = [held<unknown>(), held<unknown>()];
    let n = 0;
    const calls = answerCommands({ lostwork_list: () => answers[n++].promise, lostwork_cancel: () => true });
    render(<LostWorkView repository={repository} />);
    fireEvent.click(await screen.findByTestId("lostwork-cancel"));
    const firstId = calls[0][1].requestId;
    expect(calls[1]).toEqual(["lostwork_cancel", { requestId: firstId }]);
    expect(screen.getByTestId("lostwork-cancel")).toHaveProperty("disabled", true);

    answers[0].reject(cancelled("Lost-work search"));
    expect((await screen.findByTestId("lostwork-cancelled")).textContent).toContain("Cancelled.");
    expect(screen.queryByTestId("lostwork-none")).toBeNull();
    expect(screen.queryByTestId("error-what-happened")).toBeNull();
    expect(screen.getByTestId("lostwork-deep")).toHaveProperty("disabled", false);

    fireEvent.click(screen.getByTestId("lostwork-retry"));
    await screen.findByTestId("lostwork-searching");
    expect(screen.getByTestId("lostwork-cancel")).toHaveProperty("disabled", false);
    expect(calls[2][0]).toBe("lostwork_list");
    expect(calls[2][1].requestId).not.toBe(firstId);
    answers[1].resolve([]);
    await screen.findByText("No lost work was found.");
    expect(screen.queryByTestId("lostwork-cancelled")).toBeNull();
  });

  it("a failure that is not a cancel is still shown as an error", async () => {
    answerCommands({
      lostwork_list: () => Promise.reject({ code: "KVR-X", summary: "It broke.", whatHappened: "a", whatRemainsSafe: "b", recommendedAction: "c" }),
      lostwork_cancel: () => true,
    });
    render(<LostWorkView repository={repository} />);
    expect(await screen.findByText(/It broke\./)).toBeTruthy();
    expect(screen.queryByTestId("lostwork-cancelled")).toBeNull();
  });
});

describe("a lost-work search that finds nothing", () => {
  it.each([
    [false, "No lost work was found."],
    [true, "No lost work was found, not even among the unreachable objects."],
  ])("says so (deep search: %s)", async (deep, words) => {
    answerCommands({ lostwork_list: () => [], lostwork_cancel: () => true });
    render(<LostWorkView repository={repository} />);
    if (deep) fireEvent.click(await screen.findByTestId("lostwork-deep"));
    await waitFor(() => expect(screen.getByTestId("lostwork-none").textContent).toContain(words));
    // It says what the screen is for, and offers the deeper search when that was not the one run.
    expect(screen.getByTestId("lostwork-none").textContent).toContain("so they can be recovered as a branch");
    expect(screen.queryByTestId("lostwork-deep-search") !== null).toBe(!deep);
  });
});

describe("a lost commit's line", () => {
  it("counts its files and says when it was made in words", async () => {
    const candidate = (changedFiles: number) => ({
      id: `lw-${changedFiles}`,
      oid: `${changedFiles}`.repeat(40),
      subject: "A commit that was lost",
      author: "Ada",
      committedAt: new Date(Date.now() - 2 * 3600 * 1000).toISOString(),
      changedFiles,
      additions: 5,
      deletions: 1,
    });
    answerCommands({ lostwork_list: () => [candidate(3), candidate(1)], lostwork_cancel: () => true });
    render(<LostWorkView repository={repository} />);
    const rows = await screen.findAllByTestId("lostwork-row");
    expect(rows.map((r) => within(r).getByTestId("lostwork-files").textContent)).toEqual([
      "3 changed files (+5 −1)",
      "1 changed file (+5 −1)",
    ]);
    expect(rows[0].textContent).toContain("2 h ago");
    expect(rows[0].textContent).not.toMatch(/\d{4}-\d\d-\d\dT/);
    expect(within(rows[0]).getByLabelText("Branch name")).toHaveProperty("value", "recovered-3333333");
  });
});
