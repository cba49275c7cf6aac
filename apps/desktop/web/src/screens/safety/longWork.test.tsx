import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { answerCommands } from "../../testing/fakeBridge";
import { DoctorView } from "./DoctorView";
import { LostWorkView } from "./LostWorkView";
import { held, report, repository, runRepair } from "./doctor.fixtures";


afterEach(() => setBridge(undefined));

describe("long safety work shows it is under way and cannot be sent twice", () => {
  it.each([
    ["doctor-scan", false, "Checking the repository's health"],
    ["doctor-deep-scan", true, "Running a deep scan"],
  ])("%s names its scan while it runs, with both scan buttons disabled", async (button, deep, words) => {
    const answer = held<unknown>();
    const calls = answerCommands({
      health_last: () => null,
      doctor_findings: () => [],
      repair_runs_list: () => [],
      maintenance_list: () => [],
      doctor_scan: () => answer.promise,
    });
    render(<DoctorView repository={repository} />);
    await screen.findByTestId("doctor-never");
    fireEvent.click(screen.getByTestId(button));
    const line = await screen.findByTestId("doctor-scanning");
    expect(line.textContent).toContain(words);
    expect(line.getAttribute("role")).toBe("status");
    expect(screen.getByTestId("doctor-scan")).toHaveProperty("disabled", true);
    expect(screen.getByTestId("doctor-deep-scan")).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByTestId("doctor-scan"));
    fireEvent.click(screen.getByTestId("doctor-deep-scan"));
    expect(calls.filter(([c]) => c === "doctor_scan")).toEqual([
      ["doctor_scan", { repoId: "repo-1", deep, requestId: expect.any(String) }],
    ]);
    answer.release(report);
    expect((await screen.findByTestId("doctor-status")).textContent).toContain("Healthy");
    expect(screen.queryByTestId("doctor-scanning")).toBeNull();
    expect(screen.getByTestId("doctor-scan")).toHaveProperty("disabled", false);
  });

  it("a failed scan ends the busy line and shows the error", async () => {
    answerCommands({
      health_last: () => null,
      doctor_findings: () => [],
      repair_runs_list: () => [],
      maintenance_list: () => [],
      doctor_scan: () => Promise.reject({ code: "KVR-X", summary: "The scan failed.", whatHappened: "a", whatRemainsSafe: "b", recommendedAction: "c" }),
    });
    render(<DoctorView repository={repository} />);
    await screen.findByTestId("doctor-never");
    fireEvent.click(screen.getByTestId("doctor-deep-scan"));
    expect(await screen.findByText(/The scan failed\./)).toBeTruthy();
    expect(screen.queryByTestId("doctor-scanning")).toBeNull();
    expect(screen.getByTestId("doctor-deep-scan")).toHaveProperty("disabled", false);
  });

  it("a repair names its recipe while it runs and is sent once", async () => {
    const answer = held<unknown>();
    const { calls, dialog, run } = await runRepair("repair-stale-lock", "Remove the stale lock", answer.promise, { doctor_scan: () => report });
    expect((await within(dialog).findByTestId("repair-running")).textContent).toContain("Running Remove the stale lock");
    expect(run).toHaveProperty("disabled", true);
    fireEvent.click(run);
    expect(calls.filter(([c]) => c === "repair_run")).toHaveLength(1);
    answer.release({ result: "verified-healthy" });
    await within(dialog).findByTestId("repair-result");
    expect(within(dialog).queryByTestId("repair-running")).toBeNull();
  });

  it("the lost-work search says which search runs and holds the deep switch until it answers", async () => {
    const answers = [held<unknown>(), held<unknown>()];
    const calls = answerCommands({ lostwork_list: (args) => answers[args.deep ? 1 : 0].promise });
    render(<LostWorkView repository={repository} />);
    const line = await screen.findByTestId("lostwork-searching");
    expect(line.textContent).toContain("Looking for lost work");
    expect(line.textContent).not.toContain("unreachable");
    const deep = screen.getByTestId("lostwork-deep");
    expect(deep).toHaveProperty("disabled", true);
    expect(screen.queryByTestId("lostwork-none")).toBeNull();
    answers[0].release([]);
    await screen.findByText("No lost work was found.");
    expect(deep).toHaveProperty("disabled", false);
    fireEvent.click(deep);
    expect((await screen.findByTestId("lostwork-searching")).textContent).toContain("every unreachable object");
    expect(deep).toHaveProperty("disabled", true);
    answers[1].release([{ oid: "a".repeat(40), subject: "Lost change", author: "Ann", committedAt: "x", changedFiles: [] }]);
    expect((await screen.findByTestId("lostwork-row")).textContent).toContain("Lost change");
    expect(screen.queryByTestId("lostwork-searching")).toBeNull();
    expect(calls).toEqual([
      ["lostwork_list", { repoId: "repo-1", deep: false, requestId: expect.any(String) }],
      ["lostwork_list", { repoId: "repo-1", deep: true, requestId: expect.any(String) }],
    ]);
  });
});
