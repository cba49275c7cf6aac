import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { setBridge } from "../../bridge/client";
import { clearResources } from "../../state/resource";
import { useViewState } from "../../state/viewState";
import { answerCommands } from "../../testing/fakeBridge";
import { PullRequestsView } from "./PullRequestsView";

const repository = {
  id: "repo-1", displayName: "demo", pathAlias: "~/demo",
  remotes: [{ name: "origin", urlRedacted: "https://git.example/octo/demo.git" }, { name: "upstream", urlRedacted: "https://git.example/team/demo.git" }],
} as unknown as Repository;
const connection = { id: "pc-1", login: "octo", kind: "github", origin: "token", displayName: "Octo", state: "connected", scopes: [], organizations: [] };
const snapshot = { freshness: "live", partial: false, warnings: [], pullRequests: [] };

afterEach(() => {
  setBridge(undefined);
  clearResources();
});

describe("linking a repository to its provider", () => {
  it("says to connect a provider first instead of offering an empty choice", async () => {
    answerCommands({ provider_repository_links: () => [], provider_prs: () => snapshot, provider_connections_list: () => [] });
    render(<PullRequestsView repository={repository} />);
    expect((await screen.findByTestId("link-no-connection")).textContent).toContain("No hosting provider is connected");
    expect(screen.queryByTestId("link-connection")).toBeNull();
    fireEvent.click(screen.getByTestId("link-open-providers"));
    expect(useViewState.getState().openTabs.tabs).toContain("screen:providers");
  });

  it("offers the form once a provider is connected", async () => {
    answerCommands({
      provider_repository_links: () => [],
      provider_prs: () => snapshot,
      provider_connections_list: () => [{ id: "pc-1", login: "octo", kind: "github", origin: "token" }],
    });
    render(<PullRequestsView repository={repository} />);
    await screen.findByTestId("provider-link-form");
    expect(screen.queryByTestId("link-no-connection")).toBeNull();
  });
});

describe("linking picks the remote and the provider repository", () => {
  it("links the picked remote to a discovered repository without a typed id or name", async () => {
    const calls = answerCommands({
      provider_repository_links: () => [],
      provider_prs: () => snapshot,
      provider_connections_list: () => [connection],
      provider_repositories_discover: () => ({
        repositories: [{ providerRepositoryId: "1001", namespace: "team", name: "demo", fullName: "team/demo", webUrl: "https://git.example/team/demo" }],
      }),
      provider_repository_link: ({ request }) => ({ ...request, linkedAt: "2026-01-01T00:00:00Z" }),
    });
    render(<PullRequestsView repository={repository} />);
    await screen.findByTestId("provider-link-form");
    // Nothing on the form asks for an id or a name to type.
    expect(screen.getByTestId("provider-link-form").querySelectorAll("input")).toHaveLength(0);
    expect(screen.queryByText(/Provider repository id/)).toBeNull();
    const remote = screen.getByTestId("link-remoteName") as HTMLSelectElement;
    expect([...remote.options].map((o) => o.value)).toEqual(["origin", "upstream"]);
    expect(remote.value).toBe("origin");
    fireEvent.change(remote, { target: { value: "upstream" } });
    await waitFor(() => expect(screen.getByTestId("link-connection").textContent).toContain("octo"));
    fireEvent.change(screen.getByTestId("link-connection"), { target: { value: "pc-1" } });
    expect((screen.getByTestId("provider-link") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("link-find"));
    const found = (await screen.findByTestId("link-found")) as HTMLSelectElement;
    fireEvent.change(found, { target: { value: "1001" } });
    expect(screen.getByTestId("link-chosen").textContent).toContain("team/demo");
    fireEvent.click(screen.getByTestId("provider-link"));
    await waitFor(() => expect(calls.some(([c]) => c === "provider_repository_link")).toBe(true));
    expect(calls.find(([c]) => c === "provider_repository_link")?.[1].request).toMatchObject({
      repositoryId: "repo-1", remoteName: "upstream", connectionId: "pc-1", providerRepositoryId: "1001", namespace: "team", name: "demo",
    });
  });

  it("says a repository without a remote has nothing to link", async () => {
    answerCommands({
      provider_repository_links: () => [],
      provider_prs: () => snapshot,
      provider_connections_list: () => [{ id: "pc-1", login: "octo", kind: "github", origin: "token" }],
    });
    render(<PullRequestsView repository={{ ...repository, remotes: [] } as Repository} />);
    expect((await screen.findByTestId("link-no-remote")).textContent).toContain("no remote");
  });
});

describe("how fresh the pull requests are, in words", () => {
  const cases: [string, object, RegExp[], RegExp[]][] = [
    ["live and whole", { freshness: "live", partial: false }, [/Read from the provider just now/], [/Partial|Freshness|live|\bno\b/i, /part of the list/]],
    ["a saved copy, partial", { freshness: "cached", cachedAt: new Date(Date.now() - 3 * 3600_000).toISOString(), partial: true }, [/could not be reached/, /Saved 3 h ago/, /only part of the list/], [/Freshness|cached|\d{4}-\d\d-\d\dT/]],
  ];
  for (const [name, fields, shown, absent] of cases) {
    it(name, async () => {
      answerCommands({
        provider_repository_links: () => [],
        provider_prs: () => ({ warnings: [], pullRequests: [], ...fields }),
        provider_connections_list: () => [],
      });
      render(<PullRequestsView repository={repository} />);
      const text = (await screen.findByTestId("pr-freshness")).textContent ?? "";
      for (const re of shown) expect(text).toMatch(re);
      for (const re of absent) expect(text).not.toMatch(re);
    });
  }
});
