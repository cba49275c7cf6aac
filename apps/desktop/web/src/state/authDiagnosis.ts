// Plain words for an authentication failure, from what Git's configuration
// says about signing in: the credential helper an https remote would use,
// the SSH agent for an ssh remote. The program never collects credentials
// itself, so the words point at what the user can set up.
import { useEffect, useState } from "react";
import { declareAnswerShapes, invoke } from "../bridge/client";
import type { RemoteProtocol } from "../bridge/commands/remotes";
import { list, number, oneOf, omittable, record, text } from "../bridge/shape";
import { t } from "../texts";

export interface GitAuthenticationDiagnostics {
  repositoryId?: string;
  ssh: {
    availability: string;
    socket: string;
    sshCommand: string;
    sshConfig: string;
    gitSshEnvironment: string;
  };
  https: { helpers: { name: string; occurrences: number; scopes: string[] }[]; hostSpecificRules: number };
  remotes: { remote: string; urlRedacted: string; protocol: RemoteProtocol; effectiveHelper?: string; helperStatus: string }[];
}

declare module "../bridge/client" {
  interface CommandMap {
    git_authentication_diagnostics: { args: { repoId?: string }; result: GitAuthenticationDiagnostics };
  }
}

declareAnswerShapes({
  git_authentication_diagnostics: record({
    repositoryId: omittable(text),
    ssh: record({ availability: text, socket: text, sshCommand: text, sshConfig: text, gitSshEnvironment: text }),
    https: record({
      helpers: list(record({ name: text, occurrences: number, scopes: list(text) })),
      hostSpecificRules: number,
    }),
    remotes: list(
      record({
        remote: text,
        urlRedacted: text,
        protocol: oneOf("https", "ssh", "file"),
        effectiveHelper: omittable(text),
        helperStatus: text,
      }),
    ),
  }),
});

/**
 * Whether a failure's words say the remote refused the user's credentials. The
 * core names this kind itself now ("failureKind"); the words are read only for
 * answers that carry no kind, such as errors from before it named kinds.
 */
export function looksLikeAuthFailure(text: string): boolean {
  return /authentication failed|permission denied \(publickey|could not read (username|password)|terminal prompts disabled|invalid (username|credentials)|HTTP (basic: )?access denied|returned error: 40[13]|\b40[13] (unauthorized|forbidden)|host key verification failed|credentials? (are |is )?(required|expired)/i.test(
    text,
  );
}

/** The explanation, one sentence a line, for `remote` (the first remote when none is named). */
export function explainAuthentication(d: GitAuthenticationDiagnostics, remote?: string): string[] {
  const entry = remote ? d.remotes.find((r) => r.remote === remote) : d.remotes[0];
  if (!entry) return remote ? [t("connect.auth.noRemote", { name: remote })] : [];
  const lines: string[] = [];
  if (entry.protocol === "file") return [t("connect.auth.file")];
  if (entry.protocol === "https") {
    const status = ["configured", "not-configured", "blocked"].includes(entry.helperStatus) ? entry.helperStatus : "unknown";
    lines.push(t(`connect.auth.https.${status}` as "connect.auth.https.configured", { helper: entry.effectiveHelper ?? "", url: entry.urlRedacted }));
    if (status !== "configured") {
      const names = d.https.helpers.map((h) => h.name);
      lines.push(names.length ? t("connect.auth.https.helpers", { names: names.join(", ") }) : t("connect.auth.https.noHelpers"));
    }
    return lines;
  }
  if (d.ssh.sshCommand === "configured-repository-blocked") lines.push(t("connect.auth.ssh.commandBlocked"));
  lines.push(d.ssh.availability === "available" ? t("connect.auth.ssh.agentPresent") : t("connect.auth.ssh.agentMissing"));
  if (d.ssh.sshConfig === "custom-config-present") lines.push(t("connect.auth.ssh.config"));
  if (d.ssh.gitSshEnvironment === "filtered") lines.push(t("connect.auth.ssh.environment"));
  return lines;
}

export interface AuthExplanation {
  lines: string[] | null;
  error: unknown;
}

/** Loads the diagnosis of `repoId` while `active`, and explains it for `remote`. */
export function useAuthExplanation(repoId: string, remote: string | undefined, active: boolean): AuthExplanation {
  const [state, setState] = useState<AuthExplanation>({ lines: null, error: null });
  useEffect(() => {
    if (!active) return;
    let live = true;
    setState({ lines: null, error: null });
    invoke("git_authentication_diagnostics", { repoId }).then(
      (d) => live && setState({ lines: explainAuthentication(d, remote), error: null }),
      (error) => live && setState({ lines: null, error }),
    );
    return () => {
      live = false;
    };
  }, [repoId, remote, active]);
  return state;
}
