// What the Doctor and Lost work tests share: a repository, a healthy report,
// answers the test releases when it chooses, and a repair started from the
// Doctor's dialog.
import { createElement } from "react";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { expect } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { answerCommands, type CommandHandlers } from "../../testing/fakeBridge";
import { DoctorView } from "./DoctorView";

export const repository = { id: "repo-1", displayName: "demo", pathAlias: "~/demo" } as Repository;
export const report = { repositoryId: "repo-1", status: "healthy", lastScanAt: new Date().toISOString(), safeMode: false, groups: [] };

/** An answer the test releases (or refuses) when it chooses. */
export function held<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, release: resolve, reject };
}

/**
 * Renders the Doctor on a report whose one finding group recommends `recipe`
 * ("title"), opens the repair dialog and runs it; the run answers `answer`.
 */
export async function runRepair(recipe: string, title: string, answer: Promise<unknown>, extra: CommandHandlers = {}) {
  const broken = {
    ...report,
    status: "recovery-required",
    groups: [{ id: "grp-1", rootCause: "Broken", severity: "error", findings: [], recommendedRecipeId: recipe }],
  };
  const calls = answerCommands({
    health_last: () => broken,
    doctor_findings: () => [],
    repair_runs_list: () => [],
    maintenance_list: () => [],
    repair_recipe: () => ({ id: recipe, title, summary: "s", steps: [] }),
    repair_run: () => answer,
    doctor_scan: () => broken,
    ...extra,
  });
  render(createElement(DoctorView, { repository }));
  fireEvent.click(await screen.findByTestId("doctor-repair"));
  const dialog = await screen.findByTestId("repair-dialog");
  const run = await within(dialog).findByTestId("repair-run");
  await waitFor(() => expect(run).toHaveProperty("disabled", false));
  fireEvent.click(run);
  return { calls, dialog, run };
}
