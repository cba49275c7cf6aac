import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { tx } from "../../state/operationFlow.fixtures";
import { useViewState } from "../../state/viewState";
import { TransactionDetails } from "./TransactionDetails";

describe("TransactionDetails", () => {
  it("lists the steps taken in words, with the git command line only in expert mode", () => {
    const steps = [
      { sequence: 1, stepType: "checkpoint", status: "completed", cancellationBehavior: "safe-before-start" },
      { sequence: 2, stepType: "commit-object", status: "completed", redactedCommand: "git commit-tree abc -m x" },
      { sequence: 3, stepType: "stash-apply", status: "skipped", redactedCommand: "git stash apply" },
      { sequence: 4, stepType: "brand-new-step", status: "failed" },
    ] as ReturnType<typeof tx>["executedSteps"];
    useViewState.setState({ expertMode: false });
    const { unmount } = render(<TransactionDetails tx={tx({ executedSteps: steps })} />);
    const plain = screen.getByTestId("operation-result-steps").textContent ?? "";
    for (const shown of ["1. Took a checkpoint (done)", "2. Wrote the commit (done)", "3. Brought your changes back (skipped)", "4. Brand new step (failed)"]) {
      expect(plain).toContain(shown);
    }
    for (const raw of ["commit-object", "stash-apply", "completed", "git commit-tree"]) expect(plain).not.toContain(raw);
    unmount();
    useViewState.setState({ expertMode: true });
    render(<TransactionDetails tx={tx({ executedSteps: steps })} />);
    const expert = screen.getByTestId("operation-result-steps").textContent ?? "";
    expect(expert).toContain("2. Wrote the commit (done): git commit-tree abc -m x");
    expect(expert).toContain("4. Brand new step (failed)");
    useViewState.setState({ expertMode: false });
  });
});
