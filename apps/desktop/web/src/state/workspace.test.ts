// The workspace store against a fake native side: which requests it sends,
// and what it does when the diff changed since it was shown.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandFailure, setBridge, type RawBridge } from "../bridge/client";
import type { WorkingFileDiff, RepositoryStatus } from "../bridge/commands/workspace";
import { useDrafts } from "./drafts";
import { tx } from "./operationFlow.fixtures";
import { createWorkspaceStore, type OperationRequest } from "./workspace";

const change = (path: string, staged: boolean) => ({
  id: path, path, kind: "modified" as const, staged, additions: 1, deletions: 1, isBinary: false, isLfs: false,
});

function status(): RepositoryStatus {
  return {
    head: { kind: "branch", ref: "refs/heads/main" }, headOid: "a".repeat(40), indexTreeOid: "b".repeat(40),
    staged: [], unstaged: [change("src/a.c", false)], untracked: [], conflicted: [], stashes: [],
    isShallow: false, isPartialClone: false, sparseCheckout: false,
  };
}

function diff(token: string): WorkingFileDiff {
  return {
    path: "src/a.c", kind: "modified", stateToken: token, isBinary: false, isImage: false,
    hunks: [{
      id: "h0", header: "@@ -1,2 +1,2 @@", oldStart: 1, oldLines: 2, newStart: 1, newLines: 2, staged: false,
      lines: [{ kind: "del", content: "x" }, { kind: "add", content: "y" }, { kind: "context", content: "z" }],
    }],
  };
}

const stale = {
  code: "KVR-OPERATION-0413", summary: "The diff changed after it was opened.", whatHappened: "w",
  whatRemainsSafe: "Nothing was staged, unstaged, or discarded.", recommendedAction: "r",
};

interface Call { cmd: string; args: Record<string, unknown> }

function fakeBridge(answers: { diffTokens: string[]; stageFails?: unknown; cut?: boolean }) {
  const calls: Call[] = [];
  let diffCalls = 0;
  const bridge: RawBridge = {
    async invoke(cmd, args) {
      calls.push({ cmd, args: args as Record<string, unknown> });
      switch (cmd) {
        case "repository_status": return status();
        case "repository_diff": {
          const answer = diff(answers.diffTokens[Math.min(diffCalls++, answers.diffTokens.length - 1)]);
          return answers.cut ? { ...answer, shownBytes: 8_388_000, totalBytes: 20_971_520 } : answer;
        }
        case "operation_execute_direct":
          if (answers.stageFails) throw answers.stageFails;
          return tx({ id: "op1", type: "stage", status: "succeeded" });
        default: throw new Error(`unexpected ${cmd}`);
      }
    },
    shell: async () => null,
    listen: async () => () => {},
  };
  return { bridge, calls };
}

const hooks = { showError: () => {}, intent: (key: string) => key, startOperation: async () => null };

describe("staging lines", () => {
  afterEach(() => setBridge(undefined));

  it("stages and unstages whole files by sending their paths as a list", async () => {
    for (const type of ["stage", "unstage"] as const) {
      const fake = fakeBridge({ diffTokens: ["t1"] });
      setBridge(fake.bridge);
      const store = createWorkspaceStore("repo1", hooks);
      expect(await store.getState().stageFiles(["src/a.c", "x, y.txt"], type)).toBe(true);
      const sent = fake.calls.find((c) => c.cmd === "operation_execute_direct")!.args.request as Record<string, any>;
      expect(sent).toMatchObject({ repositoryId: "repo1", type, parameters: { paths: ["src/a.c", "x, y.txt"] } });
    }
  });

  it("sends the picked line with the shown diff's token", async () => {
    const fake = fakeBridge({ diffTokens: ["t1"] });
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    await store.getState().refresh();
    store.getState().clickLine({ hunk: 0, line: 1 }, false);
    expect(await store.getState().stageLines()).toBe(true);
    const sent = fake.calls.find((c) => c.cmd === "operation_execute_direct")!.args.request as Record<string, any>;
    expect(sent.type).toBe("stage");
    expect(sent.repositoryId).toBe("repo1");
    expect(JSON.parse(sent.parameters.partialDiff)).toEqual({
      path: "src/a.c", staged: false, expectedStateToken: "t1", selections: [{ hunkId: "h0", lineIndexes: [1] }],
    });
  });

  it("offers no lines of a diff that shows only its beginning", async () => {
    const fake = fakeBridge({ diffTokens: ["t1"], cut: true });
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    await store.getState().refresh();
    expect(store.getState().diff?.totalBytes).toBe(20_971_520);
    expect(store.getState().canPickLines()).toBe(false);
    store.getState().clickLine({ hunk: 0, line: 1 }, false);
    await store.getState().stageLines();
    expect(fake.calls.some((c) => c.cmd === "operation_execute_direct" && "partialDiff" in ((c.args.request as any).parameters ?? {}))).toBe(false);
  });

  it("shows the steps of a stage of many files while it runs, and nothing for a few", async () => {
    const fake = fakeBridge({ diffTokens: ["t1"] });
    let progress: ((message: { payload: unknown }) => void) | null = null;
    let answerStage: (() => void) | null = null;
    const invoke = fake.bridge.invoke;
    setBridge({
      ...fake.bridge,
      invoke: (cmd, args) =>
        cmd === "operation_execute_direct"
          ? new Promise((resolve) => (answerStage = () => resolve(tx({ id: "op1", type: "stage", status: "succeeded" }))))
          : invoke(cmd, args),
      listen: async (_name, handler) => {
        progress = handler as typeof progress;
        return () => (progress = null);
      },
    });
    const store = createWorkspaceStore("repo1", hooks);
    await store.getState().refresh();
    const many = Array.from({ length: 150 }, (_, i) => `f${i}.txt`);
    const staging = store.getState().stageFiles(many, "stage");
    await vi.waitFor(() => expect(answerStage).not.toBeNull());
    expect(store.getState().work).toEqual({ type: "stage", count: 150, percent: null, phase: null });
    progress!({ payload: { operationId: "op1", status: "executing", percent: 10, phase: "Executing" } });
    // Another operation's report is not this one's.
    progress!({ payload: { operationId: "op2", status: "executing", percent: 95, phase: "Rolling back" } });
    expect(store.getState().work).toEqual({ type: "stage", count: 150, percent: 10, phase: "Executing" });
    progress!({ payload: { operationId: "op1", status: "validating", percent: 90, phase: "Validating postconditions" } });
    expect(store.getState().work?.percent).toBe(90);
    answerStage!();
    expect(await staging).toBe(true);
    expect(store.getState().work).toBeNull();
    expect(progress).toBeNull();

    answerStage = null;
    const few = store.getState().stageFiles(["src/a.c"], "stage");
    await vi.waitFor(() => expect(answerStage).not.toBeNull());
    expect(store.getState().work).toBeNull();
    answerStage!();
    await few;
  });

  describe("when the diff changed since it was shown", () => {
    let store: ReturnType<typeof createWorkspaceStore>;
    let fake: ReturnType<typeof fakeBridge>;
    beforeEach(async () => {
      fake = fakeBridge({ diffTokens: ["t1", "t2"], stageFails: stale });
      setBridge(fake.bridge);
      store = createWorkspaceStore("repo1", hooks);
      await store.getState().refresh();
      store.getState().clickLine({ hunk: 0, line: 0 }, false);
    });

    it("shows the refusal, reloads the diff and drops the stale pick", async () => {
      expect(await store.getState().stageLines()).toBe(false);
      const s = store.getState();
      expect(s.refusal?.kvr?.code).toBe("KVR-OPERATION-0413");
      expect(s.refusal?.kvr?.whatRemainsSafe).toBe("Nothing was staged, unstaged, or discarded.");
      expect(s.diff?.stateToken).toBe("t2");
      expect(s.lines.size).toBe(0);
      expect(fake.calls.filter((c) => c.cmd === "repository_diff")).toHaveLength(2);
    });

    it("never retries the refused change by itself", async () => {
      await store.getState().stageLines();
      expect(fake.calls.filter((c) => c.cmd === "operation_execute_direct")).toHaveLength(1);
    });
  });

  it("keeps the picked lines when a refresh brings the same diff back", async () => {
    const fake = fakeBridge({ diffTokens: ["t1"] });
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    await store.getState().refresh();
    store.getState().clickLine({ hunk: 0, line: 1 }, false);
    await store.getState().refresh();
    expect(store.getState().selectedKey).toBe("unstaged:src/a.c");
    expect(store.getState().lines.get("h0")?.has(1)).toBe(true);
  });

  it("shows another refusal without reloading", async () => {
    const other = { ...stale, code: "KVR-OPERATION-0002", summary: "The request was invalid." };
    const fake = fakeBridge({ diffTokens: ["t1"], stageFails: other });
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    await store.getState().refresh();
    store.getState().clickLine({ hunk: 0, line: 1 }, false);
    expect(await store.getState().stageLines()).toBe(false);
    expect(store.getState().refusal?.kvr?.code).toBe("KVR-OPERATION-0002");
    expect(store.getState().lines.get("h0")?.has(1)).toBe(true);
    expect(fake.calls.filter((c) => c.cmd === "repository_diff")).toHaveLength(1);
  });
});

describe("discarding", () => {
  afterEach(() => setBridge(undefined));

  it("opens the confirmation flow with the files' paths as a list", async () => {
    const fake = fakeBridge({ diffTokens: ["t1"] });
    setBridge(fake.bridge);
    const startOperation = vi.fn(async (_request: OperationRequest) => null);
    const store = createWorkspaceStore("repo1", { ...hooks, startOperation });
    await store.getState().planDiscard({ paths: ["src/a.c", "b, \"c\".txt"] }, "t");
    expect(startOperation.mock.calls[0][0]).toMatchObject({
      repositoryId: "repo1", type: "discard", parameters: { paths: ["src/a.c", "b, \"c\".txt"] },
    });
  });

  it("opens the confirmation flow with the picked lines and changes nothing itself", async () => {
    const fake = fakeBridge({ diffTokens: ["t1"] });
    setBridge(fake.bridge);
    const startOperation = vi.fn(async (_request: OperationRequest) => null);
    const store = createWorkspaceStore("repo1", { ...hooks, startOperation });
    await store.getState().refresh();
    store.getState().clickLine({ hunk: 0, line: 1 }, false);
    const selections = [{ hunkId: "h0", lineIndexes: [1] }];
    await store.getState().planDiscard({ partial: { path: "src/a.c", staged: false, expectedStateToken: "t1", selections } }, "t");

    const sent = startOperation.mock.calls[0][0];
    expect(sent).toMatchObject({ repositoryId: "repo1", type: "discard", intent: "workspace.intent.discard" });
    expect(JSON.parse(sent.parameters!.partialDiff as string)).toEqual({
      path: "src/a.c", staged: false, expectedStateToken: "t1", selections,
    });
    expect(fake.calls.map((c) => c.cmd)).not.toContain("operation_execute_direct");
    expect(store.getState().lines.get("h0")?.has(1)).toBe(true);

    await store.getState().operationSettled();
    expect(store.getState().lines.size).toBe(0);
    expect(fake.calls.filter((c) => c.cmd === "repository_status")).toHaveLength(2);
  });

  it("shows a stale diff's refusal beside the reloaded diff", async () => {
    const fake = fakeBridge({ diffTokens: ["t1", "t2"] });
    setBridge(fake.bridge);
    const refusal = new CommandFailure("operation_plan", stale, stale.summary);
    const store = createWorkspaceStore("repo1", { ...hooks, startOperation: async () => refusal });
    await store.getState().refresh();
    store.getState().clickLine({ hunk: 0, line: 1 }, false);
    await store.getState().planDiscard({ paths: ["src/a.c"] }, "t");
    expect(store.getState().refusal).toBe(refusal);
    expect(store.getState().diff?.stateToken).toBe("t2");
    expect(store.getState().lines.size).toBe(0);
  });

  it("asks the flow for a sequencer step with no parameters", async () => {
    const startOperation = vi.fn(async (_request: OperationRequest) => null);
    const store = createWorkspaceStore("repo1", { ...hooks, startOperation });
    await store.getState().planSequencer("operation-abort", "abort");
    expect(startOperation.mock.calls[0][0]).toEqual({ repositoryId: "repo1", type: "operation-abort", intent: "workspace.intent.sequencer" });
  });
});

describe("answering at once", () => {
  afterEach(() => setBridge(undefined));

  /** A native side whose status and staging answers wait until the test lets them go. */
  function heldBridge() {
    const calls: string[] = [];
    let staged = false;
    const held: Array<{ cmd: string; release: () => void }> = [];
    const bridge: RawBridge = {
      async invoke(cmd) {
        calls.push(cmd);
        if (cmd === "repository_diff") return diff("t1");
        if (cmd !== "repository_status" && cmd !== "operation_execute_direct") throw new Error(`unexpected ${cmd}`);
        // What the read sees is fixed when git runs, which is when it is sent.
        const seen = staged;
        await new Promise<void>((release) => held.push({ cmd, release }));
        if (cmd === "operation_execute_direct") {
          staged = true;
          return tx({ id: "op1", type: "stage", status: "succeeded" });
        }
        const s = status();
        if (seen) [s.staged, s.unstaged] = [[change("src/a.c", true)], []];
        return s;
      },
      shell: async () => null,
      listen: async () => () => {},
    };
    const release = async (cmd: string) => {
      const at = held.findIndex((h) => h.cmd === cmd);
      if (at < 0) throw new Error(`nothing held for ${cmd}`);
      held.splice(at, 1)[0].release();
      for (let i = 0; i < 10; i++) await Promise.resolve();
    };
    return { bridge, calls, held, release };
  }

  it("shows a read already under way and follows change events with one more read", async () => {
    const fake = heldBridge();
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    const first = store.getState().refresh();
    // Three change events while the first read runs.
    const later = [store.getState().refresh(), store.getState().refresh(), store.getState().refresh()];
    expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(1);
    await fake.release("repository_status");
    await first;
    expect(store.getState().rows.length).toBeGreaterThan(0);
    expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(2);
    await fake.release("repository_status");
    await Promise.all(later);
    expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(2);
    expect(store.getState().loadingStatus).toBe(false);
  });

  it("reads once after its own change: neither a change reported while it is sent nor its announcement reads again", async () => {
    const fake = heldBridge();
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    const opening = store.getState().refresh();
    await fake.release("repository_status");
    await opening;
    const reads = () => fake.calls.filter((c) => c === "repository_status").length;

    const staging = store.getState().stageFiles(["src/a.c"], "stage");
    await vi.waitFor(() => expect(fake.held.map((h) => h.cmd)).toEqual(["operation_execute_direct"]));
    // The watcher sees the index move before the answer comes.
    await store.getState().changed("watcher");
    expect(reads()).toBe(1);
    await fake.release("operation_execute_direct");
    expect(reads()).toBe(2);
    await fake.release("repository_status");
    expect(await staging).toBe(true);
    expect(store.getState().status?.staged.map((f) => f.path)).toEqual(["src/a.c"]);
    // The change's own announcement follows its answer.
    await store.getState().changed("operation-completed");
    expect(reads()).toBe(2);
    // Another program's change is read.
    const outside = store.getState().changed("operation-completed");
    expect(reads()).toBe(3);
    await fake.release("repository_status");
    await outside;
  });

  it("reads a change reported while its own change was sent when that change is refused", async () => {
    const fake = heldBridge();
    const invoke = fake.bridge.invoke;
    setBridge({
      ...fake.bridge,
      invoke: async (cmd, args) => {
        if (cmd === "operation_execute_direct") {
          await invoke(cmd, args);
          throw stale;
        }
        return invoke(cmd, args);
      },
    });
    const store = createWorkspaceStore("repo1", hooks);
    const opening = store.getState().refresh();
    await fake.release("repository_status");
    await opening;
    const staging = store.getState().stageFiles(["src/a.c"], "stage");
    await vi.waitFor(() => expect(fake.held.map((h) => h.cmd)).toEqual(["operation_execute_direct"]));
    await store.getState().changed("external-change");
    await fake.release("operation_execute_direct");
    expect(await staging).toBe(false);
    await vi.waitFor(() => expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(2));
    await fake.release("repository_status");
  });

  it("a view opened while a read runs shows that read and sends none of its own; with none running it reads", async () => {
    const fake = heldBridge();
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    const opening = store.getState().readOnce();
    const mounted = store.getState().readOnce();
    expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(1);
    await fake.release("repository_status");
    await Promise.all([opening, mounted]);
    expect(store.getState().rows.length).toBeGreaterThan(0);
    expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(1);
    // Back on the view later: nothing runs, so it reads afresh.
    const again = store.getState().readOnce();
    expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(2);
    await fake.release("repository_status");
    await again;
    expect(store.getState().loadingStatus).toBe(false);
  });

  it("marks the row pending, sends the change once and shows it from the read after the answer", async () => {
    const fake = heldBridge();
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    const opened = store.getState().refresh();
    await fake.release("repository_status");
    await opened;

    const staging = store.getState().stageFiles(["src/a.c"], "stage");
    expect(store.getState().pending.has("src/a.c")).toBe(true);
    // A second press while the first is under way sends nothing.
    expect(await store.getState().toggleStage()).toBe(false);
    expect(fake.calls.filter((c) => c === "operation_execute_direct")).toHaveLength(1);

    // A change event from the file watcher starts a read before the answer;
    // its answer still shows the old state, and the row stays pending.
    const event = store.getState().refresh();
    await fake.release("operation_execute_direct");
    // The store reads again at once, without waiting for the event's read.
    expect(fake.calls.filter((c) => c === "repository_status")).toHaveLength(3);
    await fake.release("repository_status");
    expect(store.getState().rows.find((r) => r.type === "file")?.group).toBe("unstaged");
    expect(store.getState().pending.has("src/a.c")).toBe(true);
    await fake.release("repository_status");
    expect(await staging).toBe(true);
    expect(store.getState().rows.find((r) => r.type === "file")?.group).toBe("staged");
    expect(store.getState().selectedKey).toBe("staged:src/a.c");
    expect(store.getState().pending.size).toBe(0);
    expect(store.getState().busy).toBe(false);
    // The event's follow-up read (begun after the first finished) is still to come.
    while (fake.held.length) await fake.release("repository_status");
    await event;
    expect(store.getState().rows.find((r) => r.type === "file")?.group).toBe("staged");
  });

  it("drops a read's answer that comes after a newer one is shown", async () => {
    const fake = heldBridge();
    setBridge(fake.bridge);
    const store = createWorkspaceStore("repo1", hooks);
    const opened = store.getState().refresh();
    await fake.release("repository_status");
    await opened;
    const event = store.getState().refresh(); // sees the unstaged file
    const staging = store.getState().stageFiles(["src/a.c"], "stage");
    await fake.release("operation_execute_direct");
    // The read after the answer comes back first, then the older one.
    const newer = fake.held.filter((h) => h.cmd === "repository_status")[1];
    fake.held.splice(fake.held.indexOf(newer), 1);
    newer.release();
    await staging;
    expect(store.getState().rows.find((r) => r.type === "file")?.group).toBe("staged");
    await fake.release("repository_status");
    expect(store.getState().rows.find((r) => r.type === "file")?.group).toBe("staged");
    while (fake.held.length) await fake.release("repository_status");
    await event;
  });
});

describe("committing", () => {
  afterEach(() => setBridge(undefined));

  it("takes the committed files out of Staged when the answer arrives, and an older read cannot bring them back", async () => {
    const held: Array<{ cmd: string; release: () => void }> = [];
    let committed = false;
    const sent: Record<string, unknown>[] = [];
    setBridge({
      async invoke(cmd, args) {
        if (cmd === "repository_diff") return diff("t1");
        const seen = committed;
        await new Promise<void>((release) => held.push({ cmd, release }));
        if (cmd === "repository_commit") {
          sent.push((args as { request: Record<string, unknown> }).request);
          committed = true;
          return { oid: "c".repeat(40), operationId: "op1", status: "succeeded", verified: true, outcome: "committed" };
        }
        if (cmd !== "repository_status") throw new Error(`unexpected ${cmd}`);
        const s = status();
        if (!seen) s.staged = [change("src/b.c", true)];
        return s;
      },
      shell: async () => null,
      listen: async () => () => {},
    });
    const release = async (cmd: string) => {
      const at = held.findIndex((h) => h.cmd === cmd);
      if (at < 0) throw new Error(`nothing held for ${cmd}`);
      held.splice(at, 1)[0].release();
      for (let i = 0; i < 10; i++) await Promise.resolve();
    };
    const staged = (store: ReturnType<typeof createWorkspaceStore>) =>
      store.getState().rows.filter((r) => r.type === "file" && r.group === "staged").length;
    const store = createWorkspaceStore("repo1", hooks);
    const opened = store.getState().refresh();
    await release("repository_status");
    await opened;
    expect(staged(store)).toBe(1);

    const committing = store.getState().commit({ message: "Add b\n\nWhy it matters", amend: false });
    expect(store.getState().pending.has("src/b.c")).toBe(true);
    expect(sent).toHaveLength(0);
    // The file watcher's read starts before the answer and still sees b.c staged.
    const event = store.getState().refresh();
    await release("repository_commit");
    expect(sent[0].expectedStagedPaths).toEqual(["src/b.c"]);
    // The answer alone ends the pending state: nothing is left dimmed under Staged.
    expect(store.getState().pending.size).toBe(0);
    expect(store.getState().busy).toBe(false);
    expect(staged(store)).toBe(0);
    expect(store.getState().lastCommit).toMatchObject({ oid: "c".repeat(40), subject: "Add b" });
    // The read sent before the answer comes back: it is not shown over it.
    await release("repository_status");
    expect(staged(store)).toBe(0);
    while (held.length) await release("repository_status");
    expect(await committing).toMatchObject({ outcome: "committed" });
    await event;
    expect(staged(store)).toBe(0);
  });
});

describe("conflict drafts", () => {
  afterEach(() => setBridge(undefined));

  it("a status read forgets the texts of files it no longer lists as conflicted", async () => {
    useDrafts.setState({ commitMessages: {}, conflicts: {} });
    const draft = { stateToken: "t", original: "<<<<<<<", text: "merged" };
    useDrafts.getState().setConflictText("repo1", "resolved-in-a-terminal.txt", draft);
    useDrafts.getState().setConflictText("repo1", "src/a.c", draft);
    const fake = fakeBridge({ diffTokens: ["t1"] });
    setBridge(fake.bridge);
    await createWorkspaceStore("repo1", hooks).getState().refresh();
    // The fake's status has no conflicted file left.
    expect(useDrafts.getState().conflicts).toEqual({});
  });
});
