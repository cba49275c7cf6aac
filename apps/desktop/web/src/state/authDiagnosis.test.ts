import { describe, expect, it } from "vitest";
import { explainAuthentication, looksLikeAuthFailure, type GitAuthenticationDiagnostics } from "./authDiagnosis";
import { localFolderOf } from "./cloneSource";

function diagnosis(over: Partial<GitAuthenticationDiagnostics> = {}, ssh: Partial<GitAuthenticationDiagnostics["ssh"]> = {}): GitAuthenticationDiagnostics {
  return {
    ssh: { availability: "unavailable", socket: "missing", sshCommand: "git-default", sshConfig: "default", gitSshEnvironment: "not-set", ...ssh },
    https: { helpers: [{ name: "libsecret", occurrences: 1, scopes: ["global"] }], hostSpecificRules: 0 },
    remotes: [],
    ...over,
  };
}
const remote = (protocol: "https" | "ssh" | "file", helperStatus: string, effectiveHelper?: string) => ({
  remote: "origin",
  urlRedacted: protocol === "ssh" ? "git@example.com:team/app.git" : "https://example.com/team/app.git",
  protocol,
  helperStatus,
  effectiveHelper,
});

describe("the authentication diagnosis in words", () => {
  it("explains each remote's situation, naming what the user can set up", () => {
    const cases: [string, GitAuthenticationDiagnostics, RegExp[], RegExp[]][] = [
      ["https with a helper", diagnosis({ remotes: [remote("https", "configured", "libsecret")] }), [/“libsecret”/, /https:\/\/example.com\/team\/app.git/, /Sign in again/], [/Credential helpers in/]],
      ["https without a helper", diagnosis({ remotes: [remote("https", "not-configured")] }), [/No credential helper is set up/, /never asks for passwords/, /Credential helpers in your Git configuration: libsecret\./], []],
      ["https with none anywhere", diagnosis({ remotes: [remote("https", "not-configured")], https: { helpers: [], hostSpecificRules: 0 } }), [/names no credential helper at all/], []],
      ["https with the repository's own helper", diagnosis({ remotes: [remote("https", "blocked")] }), [/does not run, for safety/], []],
      ["https, helper not determined", diagnosis({ remotes: [remote("https", "something-new")] }), [/could not be told/], []],
      ["ssh without an agent", diagnosis({ remotes: [remote("ssh", "not-configured")] }), [/No SSH agent is running/], [/helper/]],
      [
        "ssh with an agent, a config file, a blocked command and filtered variables",
        diagnosis({ remotes: [remote("ssh", "not-configured")] }, { availability: "available", sshConfig: "custom-config-present", sshCommand: "configured-repository-blocked", gitSshEnvironment: "filtered" }),
        [/sets the SSH command/, /An SSH agent is running/, /~\/\.ssh\/config/, /GIT_SSH/],
        [/No SSH agent/],
      ],
      ["a folder remote", diagnosis({ remotes: [remote("file", "not-configured")] }), [/no sign-in is involved/], [/SSH|helper/]],
    ];
    for (const [name, d, present, absent] of cases) {
      const words = explainAuthentication(d, "origin").join("\n");
      for (const p of present) expect(words, name).toMatch(p);
      for (const a of absent) expect(words, name).not.toMatch(a);
      expect(words, name).not.toMatch(/not-configured|configured-repository-blocked|custom-config-present/);
    }
  });

  it("says so when the remote named is not there, and uses the first remote when none is named", () => {
    const d = diagnosis({ remotes: [remote("file", "not-configured")] });
    expect(explainAuthentication(d, "upstream")).toEqual(["This repository has no remote named upstream."]);
    expect(explainAuthentication(d)[0]).toMatch(/folder on this computer/);
    expect(explainAuthentication(diagnosis())).toEqual([]);
  });

  it("recognises the remotes' refusals and nothing else", () => {
    const refusals = [
      "fatal: Authentication failed for 'https://example.com/app.git/'",
      "git@example.com: Permission denied (publickey).",
      "fatal: could not read Username for 'https://example.com': terminal prompts disabled",
      "The requested URL returned error: 403",
      "remote: HTTP Basic: Access denied",
      "Host key verification failed.",
    ];
    for (const text of refusals) expect(looksLikeAuthFailure(text), text).toBe(true);
    const others = ["fatal: repository 'https://example.com/app.git/' not found", "Could not resolve host: example.com", "! [rejected] main -> main (non-fast-forward)", ""];
    for (const text of others) expect(looksLikeAuthFailure(text), text).toBe(false);
  });
});

describe("local clone sources", () => {
  it("recognises a folder on this computer in its usual spellings", () => {
    const cases: [string, string | null][] = [
      ["/home/ada/project", "/home/ada/project"],
      ["  ~/work/app ", "~/work/app"],
      ["../app", "../app"],
      ["file:///srv/git/app.git", "/srv/git/app.git"],
      ["FILE:///srv/my%20app", "/srv/my app"],
      ["https://example.com/app.git", null],
      ["git@example.com:team/app.git", null],
      ["ssh://git@example.com/app", null],
      ["", null],
    ];
    for (const [address, folder] of cases) expect(localFolderOf(address), address).toBe(folder);
  });
});
