import { render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { setBridge } from "../../bridge/client";
import { clearResources } from "../../state/resource";
import { answerCommands } from "../../testing/fakeBridge";
import { PullRequestsView } from "./PullRequestsView";
import { ProvidersScreen } from "./ProvidersScreen";

const repository = {
  id: "repo-1", displayName: "demo", pathAlias: "~/demo",
  remotes: [{ name: "origin", urlRedacted: "https://git.example/octo/demo.git" }],
} as unknown as Repository;

const pr = (number: number, state: string, reviewDecision: string, extra: object = {}) => ({
  id: `pr${number}`, number, title: `Change ${number}`, state, reviewDecision, commentCount: 2, checks: [], ...extra,
});

afterEach(() => {
  setBridge(undefined);
  clearResources();
});

describe("a pull request's line in words", () => {
  it("names each state and review decision instead of the provider's values", async () => {
    answerCommands({
      provider_repository_links: () => [],
      provider_connections_list: () => [],
      provider_prs: () => ({
        freshness: "live", partial: false, warnings: [],
        pullRequests: [
          pr(1, "open", "approved"),
          pr(2, "closed", "changes-requested"),
          pr(3, "merged", "review-required"),
          pr(4, "draft", "commented"),
          pr(5, "open", "none", { isDraft: true }),
          pr(6, "open", "", { checks: [{ id: "c1", name: "build", state: "success" }, { id: "c2", name: "lint", state: "failure" }, { id: "c3", name: "test", state: "success" }] }),
        ],
      }),
    });
    render(<PullRequestsView repository={repository} />);
    const rows = await screen.findAllByTestId("pull-request");
    const words = rows.map((r) => [within(r).getByTestId("pr-state").textContent, within(r).getByTestId("pr-review").textContent]);
    expect(words).toEqual([
      ["Open", "Approved"],
      ["Closed", "Changes requested"],
      ["Merged", "Review required"],
      ["Draft", "Commented"],
      ["Draft", "No review yet"],
      ["Open", "No review yet"],
    ]);
    expect(within(rows[5]).getByTestId("pr-checks").textContent).toBe("2 passed, 1 failed");
    for (const row of rows) {
      expect(row.textContent).not.toMatch(/State:|changes-requested|review-required|\(draft\)|success/);
    }
  });
});

describe("a provider connection in words", () => {
  const connection = (extra: object) => ({
    id: "pc-1", login: "octo", displayName: "Octo", kind: "github", origin: "https://github.com",
    authMethod: "personal-access-token", state: "connected", scopes: [], organizations: [], ...extra,
  });

  it.each([
    [{}, "octo — GitHub, signed in with a token"],
    [{ authMethod: "browser-oauth" }, "octo — GitHub, signed in through the browser"],
    [{ kind: "gitlab", origin: "https://git.corp.example", authMethod: "personal-access-token" }, "octo — GitLab (git.corp.example), signed in with a token"],
  ])("names the connection %o as %s in the link form and on Providers", async (extra, words) => {
    answerCommands({
      provider_repository_links: () => [],
      provider_prs: () => ({ freshness: "live", partial: false, warnings: [], pullRequests: [] }),
      provider_connections_list: () => [connection(extra)],
      provider_accounts_list: () => [],
    });
    const view = render(<PullRequestsView repository={repository} />);
    const choice = await screen.findByTestId("link-connection");
    expect(await within(choice).findByText(words)).toBeTruthy();
    view.unmount();
    render(<ProvidersScreen />);
    const row = await screen.findByTestId("provider-connection");
    expect(within(row).getByText(words)).toBeTruthy();
    expect(row.textContent).not.toMatch(/\(github|, https:/);
  });
});
