// How a ref or a commit id is named where a person reads: a branch by its
// short name ("main", "origin/main"), a tag as "tag v1.0", the stash as the
// stash list, a commit by a short id. The full names and ids stay in the
// exact command lines and behind a "Details" toggle.
import { t } from ".";
import { displayName } from "./displayName";

/** The length of a commit id as the screens show it. */
export const SHORT_ID = 7;

/** A commit id shortened for reading; the words for no commit when there is none. */
export function shortId(oid: string | null | undefined): string {
  return oid ? oid.slice(0, SHORT_ID) : t("operations.flow.refNone");
}

/** A full ref name as the user knows it: "refs/heads/main" is "main". */
export function refName(ref: string): string {
  if (ref.startsWith("refs/heads/")) return displayName(ref.slice("refs/heads/".length));
  if (ref.startsWith("refs/remotes/")) return displayName(ref.slice("refs/remotes/".length));
  if (ref.startsWith("refs/tags/")) return t("common.ref.tag", { name: displayName(ref.slice("refs/tags/".length)) });
  if (ref === "refs/stash") return t("common.ref.stash");
  return displayName(ref);
}

/** A commit as the user knows it: its subject and a short id. */
export function commitName(subject: string, oid: string): string {
  const line = subject.split("\n")[0].trim();
  return line ? t("common.commit.named", { subject: line, id: shortId(oid) }) : shortId(oid);
}

// A full ref name inside a sentence: up to a space or punctuation, never
// ending in a dot (git refuses a name that does).
const FULL_REF_IN_TEXT = /\brefs\/(?:heads|remotes|tags)\/[^\s,;:()'"]*[^\s,;:()'".]/g;

/**
 * A sentence written by the native side (a doctor finding) with each full
 * ref name in it said as the user knows it: "refs/heads/main tracks
 * refs/remotes/origin/gone" reads "main tracks origin/gone".
 */
export function withRefNames(text: string): string {
  return text.replace(FULL_REF_IN_TEXT, (ref) => refName(ref));
}
