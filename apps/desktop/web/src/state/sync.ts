// The requests behind the workspace's Fetch, Pull and Push buttons. A
// branch without an upstream is pushed to the remote it will track from
// then on, so that the next push and pull need no names.
import type { RepositoryStatus } from "../bridge/commands/workspace";
import type { RefRequest } from "./refPicker";

export type SyncKind = "fetch" | "pull" | "push";

/** The remote the buttons use: the upstream's, else "origin", else the only one there is. */
export function syncRemote(status: RepositoryStatus | null, remotes: readonly string[]): string | null {
  const upstream = status?.upstream?.ref.replace(/^refs\/remotes\//, "");
  if (upstream) {
    const named = remotes.filter((r) => upstream.startsWith(`${r}/`)).sort((a, b) => b.length - a.length)[0];
    if (named) return named;
  }
  if (remotes.includes("origin")) return "origin";
  return remotes[0] ?? null;
}

/** Why a button cannot be pressed now, or null. */
export function syncBlocked(
  kind: SyncKind,
  status: RepositoryStatus | null,
  remote: string | null,
): "noRemote" | "detached" | "noUpstream" | "nothingToPush" | null {
  if (!remote) return "noRemote";
  if (kind === "fetch") return null;
  if (status?.head.kind !== "branch") return "detached";
  if (kind === "pull" && !status.upstream) return "noUpstream";
  // A branch with no commit its upstream lacks has nothing to send: a
  // preview of "0 commits are published" would be a review of nothing.
  if (kind === "push" && status.upstream && status.upstream.ahead === 0) return "nothingToPush";
  return null;
}

/** The branch and its upstream each have commits the other lacks. */
export const diverged = (status: RepositoryStatus | null): boolean =>
  !!status?.upstream && status.upstream.ahead > 0 && status.upstream.behind > 0;

/**
 * The two ways to join a diverged branch with its upstream, each its own
 * previewed change.
 */
export function integrationChoices(repositoryId: string, remote: string, intent: (mode: "merge" | "rebase") => string): { id: "merge" | "rebase"; request: RefRequest }[] {
  return (["merge", "rebase"] as const).map((mode) => ({
    id: mode,
    request: { repositoryId, type: "pull", intent: intent(mode), parameters: { remote, mode } },
  }));
}

export function syncRequest(
  kind: SyncKind,
  repositoryId: string,
  status: RepositoryStatus | null,
  remote: string,
  intent: string,
): RefRequest {
  switch (kind) {
    case "fetch":
      return { repositoryId, type: "fetch", intent, parameters: { remote } };
    case "pull":
      // A fast-forward never makes a merge commit the user did not ask for;
      // the preview of a diverged branch says so and offers the merge and
      // the rebase as changes of their own.
      return { repositoryId, type: "pull", intent, parameters: { remote, mode: "ff-only" } };
    case "push": {
      const parameters: Record<string, string> = { remote };
      if (status?.head.kind === "branch") parameters.ref = status.head.ref.replace(/^refs\/heads\//, "");
      if (!status?.upstream) parameters.setUpstream = "true";
      return { repositoryId, type: "push", intent, parameters };
    }
  }
}

/**
 * The values a remote operation's form starts on, as the repository implies
 * them: the remote of the branch's upstream (else the one the header would
 * use) and the checked-out branch. Nothing for a field the repository says
 * nothing about, or for other types.
 */
export function impliedFormValues(type: string, status: RepositoryStatus | null, remotes: readonly string[]): Record<string, string> {
  if (!["fetch", "pull", "push", "force-push"].includes(type)) return {};
  const values: Record<string, string> = {};
  const remote = syncRemote(status, remotes);
  if (remote) values.remote = remote;
  if ((type === "push" || type === "force-push") && status?.head.kind === "branch") values.ref = status.head.ref.replace(/^refs\/heads\//, "");
  return values;
}
