import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import type { FileChange, RepositoryStatus } from "../../bridge/commands/workspace";
import { createWorkspaceStore, statusRows } from "../../state/workspace";
import { StatusList } from "./StatusList";

const file = (path: string, kind: FileChange["kind"] = "untracked"): FileChange => ({
  id: path, path, kind, staged: false, additions: 0, deletions: 0, isBinary: false, isLfs: false,
});

function status(untracked: number): RepositoryStatus {
  return {
    head: { kind: "branch", ref: "refs/heads/main" }, staged: [file("s.txt", "modified")], unstaged: [],
    untracked: Array.from({ length: untracked }, (_, i) => file(`dir${i % 100}/file${i}.txt`)),
    conflicted: [file("c.txt", "conflicted")], stashes: [], isShallow: false, isPartialClone: false, sparseCheckout: false,
  };
}

describe("status list", () => {
  it("groups conflicted, staged, unstaged and untracked files, leaving out empty groups", () => {
    const rows = statusRows(status(2));
    expect(rows.map((r) => r.key)).toEqual([
      "group:conflicted", "conflicted:c.txt", "group:staged", "staged:s.txt",
      "group:untracked", "untracked:dir0/file0.txt", "untracked:dir1/file1.txt",
    ]);
  });

  // jsdom lays nothing out: give every element a 520-pixel-high box (20 rows).
  beforeEach(() => {
    giveElementsABox(520, 600);
  });
  afterEach(() => {
    takeBackElementBoxes();
  });

  it("draws only a screenful of 100,000 files", async () => {
    const store = createWorkspaceStore("r", { showError: () => {}, intent: (k) => k, startOperation: async () => null });
    const s = status(100_000);
    store.setState({ status: s, rows: statusRows(s) });
    render(<StatusList store={store} />);
    const drawn = (await screen.findAllByRole("option")).length;
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(60);

    // Scrolled to the very end: the last file is drawn, and still only a screenful.
    const list = screen.getByTestId("status-list");
    list.scrollTop = list.scrollHeight || 100_004 * 26;
    fireEvent.scroll(list);
    await waitFor(() => expect(document.querySelector('[data-path="dir99/file99999.txt"]')).not.toBeNull());
    expect(screen.getAllByRole("option").length).toBeLessThan(60);
  });
});
