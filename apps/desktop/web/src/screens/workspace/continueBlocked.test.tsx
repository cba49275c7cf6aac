import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { OperationInProgress, RepositoryStatus } from "../../bridge/commands/workspace";
import { createWorkspaceStore, type WorkspaceHooks } from "../../state/workspace";
import { InProgress } from "./WorkspaceView";

function renderInProgress(op: OperationInProgress) {
  const startOperation = vi.fn<WorkspaceHooks["startOperation"]>(async () => null);
  const store = createWorkspaceStore("r", { showError: () => {}, intent: (k) => k, startOperation });
  const status: RepositoryStatus = {
    head: { kind: "branch", ref: "refs/heads/main" }, staged: [], unstaged: [], untracked: [], conflicted: [], stashes: [],
    isShallow: false, isPartialClone: false, sparseCheckout: false, inProgress: op,
  };
  store.setState({ status });
  render(<InProgress store={store} />);
  return { startOperation, button: screen.getByTestId("op-continue") as HTMLButtonElement };
}

const merge = (conflictedPaths: string[]): OperationInProgress => ({ kind: "merge", conflictedPaths, canContinue: true, canAbort: true });

describe("continuing an operation that stopped", () => {
  it.each([
    [["a.txt", "b.txt"], "Resolve the 2 conflicted files and mark them resolved before continuing."],
    [["a.txt"], "Resolve the conflicted file and mark it resolved before continuing."],
  ])("cannot continue while %j are unresolved, and says why", (paths, why) => {
    const { startOperation, button } = renderInProgress(merge(paths));
    expect(button.disabled).toBe(true);
    expect(button.title).toBe(why);
    expect(screen.getByTestId("op-continue-why").textContent).toBe(why);
    fireEvent.click(button);
    expect(startOperation).not.toHaveBeenCalled();
    // Abort stays open: it is the way out of the conflicts.
    expect((screen.getByTestId("op-abort") as HTMLButtonElement).disabled).toBe(false);
  });

  it("continues once every conflict is resolved", () => {
    const { startOperation, button } = renderInProgress({ ...merge([]), kind: "rebase", canSkip: true });
    expect(button.disabled).toBe(false);
    expect(screen.queryByTestId("op-continue-why")).toBeNull();
    fireEvent.click(button);
    expect(startOperation).toHaveBeenCalledWith(expect.objectContaining({ type: "operation-continue", repositoryId: "r" }));
  });
});
