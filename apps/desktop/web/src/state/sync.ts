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
export function syncBlocked(kind: SyncKind, status: RepositoryStatus | null, remote: string | null): "noRemote" | "detached" | "noUpstream" | null {
  if (!remote) return "noRemote";
  if (kind === "fetch") return null;
  if (status?.head.kind !== "branch") return "detached";
  if (kind === "pull" && !status.upstream) return "noUpstream";
  return null;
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
      // a diverged branch is refused with a reason and left as it was.
      return { repositoryId, type: "pull", intent, parameters: { remote, mode: status?.upstream?.diverged ? "merge" : "ff-only" } };
    case "push": {
      const parameters: Record<string, string> = { remote };
      if (status?.head.kind === "branch") parameters.ref = status.head.ref.replace(/^refs\/heads\//, "");
      if (!status?.upstream) parameters.setUpstream = "true";
      return { repositoryId, type: "push", intent, parameters };
    }
  }
}
