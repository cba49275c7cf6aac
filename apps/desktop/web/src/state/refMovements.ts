// How a planned ref movement reads in a preview. A movement carries only
// the ref and its ids before and after; a missing "after" means the ref is
// deleted for some operations but, for most, that the new tip is only known
// once the operation has run. The operation type tells them apart, so a
// merge never reads as deleting the branch it moves.
import type { RefMovement } from "../bridge/commands/operations";
import { displayName } from "../texts/displayName";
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

const shortId = (oid: string) => oid.slice(0, 12);

/** The side a ref ends on when the movement gives no "after". */
function unknownAfter(type: string): string {
  if (type === "stash-create") return t("operations.flow.refNewStash");
  if (DELETING.has(type)) return t("operations.flow.refDeleted");
  if (NEW_COMMIT.has(type)) return t("operations.flow.refNewCommit");
  if (type === "operation-abort") return t("operations.flow.refBeforeOperation");
  return t("operations.flow.refUnknown");
}

/** One movement as the preview lists it: "refs/heads/main: 1a2b3c → the new commit". */
export function describeRefMovement(type: string, m: RefMovement): string {
  const ref = displayName(m.ref);
  const before = m.before ? shortId(m.before) : t("operations.flow.refAbsent");
  if (!m.after) return `${ref}: ${before} → ${unknownAfter(type)}`;
  if (m.before && m.before === m.after) return `${ref}: ${t("operations.flow.refUnchanged", { id: shortId(m.after) })}`;
  return `${ref}: ${before} → ${shortId(m.after)}`;
}
