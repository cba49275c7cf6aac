import { describe, expect, it } from "vitest";
import type { NativeUndoRoute, OperationTransaction } from "../bridge/commands/operations";
import { tx } from "./operationFlow.fixtures";
import { restoreProposal, undoRouteOf, unmetExpectation, type UndoRoute } from "./undoRoute";

const proposed = (undoRoute: NativeUndoRoute | null, patch: Partial<OperationTransaction> = {}) => tx({ ...patch, undoRoute });

// Which way back a change has is the native side's answer (its table tests
// live with the engine); the page shows that answer in its own terms.
describe("undoRouteOf", () => {
  const cases: [string, OperationTransaction, UndoRoute][] = [
    [
      "an inverse is planned as proposed, with the refs it expects",
      proposed({
        kind: "operation",
        inverse: {
          repositoryId: "repo-1",
          type: "branch-delete",
          parameters: { force: "true", name: "feature" },
          expect: { refs: [{ ref: "refs/heads/feature", oid: "f00d" }] },
        },
        reason: null,
        steps: [],
      }),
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
      "a popped stash entry's object is asked for, and the branch HEAD must be on is kept",
      proposed({
        kind: "operation",
        inverse: {
          repositoryId: "repo-1",
          type: "stash-apply",
          parameters: { index: "0", pop: "true" },
          needsStashOid: 0,
          expect: { refs: [{ ref: "refs/stash", oid: "5ta5h" }], headOn: "refs/heads/main" },
        },
        reason: null,
        steps: [],
      }),
      {
        kind: "operation",
        request: {
          repositoryId: "repo-1",
          type: "stash-apply",
          parameters: { index: "0", pop: "true" },
          needsStashOid: 0,
          expect: { refs: [{ ref: "refs/stash", oid: "5ta5h" }], headOn: "refs/heads/main" },
        },
      },
    ],
    [
      "what the native side leaves null is left out, and a ref that must not exist stays null",
      proposed({
        kind: "operation",
        inverse: {
          repositoryId: "repo-1",
          type: "branch-create",
          parameters: { name: "topic", startPoint: "1111111" },
          needsStashOid: null,
          expect: { refs: [{ ref: "refs/heads/topic", oid: null }], headOn: null },
        },
        reason: null,
        steps: [],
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
      "a checkpoint restore is shown as proposed",
      proposed(restoreProposal("repo-1", "cap-7")),
      { kind: "restore", request: { repositoryId: "repo-1", checkpointId: "cap-7", domains: ["complete"] } },
    ],
    [
      "no way back says why, and what to do instead",
      proposed({ kind: "none", reason: "Cleared entries are gone.", steps: ["Look in the reflog"] }),
      { kind: "none", reason: "Cleared entries are gone.", steps: ["Look in the reflog"] },
    ],
    [
      "the page never finds a way back of its own: a checkpointed change the native side offers none for has none",
      proposed({ kind: "none", reason: null, steps: [] }, { checkpointId: "cap-1" }),
      { kind: "none", reason: null, steps: [] },
    ],
    [
      "a change the page made itself, with no proposal, is undone by nothing here and says what to do",
      proposed(null, { rollbackPlan: { available: false, steps: ["Delete it by hand"], limitations: "Nothing to undo." } }),
      { kind: "none", reason: "Nothing to undo.", steps: ["Delete it by hand"] },
    ],
  ];
  it.each(cases)("%s", (_, transaction, route) => {
    expect(undoRouteOf(transaction)).toEqual(route);
  });

  it("has nothing to show without a change", () => {
    expect(undoRouteOf(null)).toBeNull();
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
