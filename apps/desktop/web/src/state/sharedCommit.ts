// The commits a received share can be read at: the tips of the shared
// branches as this clone last fetched them first, then the other branches,
// then the recent commits. Every choice carries a full commit id,
// which is what the share's tree, search and manifest read.
import type { CommitSummary, GitRef } from "../bridge/commands/history";

export interface CommitChoice {
  oid: string;
  /** What the user reads: where the commit is and its subject when known. */
  label: string;
  /** True for a tip of a branch the share names. */
  shared: boolean;
}

const FULL_OID = /^(?:[0-9a-f]{40}|[0-9a-f]{64})$/;

/** The branch names a received share names: its default branch and the branches it integrates. */
export function sharedBranchesOf(share: Record<string, unknown>): string[] {
  const names: string[] = [];
  const add = (v: unknown) => {
    if (typeof v !== "string") return;
    const name = v.replace(/^refs\/heads\//, "").trim();
    if (name && !names.includes(name)) names.push(name);
  };
  add(share.defaultBranch);
  const integration = share.integration as { branches?: unknown } | undefined;
  if (integration && Array.isArray(integration.branches)) {
    for (const b of integration.branches) add((b as { branch?: unknown } | null)?.branch);
  }
  return names;
}

/** The branch part of a remote-tracking short name ("origin/a/b" is "a/b"). */
function remoteBranchOf(shortName: string): string {
  const slash = shortName.indexOf("/");
  return slash < 0 ? shortName : shortName.slice(slash + 1);
}

export function sharedCommitChoices(refs: readonly GitRef[], recent: readonly CommitSummary[], sharedBranches: readonly string[]): CommitChoice[] {
  const subjects = new Map(recent.map((c) => [c.oid, c.subject]));
  const withSubject = (name: string, oid: string) => {
    const subject = subjects.get(oid);
    return subject ? `${name} — ${subject}` : name;
  };
  const seen = new Set<string>();
  const out: CommitChoice[] = [];
  const push = (choice: CommitChoice) => {
    if (!FULL_OID.test(choice.oid) || seen.has(choice.oid)) return;
    seen.add(choice.oid);
    out.push(choice);
  };
  const isShared = (r: GitRef) =>
    (r.type === "remote-branch" && sharedBranches.includes(remoteBranchOf(r.shortName))) ||
    (r.type === "local-branch" && sharedBranches.includes(r.shortName));
  // Fetched tips of the shared branches before local ones: they are what the share holds.
  const sharedRefs = refs.filter(isShared).sort((a, b) => (a.type === b.type ? a.shortName.localeCompare(b.shortName) : a.type === "remote-branch" ? -1 : 1));
  for (const r of sharedRefs) push({ oid: r.oid, label: withSubject(r.shortName, r.oid), shared: true });
  // Tags are left out: an annotated tag names a tag object, not a commit.
  for (const type of ["remote-branch", "local-branch"] as const) {
    for (const r of refs.filter((x) => x.type === type && !isShared(x))) push({ oid: r.oid, label: withSubject(r.shortName, r.oid), shared: false });
  }
  for (const c of recent) push({ oid: c.oid, label: `${c.shortOid || c.oid.slice(0, 7)} ${c.subject}`, shared: false });
  return out;
}
