import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ConflictFile } from "../../bridge/commands/workspace";
import { unsavedDrafts, useDrafts } from "../../state/drafts";
import { createWorkspaceStore } from "../../state/workspace";
import { CommitBox } from "./CommitBox";
import { ConflictView } from "./ConflictView";

const version = (content: string | null) => ({ oid: content === null ? null : "abc", content });
const conflict = (stateToken: string, worktree = "a\n<<<<<<< ours\nb\n=======\nc\n>>>>>>> theirs\n"): ConflictFile => ({
  path: "f.txt", base: version("a\n"), ours: version("b\n"), theirs: version("c\n"), worktree: version(worktree),
  stateToken, isBinary: false,
});

const editor = () => screen.getByTestId<HTMLTextAreaElement>("resolve-editor");

describe("drafts in the workspace", () => {
  beforeEach(() => useDrafts.setState({ commitMessages: {}, conflicts: {} }));

  it("a commit message survives the box being drawn again, per repository", () => {
    const hooks = { showError: () => {}, intent: (k: string) => k, startOperation: async () => null };
    const first = render(<CommitBox store={createWorkspaceStore("r1", hooks)} />);
    fireEvent.change(screen.getByTestId("commit-message"), { target: { value: "Fix the parser\n\nIt dropped the last line." } });
    first.unmount(); // another view or tab was chosen

    const other = render(<CommitBox store={createWorkspaceStore("r2", hooks)} />);
    expect(screen.getByTestId<HTMLTextAreaElement>("commit-message").value).toBe("");
    other.unmount();

    render(<CommitBox store={createWorkspaceStore("r1", hooks)} />);
    expect(screen.getByTestId<HTMLTextAreaElement>("commit-message").value).toBe("Fix the parser\n\nIt dropped the last line.");
    expect(unsavedDrafts(useDrafts.getState())).toBe(1);
  });

  it("the conflict editor's text survives leaving the file, and a new conflict starts from its content", () => {
    const onResolve = vi.fn(async () => false);
    const first = render(<ConflictView repoId="r" conflict={conflict("t1")} busy={false} onResolve={onResolve} />);
    expect(editor().value).toContain("<<<<<<< ours");
    expect(unsavedDrafts(useDrafts.getState())).toBe(0);
    fireEvent.change(editor(), { target: { value: "a\nb and c\n" } });
    first.unmount();

    const again = render(<ConflictView repoId="r" conflict={conflict("t1")} busy={false} onResolve={onResolve} />);
    expect(editor().value).toBe("a\nb and c\n");
    expect(unsavedDrafts(useDrafts.getState())).toBe(1);
    again.unmount();

    render(<ConflictView repoId="r" conflict={conflict("t2", "x\n<<<<<<<\n")} busy={false} onResolve={onResolve} />);
    expect(editor().value).toBe("x\n<<<<<<<\n");
  });

  it("writing the text keeps the draft until the resolution is accepted", async () => {
    const answers = [false, true];
    const onResolve = vi.fn(async () => answers.shift() ?? false);
    render(<ConflictView repoId="r" conflict={conflict("t1")} busy={false} onResolve={onResolve} />);
    fireEvent.change(editor(), { target: { value: "merged\n" } });

    fireEvent.click(screen.getByTestId("resolve-write"));
    await waitFor(() => expect(onResolve).toHaveBeenCalledTimes(1));
    expect(onResolve).toHaveBeenLastCalledWith({ kind: "write", content: "merged\n" });
    expect(editor().value).toBe("merged\n"); // refused: nothing is lost

    fireEvent.click(screen.getByTestId("resolve-write"));
    await waitFor(() => expect(unsavedDrafts(useDrafts.getState())).toBe(0));
  });

  it("settles each marked region with its own choice, then writes the text the choices made", async () => {
    const onResolve = vi.fn(async () => true);
    const two = "top\n<<<<<<< HEAD\nb1\n=======\nc1\n>>>>>>> other\nmid\n<<<<<<< HEAD\nb2\n=======\nc2\n>>>>>>> other\nend\n";
    render(<ConflictView repoId="r" conflict={conflict("t9", two)} busy={false} onResolve={onResolve} />);
    expect(screen.getAllByTestId("conflict-region")).toHaveLength(2);
    expect(screen.getByTestId("conflict-regions").textContent).toContain("2 conflicting regions left");
    fireEvent.click(screen.getAllByTestId("region-theirs")[1]);
    expect(screen.getByTestId("conflict-regions").textContent).toContain("1 conflicting region left");
    fireEvent.click(screen.getAllByTestId("region-both")[0]);
    expect(screen.queryByTestId("conflict-regions")).toBeNull();
    expect(editor().value).toBe("top\nb1\nc1\nmid\nc2\nend\n");
    fireEvent.click(screen.getByTestId("resolve-write"));
    await waitFor(() => expect(onResolve).toHaveBeenCalledWith({ kind: "write", content: "top\nb1\nc1\nmid\nc2\nend\n" }));
  });
});
