// How a planned ref movement reads in a preview. A movement carries only
// the ref and its ids before and after; a missing "after" means the ref is
// deleted for some operations but, for most, that the new tip is only known
// once the operation has run. The operation type tells them apart, so a
// merge never reads as deleting the branch it moves.
import type { RefMovement } from "../bridge/commands/operations";
import { displayName } from "../texts/displayName";
import { refName, shortId } from "../texts/refNames";
import { t } from "../texts";

/** Operations whose movement without an "after" deletes the ref. */
const DELETING = new Set(["branch-delete", "tag-delete", "remote-branch-delete", "branch-rename", "stash-drop", "stash-clear", "remote-remove"]);

/** Operations that make the commit their ref moves to while they run. */
const NEW_COMMIT = new Set([
  "commit",
  "amend",
  "merge",
  "rebase",
  "interactive-rebase",
  "cherry-pick",
  "revert",
  "pull",
  "operation-continue",
  "operation-skip",
]);

/** The side a ref ends on when the movement gives no "after". */
function unknownAfter(type: string): string {
  if (type === "stash-create") return t("operations.flow.refNewStash");
  if (DELETING.has(type)) return t("operations.flow.refDeleted");
  if (NEW_COMMIT.has(type)) return t("operations.flow.refNewCommit");
  if (type === "operation-abort") return t("operations.flow.refBeforeOperation");
  return t("operations.flow.refUnknown");
}

/**
 * One movement as the preview lists it: "main: 1a2b3c4 → the new commit";
 * `full`, as its details give it: "refs/heads/main: <the whole id> → the new commit".
 */
export function describeRefMovement(type: string, m: RefMovement, { full = false } = {}): string {
  const ref = full ? displayName(m.ref) : refName(m.ref);
  const id = (oid: string) => (full ? oid : shortId(oid));
  const before = m.before ? id(m.before) : t("operations.flow.refAbsent");
  if (!m.after) return `${ref}: ${before} → ${unknownAfter(type)}`;
  if (m.before && m.before === m.after) return `${ref}: ${t("operations.flow.refUnchanged", { id: id(m.after) })}`;
  return `${ref}: ${before} → ${id(m.after)}`;
}
