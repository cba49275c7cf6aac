import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { setBridge } from "../../bridge/client";
import { useCatalogue } from "../../state/catalogue";
import { answerCommands } from "../../testing/fakeBridge";
import { CatalogueDialogs } from "../catalogue/Dialogs";
import { useCatalogueDialogs } from "../catalogue/actions";
import { OperationAuthHelp } from "../operations/OperationAuthHelp";
import { RemotesView } from "./RemotesView";

const origin = { name: "origin", urlRedacted: "https://example.com/team/app.git", protocol: "https", isReachable: true, authState: "untested" };
const repository = { id: "repo-1", displayName: "app", pathAlias: "~/app", monitoringEnabled: false, remotes: [origin] } as unknown as Repository;
const diagnosis = {
  repositoryId: "repo-1",
  configRead: "live",
  ssh: { availability: "unavailable", socket: "missing", identities: "unknown", sshCommand: "git-default", sshConfig: "default", gitSshEnvironment: "not-set" },
  https: { helpers: [], hostSpecificRules: 0, useHttpPath: "unknown" },
  remotes: [{ remote: "origin", urlRedacted: origin.urlRedacted, protocol: "https", helperStatus: "not-configured" }],
};

beforeEach(() => useCatalogue.setState({ repositories: [repository], loaded: true, loadFailure: null, jobs: [] }));
afterEach(() => setBridge(undefined));

describe("a remote that does not let the user in", () => {
  it("explains after a connection test how Git would sign in, and not after one that worked", async () => {
    let status = "credentials-required";
    const calls = answerCommands({
      catalogue_list: () => [repository],
      repository_test_remote: () => ({ remote: "origin", reachable: false, status, message: "" }),
      git_authentication_diagnostics: () => diagnosis,
    });
    render(<RemotesView repository={repository} />);
    fireEvent.click(screen.getByTestId("remote-test"));
    const help = await screen.findByTestId("auth-help");
    await act(async () => {});
    expect(help.textContent).toContain("No credential helper is set up for https://example.com/team/app.git");
    expect(help.textContent).toContain("names no credential helper at all");
    expect(calls.find(([c]) => c === "git_authentication_diagnostics")?.[1]).toEqual({ repoId: "repo-1" });

    status = "ok";
    fireEvent.click(screen.getByTestId("remote-test"));
    await screen.findByText(/Connected/);
    expect(screen.queryByTestId("auth-help")).toBeNull();
  });

  it("explains under a failed push whose error is a refusal of the credentials, and stays quiet for other failures", async () => {
    answerCommands({ git_authentication_diagnostics: () => diagnosis });
    const request = { requestId: "r", repositoryId: "repo-1", type: "push", intent: "push", parameters: { remote: "origin" } };
    const refused = {
      code: "KVR-GIT-0002",
      summary: "The git command failed.",
      whatHappened: "fatal: Authentication failed for 'https://example.com/team/app.git/'",
      whatRemainsSafe: "",
      recommendedAction: "",
    };
    const { rerender } = render(<OperationAuthHelp request={request} failure={refused} />);
    expect((await screen.findByText(/No credential helper is set up/)).textContent).toBeTruthy();
    rerender(<OperationAuthHelp request={request} failure={{ ...refused, whatHappened: "! [rejected] main -> main (non-fast-forward)" }} />);
    expect(screen.queryByTestId("auth-help")).toBeNull();
  });

  it("decides from the kind the core named, not from git's words, whenever the answer carries one", async () => {
    answerCommands({ git_authentication_diagnostics: () => diagnosis });
    const request = { requestId: "r", repositoryId: "repo-1", type: "fetch", intent: "fetch", parameters: { remote: "origin" } };
    const failed = (whatHappened: string, failureKind?: string) => ({
      code: "KVR-GIT-RUNTIME-0003",
      summary: "A Git command failed.",
      whatHappened,
      whatRemainsSafe: "",
      recommendedAction: "",
      details: { gitMessage: whatHappened, ...(failureKind ? { failureKind } : {}) },
    });
    // Words the page's own patterns would miss, named by the core.
    const { rerender } = render(<OperationAuthHelp request={request} failure={failed("remote: Token revoked", "authentication")} />);
    expect(await screen.findByTestId("auth-help")).toBeTruthy();
    // Words that look like a refusal, in a git failure the core named nothing.
    rerender(<OperationAuthHelp request={request} failure={failed("fatal: Authentication failed (quoted in a hook's output)")} />);
    expect(screen.queryByTestId("auth-help")).toBeNull();
    // A transaction's sentence with its kind beside it.
    rerender(<OperationAuthHelp request={request} failure="KVR-GIT-RUNTIME-0003: A Git command failed." kind="authentication" />);
    expect(await screen.findByTestId("auth-help")).toBeTruthy();
    rerender(<OperationAuthHelp request={request} failure="Git said: Authentication failed" kind={null} />);
    expect(screen.queryByTestId("auth-help")).toBeNull();
    rerender(<OperationAuthHelp request={request} failure="KVR-GIT-RUNTIME-0003: A Git command failed." kind="unreachable" />);
    expect(screen.queryByTestId("auth-help")).toBeNull();
  });
});

describe("cloning a folder on this computer", () => {
  it("points to Add existing folder and carries the folder there", async () => {
    answerCommands({});
    render(<CatalogueDialogs />);
    act(() => useCatalogueDialogs.getState().openDialog("clone"));
    expect(screen.queryByTestId("clone-local")).toBeNull();
    fireEvent.change(screen.getByTestId("clone-url"), { target: { value: "https://example.com/app.git" } });
    expect(screen.queryByTestId("clone-local")).toBeNull();
    fireEvent.change(screen.getByTestId("clone-url"), { target: { value: "file:///srv/git/app" } });
    const note = screen.getByTestId("clone-local");
    expect(note.textContent).toContain("“Add existing folder”");
    fireEvent.click(within(note).getByTestId("clone-use-add"));
    const dialog = await screen.findByTestId("add-dialog");
    expect((within(dialog).getByTestId("add-path") as HTMLInputElement).value).toBe("/srv/git/app");
  });
});
