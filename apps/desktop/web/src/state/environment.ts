// The Git program as the start screen explains it.
import type { EnvironmentInfo } from "../bridge/commands/remotes";

export type GitProgramSummary =
  | { kind: "ok"; version: string; path: string }
  | { kind: "too-old" | "missing" | "unusable"; version?: string; remedy: string };

export function gitProgramSummary(env: EnvironmentInfo): GitProgramSummary {
  const problem = env.gitRuntimeProblem;
  const selected = env.selectedGitRuntime;
  if (selected && !problem) return { kind: "ok", version: selected.version, path: selected.path };
  if (problem?.kind === "system-git-too-old") {
    const newest = [...env.gitRuntimes].sort((a, b) => b.version.localeCompare(a.version, undefined, { numeric: true }))[0];
    return { kind: "too-old", version: newest?.version, remedy: problem.remedy };
  }
  if (problem?.kind === "no-git-found" || !selected) return { kind: "missing", remedy: problem?.remedy ?? "" };
  // The shipped runtime could not be used but another Git runs instead.
  return { kind: "ok", version: selected.version, path: selected.path };
}
