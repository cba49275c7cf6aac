import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { setBridge } from "../../bridge/client";
import { useViewState } from "../../state/viewState";
import { answerCommands } from "../../testing/fakeBridge";
import { PullRequestsView } from "./PullRequestsView";

const repository = { id: "repo-1", displayName: "demo", pathAlias: "~/demo" } as Repository;
const snapshot = { freshness: "live", partial: false, warnings: [], pullRequests: [] };

afterEach(() => setBridge(undefined));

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
