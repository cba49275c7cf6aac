// Where the keyboard goes after a hunk was staged (or unstaged) from its
// button: the button disappears with its hunk, and a focus left on the page
// body would take the view's keys (C, J, S …) with it.
import type { StoreApi } from "zustand/vanilla";
import type { StatusRow, WorkspaceState } from "./workspace";

export type HunkFocusTarget = { kind: "hunk"; index: number } | { kind: "file"; key: string } | { kind: "workspace" };

/**
 * The next place, from the list before the change and the state after it:
 * the hunk now at the same place in the same file (the next one), else the
 * next file of the group the file was in (the one before it at the end),
 * else the workspace itself.
 */
export function afterHunkTarget(
  before: { rows: readonly StatusRow[]; selectedKey: string | null },
  after: { rows: readonly StatusRow[]; selectedKey: string | null; hunkCount: number },
  index: number,
): HunkFocusTarget {
  if (before.selectedKey !== null && after.selectedKey === before.selectedKey && after.hunkCount > 0) {
    return { kind: "hunk", index: Math.min(index, after.hunkCount - 1) };
  }
  const was = before.rows.find((r) => r.key === before.selectedKey);
  if (!was || was.type !== "file") return { kind: "workspace" };
  const files = before.rows.filter((r) => r.type === "file" && r.group === was.group);
  const at = files.findIndex((r) => r.key === was.key);
  const still = new Set(after.rows.map((r) => r.key));
  const next = [...files.slice(at + 1), ...files.slice(0, at).reverse()].find((r) => r.key !== was.key && still.has(r.key));
  return next ? { kind: "file", key: next.key } : { kind: "workspace" };
}

/** Resolves once `done` holds for the store's state, or after `limitMs` (to false). */
export function storeSettles<S>(store: StoreApi<S>, done: (s: S) => boolean, limitMs = 5000): Promise<boolean> {
  if (done(store.getState())) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      stop();
      resolve(false);
    }, limitMs);
    const stop = store.subscribe((s) => {
      if (!done(s)) return;
      clearTimeout(timer);
      stop();
      resolve(true);
    });
  });
}

/** The diff of the selection is the one read after the change, and nothing is being sent. */
export const diffSettled = (token: string | null) => (s: WorkspaceState) =>
  !s.busy && s.diffKey === s.selectedKey && (s.diff?.stateToken ?? null) !== token;
