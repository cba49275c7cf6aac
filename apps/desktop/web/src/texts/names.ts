// Readable names for the values the native side answers as enumeration
// texts: one table per kind, so a screen never shows "recovery-required" or
// "partially-succeeded" where a person reads. A value no table knows (a
// newer native side) is shown with its dashes turned into spaces rather
// than hidden.
const tables = {
  health: {
    healthy: "Healthy",
    attention: "Needs attention",
    damaged: "Damaged",
    "recovery-required": "Needs recovery",
    unknown: "Not known",
  },
  severity: { info: "Note", warning: "Warning", error: "Problem", critical: "Critical" },
  confidence: { low: "unsure", medium: "likely", high: "very likely", confirmed: "confirmed" },
  repairResult: {
    "verified-healthy": "Repaired and checked",
    partial: "Partly repaired",
    failed: "Failed",
    "rolled-back": "Undone after a failure",
    "in-progress": "Still running",
  },
  findingCategory: {
    "repository-layout": "Repository folders",
    "head-refs": "HEAD and branches",
    "objects-packs": "Stored objects",
    index: "Staging area",
    operations: "Unfinished operation",
    worktrees: "Linked worktrees",
    "remotes-transport": "Remotes",
    submodules: "Submodules",
    lfs: "Large files (LFS)",
    "filesystem-environment": "Files and locks",
    "configuration-identity": "Configuration",
  },
  findingStatus: { open: "Open", repairing: "Being repaired", resolved: "Resolved", dismissed: "Dismissed", escalated: "Escalated" },
  operationStatus: {
    requested: "Requested",
    preflighted: "Checked",
    checkpointing: "Taking a checkpoint",
    ready: "Ready",
    simulating: "Trying it out",
    "awaiting-confirmation": "Waiting for your confirmation",
    executing: "Running",
    validating: "Checking the result",
    succeeded: "Done",
    "partially-succeeded": "Partly done",
    failed: "Failed",
    "rolled-back": "Undone",
    compensated: "Undone",
    cancelled: "Cancelled",
  },
  policyEffect: {
    advisory: "Advice only",
    warning: "Warns",
    "approval-required": "Asks for your approval",
    blocking: "Stops the operation",
  },
  // What each built-in rule does, said to the person it applies to.
  policyRule: {
    "protected-branches": "A protected branch cannot be force-pushed, deleted or hard-reset.",
    "disallow-unconditional-force-push":
      "A force push is only allowed with a lease, so work others pushed meanwhile is never overwritten.",
    "require-fresh-fetch-before-force-with-lease": "Reminds you to fetch before a force push with a lease.",
    "require-simulation-for-destructive":
      "A hard reset, a clean or a rebase of pushed work is tried on a copy first, or needs your explicit approval.",
    "require-capsule-before-selected-operations": "A checkpoint is taken before an operation that can lose work.",
    "restrict-no-verify": "Commits and pushes that skip the repository's hooks are refused.",
    "require-commit-signing": "Warns when a commit is not signed.",
    "allowed-author-domains": "Warns when the author's email address is not in an allowed domain.",
    "restrict-hooks-filters-untrusted": "Warns before hooks or filters of a repository you have not trusted run.",
    "restrict-agent-paths-and-git-actions": "Limits which files and Git actions an assistant may touch.",
    "branch-naming-convention": "Warns when a branch name does not follow the naming convention.",
    "commit-message-convention": "Warns when a commit message does not follow the message convention.",
    "require-validation-commands": "Runs the chosen checks before selected commits.",
    "capsule-retention-cloud-sync-rules": "Sets how long checkpoints are kept and which may be synced to the cloud.",
    "approved-ai-providers-and-redaction":
      "Only approved AI providers are used, and what is sent to them is redacted first.",
  },
  // What one step of an operation did, as the result lists it.
  step: {
    checkpoint: "Took a checkpoint",
    command: "Ran Git",
    validate: "Checked the result",
    "commit-object": "Wrote the commit",
    "commit-ref-update": "Moved the branch to the commit",
    "commit-head-attach": "Put HEAD on the branch",
    "recovery-ref": "Kept a recovery reference",
    "update-ref": "Moved a reference",
    "stash-create": "Put your changes aside",
    "stash-apply": "Brought your changes back",
    stash: "Stashed changes",
    pop: "Popped a stash",
    drop: "Dropped a stash",
    switch: "Switched branch",
    checkout: "Switched branch",
    "branch-checkout-remote": "Checked out a remote branch",
    "branch-create": "Created a branch",
    "branch-delete": "Deleted a branch",
    "branch-rename": "Renamed a branch",
    "branch-set-upstream": "Set the upstream",
    "branch-unset-upstream": "Removed the upstream",
    tag: "Tagged",
    "tag-create": "Created a tag",
    fetch: "Fetched",
    pull: "Pulled",
    push: "Pushed",
    merge: "Merged",
    rebase: "Rebased",
    amend: "Amended the commit",
    "remote-add": "Added the remote",
    "remote-remove": "Removed the remote",
    "remote-rename": "Renamed the remote",
    "remote-set-url": "Changed the remote's address",
    "ls-remote": "Asked the remote for its branches",
    "partial-stage": "Staged the chosen lines",
    "partial-unstage": "Unstaged the chosen lines",
    "restore-index-entries": "Put the index entries back",
    reset: "Moved the branch",
    "reset-keep-update": "Updated the files that differ, keeping your changes",
    "release-hold": "Let go of the kept copy of the remote tip",
    "partial-discard": "Discarded the chosen lines",
    "apply-abort": "Stopped applying patches",
    "bisect-abort": "Ended the bisect",
    "lost-work-recover": "Recovered lost work",
    "worktree-prune": "Cleaned up worktree records",
    "pack-refs": "Packed references",
    unshallow: "Fetched the full history",
    deepen: "Fetched more history",
    "restore-refs": "Put branches and HEAD back",
    "restore-index": "Put the staging area back",
    "restore-staged": "Put staged changes back",
    "restore-working": "Put working changes back",
    "restore-untracked": "Put untracked files back",
    "restore-operation-state": "Put the unfinished operation back",
  },
  stepStatus: { pending: "not started", started: "running", completed: "done", skipped: "skipped", failed: "failed" },
  intentCategory: {
    recover: "Get work back",
    change: "Change commits and branches",
    synchronize: "Keep up with the remote",
    understand: "Understand what happened",
    "clean-up": "Clean up",
  },
  risk: {
    informational: "Changes nothing",
    safe: "Safe",
    caution: "Caution",
    destructive: "Can lose work",
    blocked: "Blocked",
  },
  capsuleType: {
    "light-checkpoint": "Light checkpoint",
    standard: "Checkpoint",
    full: "Full checkpoint",
    "repair-evidence": "Kept before a repair",
    "team-support": "For support",
  },
  capsuleIntegrity: { verified: "Checked", unverified: "Not checked yet", corrupt: "Damaged" },
  capsuleDomain: {
    refs: "branches and HEAD",
    index: "staging area",
    "staged-changes": "staged changes",
    "working-changes": "working changes",
    "untracked-files": "untracked files",
    "operation-state": "unfinished operation",
    config: "configuration",
    complete: "everything",
  },
  repositoryType: {
    standard: "Regular repository",
    bare: "Bare repository (no working folder)",
    "worktree-link": "Linked worktree",
    nested: "Repository inside another",
    submodule: "Submodule",
  },
  // What kind of credential or key Git can use, and whether it is there.
  identityKind: {
    "ssh-agent": "SSH agent",
    "credential-helper": "Credential helper",
    ssh: "SSH key",
    gpg: "GPG key",
    global: "Every repository",
    repository: "This repository",
  },
  identityStatus: { available: "Available", missing: "Not found", unverified: "Not checked yet" },
  // Through which channel a change reached the repository.
  origin: {
    desktop: "this program",
    "terminal-integration": "the terminal",
    provider: "the hosting service",
    api: "another program",
    unknown: "somewhere else",
    external: "outside this program",
  },
  // Where an AI request is answered: the route's id as the native side names it.
  aiProvider: {
    "kovra-hosted": "Tarnwick's hosted service",
    hosted: "Tarnwick's hosted service",
    none: "No AI service",
  },
  // A pull request's state and its review decision as the provider reports them.
  prState: { open: "Open", closed: "Closed", merged: "Merged", draft: "Draft" },
  reviewDecision: {
    approved: "Approved",
    "changes-requested": "Changes requested",
    "review-required": "Review required",
    commented: "Commented",
    none: "No review yet",
  },
  checkState: {
    success: "passed",
    failure: "failed",
    pending: "running",
    cancelled: "cancelled",
    neutral: "neutral",
    skipped: "skipped",
    unknown: "not known",
  },
  providerKind: { github: "GitHub", gitlab: "GitLab", bitbucket: "Bitbucket", "azure-devops": "Azure DevOps" },
  providerAuthMethod: {
    "browser-oauth": "signed in through the browser",
    "personal-access-token": "signed in with a token",
    token: "signed in with a token",
  },
  // Where a provider connection's token is kept.
  credentialLocation: {
    gateway: "With the cloud service",
    "local-keychain": "This device's secret store",
    "local-keychain-with-gateway": "This device's secret store and the cloud service",
  },
  // A share's life as the sharing service reports it.
  shareStatus: {
    creating: "Being prepared",
    active: "Shared",
    paused: "Paused",
    quarantined: "Stopped until a problem is resolved",
    failed: "Could not be prepared",
    deleting: "Being removed",
    revoked: "Access revoked",
  },
  // What a flight recorder event is about, for the events whose own title is a code's.
  flightEvent: {
    "ref-change": "Branch or tag changed",
    "head-change": "HEAD moved",
    "index-change": "Staging area changed",
    "worktree-change": "Working files changed",
    "stash-change": "Stashes changed",
    "config-change": "Configuration changed",
    operation: "Operation",
    "external-reconciliation": "Changed outside this program",
    "checkpoint-created": "Checkpoint taken",
    restore: "Restored",
    "crash-incomplete-detected": "Interrupted operation found",
  },
  dataClass: {
    "class0-safe-metadata": "Safe metadata",
    "class1-repo-metadata": "Repository metadata: branch names, commit subjects, paths",
    "class2-code-derived": "Content from your code: diffs, snippets, commit messages",
    "class3-sensitive": "Sensitive files and secrets (never sent)",
    "class-0": "Safe metadata",
    "class-1": "Repository metadata: branch names, commit subjects, paths",
    "class-2": "Content from your code: diffs, snippets, commit messages",
    "class-3": "Sensitive files and secrets (never sent)",
  },
} as const satisfies Record<string, Record<string, string>>;

export type NameKind = keyof typeof tables;

/** The readable name of `value` as a value of `kind`. */
export function readableName(kind: NameKind, value: string | null | undefined): string {
  if (value === null || value === undefined || value === "") return "";
  const table: Record<string, string> = tables[kind];
  if (Object.hasOwn(table, value)) return table[value];
  const spaced = value.replace(/[-_]+/g, " ").trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** Whether the table of `kind` has its own name for `value`. */
export function hasReadableName(kind: NameKind, value: string): boolean {
  return Object.hasOwn(tables[kind], value);
}

/** A list of values of one kind, each named, joined for a sentence. */
export function readableList(kind: NameKind, values: readonly string[] | null | undefined): string {
  return (values ?? []).map((v) => readableName(kind, v)).join(", ");
}

/** A checkpoint's scope ("refs, index") as the parts it holds. */
export function readableScope(scope: string | null | undefined): string {
  return readableList("capsuleDomain", (scope ?? "").split(",").map((s) => s.trim()).filter(Boolean));
}
