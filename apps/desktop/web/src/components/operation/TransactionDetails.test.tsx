import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { preview, tx } from "../../state/operationFlow.fixtures";
import { PreviewDetails } from "./PreviewDetails";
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

  it("says a run Git stopped at a conflict stopped, lists no move for it, and tells what to do next", () => {
    const stopped = tx({
      type: "merge",
      status: "partially-succeeded",
      affectedRefs: [],
      executedSteps: [
        { sequence: 1, stepType: "merge", status: "failed", redactedCommand: "git merge --ff clash", cancellationBehavior: "safe-before-start" },
      ],
    } as Partial<ReturnType<typeof tx>>);
    render(<TransactionDetails tx={stopped} />);
    expect(screen.getByTestId("operation-status").textContent).toBe("Status: Stopped at a conflict, waiting for you");
    const next = screen.getByTestId("operation-stopped").textContent ?? "";
    for (const words of ["Merge stopped at a conflict.", "resolve each conflicted file", "Continue", "Abort"]) expect(next).toContain(words);
    expect(screen.queryByTestId("operation-result-refs")).toBeNull();
    expect(screen.getByTestId("operation-result-steps").textContent).toContain("1. Merged (stopped at a conflict)");
  });

  it.each([
    ["a branch", "refs/heads/feature/login", "feature/login"],
    ["a remote-tracking branch", "refs/remotes/origin/main", "origin/main"],
    ["a tag", "refs/tags/v1.0", "tag v1.0"],
    ["the stash", "refs/stash", "the stash list"],
  ])("names %s it moved as the user knows it, with short ids; the full values only behind Details", (_what, ref, shown) => {
    const before = "1".repeat(40);
    const after = "2".repeat(40);
    render(<TransactionDetails tx={tx({ type: "push", affectedRefs: [{ ref, before, after }] })} />);
    const refs = screen.getByTestId("operation-result-refs").textContent ?? "";
    expect(refs).toContain(`${shown}: 1111111 → 2222222`);
    expect(refs).not.toContain(ref);
    const details = screen.getByTestId("operation-result-refs-details");
    expect(details.hasAttribute("open")).toBe(false);
    expect(details.textContent).toContain(`${ref}: ${before} → ${after}`);
  });

  it("names the commit an annotated tag stands on, as its preview did, not the tag object git made", () => {
    const commit = "a".repeat(40);
    const tagObject = "b".repeat(40);
    const made = tx({ type: "tag-create", affectedRefs: [{ ref: "refs/tags/v1", before: null, after: tagObject }] } as Partial<ReturnType<typeof tx>>);
    const { unmount } = render(<TransactionDetails tx={made} planned={[{ ref: "refs/tags/v1", before: null, after: commit }]} />);
    const refs = screen.getByTestId("operation-result-refs").textContent ?? "";
    expect(refs).toContain("aaaaaaa");
    expect(refs).not.toContain("bbbbbbb");
    // The exact value stays in the details.
    expect(screen.getByTestId("operation-result-refs-details").textContent).toContain(tagObject);
    unmount();
    // A branch moves where git says, whatever was planned.
    const moved = tx({ type: "reset", affectedRefs: [{ ref: "refs/heads/main", before: commit, after: tagObject }] } as Partial<ReturnType<typeof tx>>);
    render(<TransactionDetails tx={moved} planned={[{ ref: "refs/heads/main", before: commit, after: "c".repeat(40) }]} />);
    expect(screen.getByTestId("operation-result-refs").textContent).toContain("bbbbbbb");
  });

  it("reads a rename's old name as deleted, as its preview did, from the word the native record gives", () => {
    const old = "a".repeat(40);
    const moves = [
      { ref: "refs/heads/old", before: old, after: null },
      { ref: "refs/heads/new", before: null, after: old },
    ];
    const { unmount } = render(<PreviewDetails preview={preview({ operationType: "branch-rename", refsWithoutAfter: "deleted", refMovements: moves })} expert={false} />);
    expect(screen.getByTestId("operation-refs").textContent).toContain("old: aaaaaaa → (deleted)");
    unmount();
    render(<TransactionDetails tx={tx({ type: "branch-rename", refsWithoutAfter: "deleted", affectedRefs: moves } as Partial<ReturnType<typeof tx>>)} />);
    const refs = screen.getByTestId("operation-result-refs").textContent ?? "";
    expect(refs).toContain("old: aaaaaaa → (deleted)");
    expect(refs).toContain("new: (none) → aaaaaaa");
    expect(refs).not.toContain("the new tip");
  });

  it.each([
    ["unreachable", "rolled-back", "The remote could not be reached.", "put back from the checkpoint"],
    [null, "failed", "Git stopped before the change was complete.", "The checkpoint taken before the run keeps"],
  ])("tells a failed run (%s) in the four sentences, without git's words, a code or a path", (kind, status, what, safe) => {
    const failed = tx({
      type: "pull",
      status,
      failureKind: kind,
      checkpointId: null,
      redactedError: "KVR-GIT-RUNTIME-0003: A Git command failed. Git said: From file:///tmp/x/origin fatal: Not possible to fast-forward, aborting.",
    } as Partial<ReturnType<typeof tx>>);
    render(<TransactionDetails tx={failed} />);
    const panel = screen.getByTestId("error-panel").textContent ?? "";
    expect(screen.getByTestId("error-summary").textContent).toBe("Pull did not finish.");
    expect(screen.getByTestId("error-what-happened").textContent).toBe(what);
    expect(screen.getByTestId("error-what-remains-safe").textContent).toContain(safe);
    expect(screen.getByTestId("error-recommended-action").textContent).not.toBe("");
    const page = screen.getByTestId("operation-result").textContent ?? "";
    for (const raw of ["KVR-", "fatal", "/tmp", "file://"]) {
      expect(panel).not.toContain(raw);
      expect(page).not.toContain(raw);
    }
  });
});
