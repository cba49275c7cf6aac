import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { OperationFlow } from "../../state/operationFlow";
import { fakeClient, kvr, preview, tx } from "../../state/operationFlow.fixtures";
import { ConfirmationFlowView } from "./ConfirmationFlow";
import { capsuleCreateChange, composerChange } from "../../state/directChanges";
import { flowTitles } from "../../state/startOperation";

function deferredAnswer() {
  let resolve!: (value: string[] | null) => void;
  const promise = new Promise<string[] | null>((res) => (resolve = res));
  return { promise, resolve };
}

describe("undo in the confirmation flow", () => {
  it("a restore names its checkpoint by the change and time, and shows the refs, files and risk before it runs", async () => {
    const { client } = fakeClient({
      execute: vi.fn(async () =>
        tx({ type: "cherry-pick", affectedRefs: [{ ref: "refs/heads/main", before: "aaaaaaaaaaaaaaaa", after: "bbbbbbbbbbbbbbbb" }], affectedPaths: ["side.txt"] }),
      ),
    });
    const flow = new OperationFlow(client, flowTitles);
    render(<ConfirmationFlowView flow={flow} />);
    await act(() => flow.start({ requestId: "r", repositoryId: "repo-1", type: "cherry-pick", intent: "pick" }));
    await act(() => flow.run());
    fireEvent.click(screen.getByTestId("operation-undo"));
    await act(async () => {});
    const named = screen.getByTestId("restore-checkpoint").textContent!;
    expect(named).toContain("Cherry-pick");
    expect(named).not.toContain("cap-1");
    expect(screen.getByTestId("restore-refs").textContent).toContain("main: bbbbbbb → aaaaaaa");
    expect(screen.getByTestId("restore-refs-details").textContent).toContain("refs/heads/main: bbbbbbbbbbbbbbbb → aaaaaaaaaaaaaaaa");
    expect(screen.getByTestId("restore-files").textContent).toContain("side.txt");
    expect(screen.getByTestId("restore-risk").textContent).toContain("fresh checkpoint");
    expect(screen.getByTestId("restore-parts").textContent).toContain("untracked files");
    expect(screen.queryByText(/complete/)).toBeNull();
    expect(client.restore).not.toHaveBeenCalled();
  });

  it.each([
    { name: "newer work is named with where it stays kept", answer: ["README.md", "docs/notes.md"] as string[] | null },
    { name: "untouched files carry no extra warning", answer: [] as string[] | null },
    { name: "an answer that could not tell says so", answer: null as string[] | null },
  ])("the undo's preview asks which files it writes over: $name", async ({ answer }) => {
    const asked = deferredAnswer();
    const { client } = fakeClient({
      execute: vi.fn(async () => tx({ type: "reset", affectedPaths: ["README.md"] })),
      restoreOverwrites: vi.fn(() => asked.promise),
    });
    const flow = new OperationFlow(client, flowTitles);
    render(<ConfirmationFlowView flow={flow} />);
    await act(() => flow.start({ requestId: "r", repositoryId: "repo-1", type: "reset", intent: "reset" }));
    await act(() => flow.run());
    fireEvent.click(screen.getByTestId("operation-undo"));
    await act(async () => {});
    expect(client.restoreOverwrites).toHaveBeenCalledWith({ repositoryId: "repo-1", checkpointId: "cap-1", domains: ["complete"] });
    // Until the answer comes the undo cannot run: the list is what the user confirms.
    expect(screen.getByTestId("restore-overwritten-checking")).toBeTruthy();
    expect((screen.getByTestId("operation-undo-run") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("operation-undo-run"));
    expect(client.restore).not.toHaveBeenCalled();

    await act(async () => asked.resolve(answer));
    expect(screen.queryByTestId("restore-overwritten-checking")).toBeNull();
    if (answer && answer.length > 0) {
      const shown = screen.getByTestId("restore-overwritten");
      expect(shown.textContent).toContain("Files overwritten");
      expect(shown.textContent).toContain(`(${answer.length})`);
      for (const path of answer) expect(shown.textContent).toContain(path.split("/").pop()!);
      expect(screen.getByTestId("restore-overwritten-note").textContent).toContain("own checkpoint keeps them");
    } else {
      expect(screen.queryByTestId("restore-overwritten")).toBeNull();
    }
    if (answer === null) {
      expect(screen.getByTestId("restore-overwritten-unknown").textContent).toContain("could not be checked");
    } else {
      expect(screen.queryByTestId("restore-overwritten-unknown")).toBeNull();
    }
    expect((screen.getByTestId("operation-undo-run") as HTMLButtonElement).disabled).toBe(false);
    await act(async () => fireEvent.click(screen.getByTestId("operation-undo-run")));
    expect(client.restore).toHaveBeenCalledTimes(1);
  });

  it("a question that fails shows as not told, never as nothing overwritten", async () => {
    const { client } = fakeClient({
      execute: vi.fn(async () => tx({ type: "reset" })),
      restoreOverwrites: vi.fn(async () => {
        throw new Error("the bridge went away");
      }),
    });
    const flow = new OperationFlow(client, flowTitles);
    render(<ConfirmationFlowView flow={flow} />);
    await act(() => flow.start({ requestId: "r", repositoryId: "repo-1", type: "reset", intent: "reset" }));
    await act(() => flow.run());
    await act(async () => fireEvent.click(screen.getByTestId("operation-undo")));
    expect(screen.getByTestId("restore-overwritten-unknown")).toBeTruthy();
    expect((screen.getByTestId("operation-undo-run") as HTMLButtonElement).disabled).toBe(false);
  });

  it("an inverse opened from Operation history says which change it undoes, before and after it runs, and its steps in words", async () => {
    const staged = tx({
      type: "stage",
      intent: "Stage part of notes.txt",
      checkpointId: null,
      undoRoute: {
        kind: "operation",
        inverse: { repositoryId: "repo-1", type: "unstage", parameters: { entriesBack: "kept" } },
        reason: null,
        steps: [],
      },
    });
    const { client } = fakeClient({
      plan: vi.fn(async () =>
        preview({ operationType: "unstage", riskLevel: "safe", summary: "Put back the index entries of 1 file as they were before the stage." }),
      ),
      execute: vi.fn(async () =>
        tx({
          type: "unstage",
          checkpointId: null,
          executedSteps: [{ sequence: 1, stepType: "restore-index-entries", status: "completed", cancellationBehavior: "safe-before-start" }],
          undoRoute: { kind: "none", reason: null, steps: [] },
        }),
      ),
    });
    const flow = new OperationFlow(client, flowTitles);
    render(<ConfirmationFlowView flow={flow} />);
    act(() => void flow.openResult(staged));
    // The journaled change's own result names nothing it undoes.
    expect(screen.queryByTestId("operation-undo-of")).toBeNull();
    expect(screen.queryByTestId("operation-undo-none")).toBeNull();
    fireEvent.click(screen.getByTestId("operation-undo"));
    await act(async () => {});
    expect(client.plan).toHaveBeenCalledWith(expect.objectContaining({ type: "unstage", parameters: { entriesBack: "kept" } }));
    const before = screen.getByTestId("operation-undo-of").textContent!;
    expect(before).toBe("This undoes “Stage part of notes.txt”.");
    expect(screen.getByTestId("operation-summary").textContent).toContain("as they were before the stage");
    await act(() => flow.run());
    expect(screen.getByTestId("operation-undo-of").textContent).toBe(before);
    const result = screen.getByTestId("operation-result").textContent!;
    expect(result).toContain("Put the index entries back (done)");
    expect(result).not.toMatch(/restore-index-entries|Restore index entries/);
    // A new start names no undo.
    await act(() => flow.start({ requestId: "r2", repositoryId: "repo-1", type: "stage", intent: "Stage a.txt" }));
    expect(screen.queryByTestId("operation-undo-of")).toBeNull();
  });

  it("the undo of a push refused because someone pushed since says so, where a plain forced push keeps git's words", async () => {
    const leaseMoved = () => kvr("KVR-REMOTE-0412", 'The live tip of "origin/main" no longer matches the lease basis recorded when the operation was simulated.');
    const forcedPreview = preview({
      operationType: "force-push",
      refMovements: [{ ref: "refs/remotes/origin/main", before: "bbbbbbbbbbbbbbbb", after: "aaaaaaaaaaaaaaaa" }],
    });
    const pushed = tx({
      type: "push",
      intent: "Push to origin",
      checkpointId: null,
      undoRoute: {
        kind: "operation",
        inverse: { repositoryId: "repo-1", type: "force-push", parameters: { sourceCommit: "aaaaaaaaaaaaaaaa", leaseBasis: "bbbbbbbbbbbbbbbb" } },
        reason: null,
        steps: [],
      },
    });
    for (const asUndo of [true, false]) {
      const { client } = fakeClient({
        plan: vi.fn(async () => forcedPreview),
        execute: vi.fn(async () => {
          throw leaseMoved();
        }),
      });
      const flow = new OperationFlow(client, flowTitles);
      const { unmount } = render(<ConfirmationFlowView flow={flow} />);
      if (asUndo) {
        act(() => void flow.openResult(pushed));
        fireEvent.click(screen.getByTestId("operation-undo"));
        await act(async () => {});
      } else {
        await act(() => flow.start({ requestId: "r", repositoryId: "repo-1", type: "force-push", intent: "Force push main" }));
      }
      await act(() => flow.run());
      const words = screen.getByTestId("operation-failed").textContent!;
      const error = flow.getState().error!;
      // The code stays the server's refusal, for a support request.
      expect(error.kvr?.code).toBe("KVR-REMOTE-0412");
      if (asUndo) {
        expect(words).toContain("Someone pushed to origin/main after your push.");
        expect(words).toContain("the server keeps their work");
        expect(words).not.toMatch(/re-run the preview|lease basis/);
      } else {
        expect(words).toContain("lease basis");
      }
      unmount();
    }
  });

  it("a change that cannot be undone says so and what to do instead, with no Undo button", async () => {
    const { client } = fakeClient({
      execute: vi.fn(async () =>
        tx({
          type: "stash-clear",
          checkpointId: null,
          rollbackPlan: { available: false, steps: ["Look for the entries in the reflog"], limitations: "Cleared entries are gone." },
          undoRoute: { kind: "none", reason: "Cleared entries are gone.", steps: ["Look for the entries in the reflog"] },
        }),
      ),
    });
    const flow = new OperationFlow(client, flowTitles);
    render(<ConfirmationFlowView flow={flow} />);
    await act(() => flow.start({ requestId: "r", repositoryId: "repo-1", type: "stash-clear", intent: "clear" }));
    await act(() => flow.run());
    expect(screen.queryByTestId("operation-undo")).toBeNull();
    const none = screen.getByTestId("operation-undo-none").textContent!;
    expect(none).toContain("Cleared entries are gone.");
    expect(none).toContain("Look for the entries in the reflog");
  });
});

describe("direct changes", () => {
  const group = (id: string, message: string, filePaths: string[]) => ({ id, purpose: id, suggestedMessage: message, filePaths, validationCommands: [] });

  it("the composer's preview lists each commit with exactly its files, untracked ones named, and leaves out empty groups", async () => {
    const apply = vi.fn(async () => ({
      preOid: "1111111111",
      groups: [{ groupId: "g1", committedOid: "2222222222" }, { groupId: "g2", committedOid: "3333333333" }],
      rollbackOffer: null,
    }));
    const createCheckpoint = vi.fn(async () => ({ id: "cap-7", label: "x" }));
    const change = composerChange({
      repositoryId: "repo-1",
      branch: "refs/heads/main",
      headOid: "1111111111",
      groups: [group("g1", "feat: one", ["a.txt", "new.txt"]), group("g0", "empty", []), group("g2", "docs", ["README.md"])],
      untracked: new Set(["new.txt"]),
      client: { createCheckpoint, apply },
    });
    const flow = new OperationFlow(fakeClient().client, flowTitles);
    render(<ConfirmationFlowView flow={flow} />);
    act(() => flow.startDirect(change));
    const groups = screen.getAllByTestId("composer-preview-group").map((g) => [...g.querySelectorAll('[role="option"]')].map((li) => li.textContent));
    expect(groups).toEqual([["a.txt", "new.txt (untracked: becomes tracked)"], ["README.md"]]);
    expect(screen.getByTestId("operation-risk").textContent).toContain("Caution");
    expect(screen.queryByTestId("operation-rehearse")).toBeNull();
    expect(createCheckpoint).not.toHaveBeenCalled();

    await act(() => flow.run());
    // The checkpoint is taken before anything is committed.
    expect(createCheckpoint.mock.invocationCallOrder[0]).toBeLessThan(apply.mock.invocationCallOrder[0]);
    expect(apply).toHaveBeenCalledWith([expect.objectContaining({ id: "g1" }), expect.objectContaining({ id: "g2" })]);
    const result = flow.getState().result!;
    expect(result).toMatchObject({
      status: "succeeded",
      checkpointId: "cap-7",
      affectedRefs: [{ ref: "refs/heads/main", before: "1111111111", after: "3333333333" }],
      affectedPaths: ["a.txt", "new.txt", "README.md"],
    });
    expect(flow.undoRequest()).toEqual({ repositoryId: "repo-1", checkpointId: "cap-7", domains: ["complete"] });
  });

  it("an apply the composer stopped says where, and is still undone from its checkpoint", async () => {
    const change = composerChange({
      repositoryId: "repo-1",
      branch: "refs/heads/main",
      headOid: "1111111111",
      groups: [group("g1", "feat: one", ["a.txt"]), group("g2", "docs", ["README.md"])],
      untracked: new Set(),
      client: {
        createCheckpoint: async () => ({ id: "cap-8" }),
        apply: async () => ({
          preOid: "1111111111",
          groups: [{ groupId: "g1", committedOid: "2222222222" }, { groupId: "g2", committedOid: null, skippedReason: "validation failed" }],
          rollbackOffer: { failedGroupId: "g2", createdOids: ["2222222222"], resetTarget: "1111111111" },
        }),
      },
    });
    const result = await change.run(() => {});
    expect(result.status).toBe("requires-intervention");
    expect(result.redactedError).toContain("docs");
    expect(result.validationResults.map((v) => v.passed)).toEqual([true, false]);
    expect(result.affectedPaths).toEqual(["a.txt"]);
    const flow = new OperationFlow(fakeClient().client, flowTitles);
    flow.openResult(result);
    expect(flow.undoRequest()).toEqual({ repositoryId: "repo-1", checkpointId: "cap-8", domains: ["complete"] });
  });

  it("a new checkpoint changes nothing and says it has nothing to undo", async () => {
    const flow = new OperationFlow(fakeClient().client, flowTitles);
    render(<ConfirmationFlowView flow={flow} />);
    act(() => flow.startDirect(capsuleCreateChange("repo-1", "Create checkpoint", async () => ({ id: "cap-1", label: "Create checkpoint", sizeBytes: 10 }))));
    expect(screen.getByTestId("operation-risk").textContent).toContain("Informational");
    await act(() => flow.run());
    expect(screen.queryByTestId("operation-undo")).toBeNull();
    expect(screen.getByTestId("operation-undo-none").textContent).toContain("nothing to undo");
  });
});
