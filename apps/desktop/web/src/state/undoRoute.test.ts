import { describe, expect, it } from "vitest";
import type { OperationTransaction } from "../bridge/commands/operations";
import { tx } from "./operationFlow.fixtures";
import { undoRouteOf, unmetExpectation, type UndoRoute } from "./undoRoute";

const safe = (patch: Partial<OperationTransaction>) =>
  tx({ checkpointId: null, rollbackPlan: { available: true, steps: [] }, riskLevel: "safe", ...patch });

describe("undoRouteOf", () => {
  const cases: [string, OperationTransaction, UndoRoute][] = [
    [
      "a new branch is deleted again, even when its start point is reached by nothing else",
      safe({ type: "branch-create", inputParameters: { name: "feature" }, affectedRefs: [{ ref: "refs/heads/feature", before: null, after: "f00d" }] }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "branch-delete",
          parameters: { name: "feature", force: "true" },
          expect: { refs: [{ ref: "refs/heads/feature", oid: "f00d" }] },
        },
      },
    ],
    [
      "a recovered branch is deleted again",
      safe({
        type: "lost-work-recover",
        inputParameters: { candidateOid: "abc", branchName: "recovered-abc" },
        affectedRefs: [{ ref: "refs/heads/recovered-abc", before: null, after: "abc" }],
      }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "branch-delete",
          parameters: { name: "recovered-abc", force: "true" },
          expect: { refs: [{ ref: "refs/heads/recovered-abc", oid: "abc" }] },
        },
      },
    ],
    [
      "a deleted branch comes back at the tip the journal recorded",
      safe({
        type: "branch-delete",
        inputParameters: { name: "topic" },
        affectedRefs: [{ ref: "refs/heads/topic", before: "1111111", after: null }],
      }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "branch-create",
          parameters: { name: "topic", startPoint: "1111111" },
          expect: { refs: [{ ref: "refs/heads/topic", oid: null }] },
        },
      },
    ],
    [
      "a new stash entry is popped with the entry read at planning time, its staged changes staged again",
      safe({ type: "stash-create", affectedRefs: [{ ref: "refs/stash", before: null, after: "5ta5h" }] }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "stash-apply",
          parameters: { index: "0", pop: "true", restoreIndex: "true" },
          needsStashOid: 0,
          expect: { refs: [{ ref: "refs/stash", oid: "5ta5h" }] },
        },
      },
    ],
    [
      "a stash entry made keeping the index is popped without putting an index back: the staged changes never left",
      safe({
        type: "stash-create",
        inputParameters: { keepIndex: "true" },
        affectedRefs: [{ ref: "refs/stash", before: null, after: "5ta5h" }],
      }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "stash-apply",
          parameters: { index: "0", pop: "true" },
          needsStashOid: 0,
          expect: { refs: [{ ref: "refs/stash", oid: "5ta5h" }] },
        },
      },
    ],
    [
      "a commit without a checkpoint is reset softly to the tip before it",
      safe({ type: "commit", affectedRefs: [{ ref: "refs/heads/main", before: "2222222", after: "3333333" }] }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "reset",
          parameters: { mode: "soft", target: "2222222" },
          expect: { refs: [{ ref: "refs/heads/main", oid: "3333333" }], headOn: "refs/heads/main" },
        },
      },
    ],
    [
      "a cherry-pick without a checkpoint is reset to the tip before it",
      safe({ type: "cherry-pick", inputParameters: { oids: "x" }, affectedRefs: [{ ref: "refs/heads/main", before: "4444444", after: "4545454" }] }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "reset",
          parameters: { mode: "hard", target: "4444444" },
          expect: { refs: [{ ref: "refs/heads/main", oid: "4545454" }], headOn: "refs/heads/main" },
        },
      },
    ],
    [
      "a cherry-pick whose new tip was not recorded has no exact inverse: nothing proves the branch still holds it",
      safe({ type: "cherry-pick", inputParameters: { oids: "x" }, affectedRefs: [{ ref: "refs/heads/main", before: "4444444" }] }),
      { kind: "none", reason: null, steps: [] },
    ],
    [
      "a commit that kept a checkpoint (an amend) is restored from it",
      tx({ type: "commit", inputParameters: { amend: "true" }, affectedRefs: [{ ref: "refs/heads/main", before: "5" }] }),
      { kind: "restore", request: { repositoryId: "repo-1", checkpointId: "cap-1", domains: ["complete"] } },
    ],
    [
      "a branch created with a checkpoint is still undone by deleting it: a restore leaves created refs",
      tx({ type: "branch-create", inputParameters: { name: "f" }, affectedRefs: [{ ref: "refs/heads/f", before: null, after: "0f0f" }] }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "branch-delete",
          parameters: { name: "f", force: "true" },
          expect: { refs: [{ ref: "refs/heads/f", oid: "0f0f" }] },
        },
      },
    ],
    [
      "a stash pop is restored from its checkpoint",
      tx({ type: "stash-apply", inputParameters: { index: "0", pop: "true" } }),
      { kind: "restore", request: { repositoryId: "repo-1", checkpointId: "cap-1", domains: ["complete"] } },
    ],
    [
      "a run that stopped part-way is put back from its checkpoint",
      tx({ type: "merge", status: "requires-intervention" }),
      { kind: "restore", request: { repositoryId: "repo-1", checkpointId: "cap-1", domains: ["complete"] } },
    ],
    [
      "a failed run changed nothing to undo",
      tx({ type: "merge", status: "failed", rollbackPlan: { available: true, checkpointId: "cap-1", steps: ["s"] } }),
      { kind: "none", reason: null, steps: ["s"] },
    ],
    [
      "a change with neither says why, and what to do instead",
      safe({
        type: "stash-clear",
        rollbackPlan: { available: false, steps: ["Look in the reflog"], limitations: "Cleared entries are gone." },
      }),
      { kind: "none", reason: "Cleared entries are gone.", steps: ["Look in the reflog"] },
    ],
    [
      "a branch created and switched to, without a checkpoint, has no exact inverse",
      safe({ type: "branch-create", inputParameters: { name: "f", switch: "true" }, rollbackPlan: { available: true, steps: ["Delete branch f"] } }),
      { kind: "none", reason: null, steps: ["Delete branch f"] },
    ],
  ];
  it.each(cases)("%s", (_, transaction, route) => {
    expect(undoRouteOf(transaction)).toEqual(route);
  });

  it("takes the repository from the flow's request when the record has none", () => {
    const route = undoRouteOf(tx({ repositoryId: null }), "repo-9");
    expect(route).toEqual({ kind: "restore", request: { repositoryId: "repo-9", checkpointId: "cap-1", domains: ["complete"] } });
  });
});

describe("unmetExpectation", () => {
  const now = { head: "refs/heads/main", refs: { "refs/heads/main": "aaa", "refs/heads/topic": "bbb" } };
  const cases: [string, Parameters<typeof unmetExpectation>[0], ReturnType<typeof unmetExpectation>][] = [
    ["nothing expected", undefined, null],
    ["every ref where the change left it", { refs: [{ ref: "refs/heads/main", oid: "aaa" }], headOn: "refs/heads/main" }, null],
    ["a branch moved since", { refs: [{ ref: "refs/heads/topic", oid: "ccc" }] }, { ref: "refs/heads/topic", expected: "ccc", actual: "bbb" }],
    ["a branch deleted since", { refs: [{ ref: "refs/heads/gone", oid: "ddd" }] }, { ref: "refs/heads/gone", expected: "ddd", actual: null }],
    ["a deleted branch made again", { refs: [{ ref: "refs/heads/topic", oid: null }] }, { ref: "refs/heads/topic", expected: null, actual: "bbb" }],
    ["another branch checked out", { refs: [], headOn: "refs/heads/topic" }, { ref: "HEAD", expected: "refs/heads/topic", actual: "refs/heads/main" }],
  ];
  it.each(cases)("%s", (_, expect_, unmet) => {
    expect(unmetExpectation(expect_, now)).toEqual(unmet);
  });
});
