// Remotes and their reachability, the Git program the system runs, and the
// author identity commits carry.
import { declareAnswerShapes, invoke } from "../client";
import { boolean, list, oneOf, optional, record, text } from "../shape";
import { identityConfiguration, type GitAuthorIdentityConfiguration } from "./workspace";

export type RemoteProtocol = "https" | "ssh" | "file";
export type RemoteAuthState = "ok" | "expired" | "missing" | "untested";
export type RemoteAccessStatus =
  | "ok"
  | "network"
  | "host-unreachable"
  | "repository-not-found"
  | "access-denied"
  | "credentials-required"
  | "credentials-expired"
  | "host-key"
  | "certificate"
  | "failed";

export interface RemoteAccessCheck {
  remote: string;
  reachable: boolean;
  status: RemoteAccessStatus;
  message: string;
  defaultBranch?: string | null;
}

export interface RemoteInfo {
  name: string;
  urlRedacted: string;
  pushUrlRedacted?: string | null;
  protocol: RemoteProtocol;
  isReachable: boolean;
  defaultBranch?: string | null;
  authState: RemoteAuthState;
  lastAccess?: RemoteAccessCheck | null;
}

export interface GitRuntimeInfo {
  path: string;
  version: string;
  recommended: boolean;
  managed: boolean;
}

export interface EnvironmentInfo {
  gitRuntimes: GitRuntimeInfo[];
  selectedGitRuntime?: { path: string; version: string; source: "bundled" | "system"; verified: boolean } | null;
  gitRuntimeProblem?: { kind: string; detail: string; remedy: string } | null;
}

export type IdentityScope = "repository" | "global";

declare module "../client" {
  interface CommandMap {
    repository_test_remote: { args: { repoId: string; remote: string }; result: RemoteAccessCheck };
    environment_get: { args: Record<string, never>; result: EnvironmentInfo };
    git_author_identity_set: {
      args: { repoId: string; update: { name: string; email: string; scope: IdentityScope } };
      result: GitAuthorIdentityConfiguration;
    };
  }
}

const accessCheck = record({
  remote: text,
  reachable: boolean,
  status: oneOf(
    "ok",
    "network",
    "host-unreachable",
    "repository-not-found",
    "access-denied",
    "credentials-required",
    "credentials-expired",
    "host-key",
    "certificate",
    "failed",
  ),
  message: text,
  defaultBranch: optional(text),
});

declareAnswerShapes({
  repository_test_remote: accessCheck,
  environment_get: record({
    gitRuntimes: list(record({ path: text, version: text, recommended: boolean, managed: boolean })),
    selectedGitRuntime: optional(record({ path: text, version: text, source: oneOf("bundled", "system"), verified: boolean })),
    gitRuntimeProblem: optional(record({ kind: text, detail: text, remedy: text })),
  }),
  git_author_identity_set: identityConfiguration,
});

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The remotes a catalogue record carries; an entry of another shape is left out. */
export function readRemotes(raw: readonly unknown[] | undefined): RemoteInfo[] {
  return (raw ?? []).filter(
    (r): r is RemoteInfo => isObject(r) && typeof r.name === "string" && typeof r.urlRedacted === "string",
  );
}

export const testRemote = (repoId: string, remote: string) => invoke("repository_test_remote", { repoId, remote });
export const loadEnvironment = () => invoke("environment_get", {});
export const setIdentity = (repoId: string, name: string, email: string, scope: IdentityScope) =>
  invoke("git_author_identity_set", { repoId, update: { name, email, scope } });
