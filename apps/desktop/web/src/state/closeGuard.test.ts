import { beforeEach, describe, expect, it, vi } from "vitest";
import { watchCloseGuard, type WatchedFlow } from "./closeGuard";
import { conflictText, unsavedDrafts, useDrafts, type DraftsState } from "./drafts";
import type { FlowPhase } from "./operationFlow";

function fakeFlow(phase: FlowPhase = "idle") {
  const listeners = new Set<() => void>();
  let state = { phase };
  const flow: WatchedFlow = {
    getState: () => state,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  return { flow, setPhase: (p: FlowPhase) => ((state = { phase: p }), listeners.forEach((l) => l())) };
}

const conflict = (text: string, original = "a\n<<<<<<<\n", stateToken = "t1") => ({ stateToken, original, text });

describe("drafts", () => {
  beforeEach(() => useDrafts.setState({ commitMessages: {}, conflicts: {} }));

  it.each<[string, number, Pick<DraftsState, "commitMessages" | "conflicts">]>([
    ["nothing typed", 0, { commitMessages: {}, conflicts: {} }],
    ["a message of blanks only", 0, { commitMessages: { r: " \n\t" }, conflicts: {} }],
    ["a message in each of two repositories", 2, { commitMessages: { r: "Fix", s: "Add" }, conflicts: {} }],
    ["an editor left as it was filled", 0, { commitMessages: {}, conflicts: { k: conflict("a\n<<<<<<<\n") } }],
    ["an edited editor", 1, { commitMessages: {}, conflicts: { k: conflict("a\n") } }],
    ["an editor emptied on purpose", 2, { commitMessages: { r: "Fix" }, conflicts: { k: conflict("") } }],
  ])("%s: %i unsaved", (_what, count, state) => {
    expect(unsavedDrafts(state)).toBe(count);
  });

  it("keeps a conflict's text for that conflict only and forgets it when cleared", () => {
    const drafts = useDrafts.getState();
    drafts.setConflictText("r", "f.txt", conflict("mine", "theirs", "t1"));
    expect(conflictText(useDrafts.getState(), "r", "f.txt", "t1", "theirs")).toBe("mine");
    // The same path conflicting again (a new token), or another repository's file, starts from its content.
    expect(conflictText(useDrafts.getState(), "r", "f.txt", "t2", "fresh")).toBe("fresh");
    expect(conflictText(useDrafts.getState(), "s", "f.txt", "t1", "other")).toBe("other");
    drafts.clearConflict("r", "f.txt");
    expect(conflictText(useDrafts.getState(), "r", "f.txt", "t1", "theirs")).toBe("theirs");
    expect(unsavedDrafts(useDrafts.getState())).toBe(0);
  });

  it("forgets the conflict texts of files no longer conflicted, in that repository only", () => {
    const drafts = useDrafts.getState();
    drafts.setConflictText("r", "a.txt", conflict("mine a"));
    drafts.setConflictText("r", "b.txt", conflict("mine b"));
    drafts.setConflictText("s", "a.txt", conflict("other repository"));
    useDrafts.getState().keepConflicts("r", ["b.txt"]);
    expect(conflictText(useDrafts.getState(), "r", "a.txt", "t1", "fresh")).toBe("fresh");
    expect(conflictText(useDrafts.getState(), "r", "b.txt", "t1", "fresh")).toBe("mine b");
    expect(conflictText(useDrafts.getState(), "s", "a.txt", "t1", "fresh")).toBe("other repository");
    expect(unsavedDrafts(useDrafts.getState())).toBe(2);
  });

  it("an emptied message is no draft at all", () => {
    useDrafts.getState().setCommitMessage("r", "Fix");
    useDrafts.getState().setCommitMessage("r", "");
    expect(useDrafts.getState().commitMessages).toEqual({});
  });
});

describe("close guard", () => {
  beforeEach(() => useDrafts.setState({ commitMessages: {}, conflicts: {} }));

  it("tells the shell each time the guard turns, and only then", () => {
    const { flow, setPhase } = fakeFlow();
    const send = vi.fn(async (_guarded: boolean) => null);
    const stop = watchCloseGuard(flow, send);
    const sent = () => send.mock.calls.map(([guarded]) => guarded);
    expect(sent()).toEqual([false]);

    useDrafts.getState().setCommitMessage("r", "W");
    useDrafts.getState().setCommitMessage("r", "WIP");
    expect(sent()).toEqual([false, true]);
    setPhase("running"); // still guarded: nothing new to say
    useDrafts.getState().setCommitMessage("r", "");
    expect(sent()).toEqual([false, true]);
    setPhase("result");
    expect(sent()).toEqual([false, true, false]);
    setPhase("undoing");
    expect(sent()).toEqual([false, true, false, true]);
    setPhase("undone");
    for (const phase of ["planning", "confirm", "rehearsing", "undo-confirm", "failed"] as FlowPhase[]) setPhase(phase);
    expect(sent()).toEqual([false, true, false, true, false]);

    stop();
    useDrafts.getState().setCommitMessage("r", "late");
    setPhase("running");
    expect(sent()).toHaveLength(5);
  });

  it("starts guarded when the page already holds a draft, and survives a shell that refuses", async () => {
    useDrafts.getState().setConflictText("r", "f", conflict("edited"));
    const send = vi.fn(async () => Promise.reject(new Error("no shell")));
    const stop = watchCloseGuard(fakeFlow().flow, send);
    expect(send).toHaveBeenCalledWith(true);
    await Promise.resolve();
    stop();
  });
});
