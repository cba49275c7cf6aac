// How a planned ref movement reads in a preview. A movement carries only
// the ref and its ids before and after; a missing "after" means the ref is
// deleted for some operations but, for most, that the new tip is only known
// once the operation has run. The operation's native record tells them
// apart (the preview carries its word), so a merge never reads as deleting
// the branch it moves and a rename's old name never as moving.
import type { RefEnd, RefMovement } from "../bridge/commands/operations";
import { displayName } from "../texts/displayName";
import { refName, shortId } from "../texts/refNames";
import { t } from "../texts";

/** The side a ref ends on when the movement gives no "after", as the operation's record says. */
function unknownAfter(end: RefEnd | null | undefined): string {
  switch (end) {
    case "new-stash":
      return t("operations.flow.refNewStash");
    case "deleted":
      return t("operations.flow.refDeleted");
    case "new-commit":
      return t("operations.flow.refNewCommit");
    case "before-operation":
      return t("operations.flow.refBeforeOperation");
    default:
      return t("operations.flow.refUnknown");
  }
}

/**
 * One movement as the preview lists it: "main: 1a2b3c4 → the new commit";
 * `full`, as its details give it: "refs/heads/main: <the whole id> → the new commit".
 */
export function describeRefMovement(end: RefEnd | null | undefined, m: RefMovement, { full = false } = {}): string {
  const ref = full ? displayName(m.ref) : refName(m.ref);
  const id = (oid: string) => (full ? oid : shortId(oid));
  const before = m.before ? id(m.before) : t("operations.flow.refAbsent");
  if (!m.after) return `${ref}: ${before} → ${unknownAfter(end)}`;
  if (m.before && m.before === m.after) return `${ref}: ${t("operations.flow.refUnchanged", { id: id(m.after) })}`;
  return `${ref}: ${before} → ${id(m.after)}`;
}
