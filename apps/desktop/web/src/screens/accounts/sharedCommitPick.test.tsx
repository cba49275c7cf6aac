import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { useCatalogue } from "../../state/catalogue";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { SharingScreen } from "./SharingScreen";

afterEach(() => {
  setBridge(undefined);
  useCatalogue.setState({ repositories: [], loaded: false });
});

const fetched = "a".repeat(40);
const local = "b".repeat(40);

describe("a received share's commit", () => {
  it("is picked from the chosen clone's shared branch, and its tree is read there at that full id", async () => {
    const calls = answerCommands({
      cloud_account: () => ({ id: "acc-1" }),
      share_organizations: () => [],
      share_received_list: () => [
        { shareId: "sh-1", grantId: "g-1", orgId: "org-1", name: "Team app", slug: "team-app", cloneUrl: "https://share.example/team-app.git", defaultBranch: "main", integration: { branches: [] }, tokens: [] },
      ],
      catalogue_list: () => [{ id: "repo-7", displayName: "team-app", pathAlias: "~/team-app", monitoringEnabled: false }],
      ...refAnswers(() => [
        { name: "refs/heads/main", shortName: "main", type: "local-branch", oid: local },
        { name: "refs/remotes/origin/main", shortName: "origin/main", type: "remote-branch", oid: fetched },
      ]),
      repository_log: () => [],
      share_tree_children: () => ({ entries: [], nextCursor: null, treeOid: "c".repeat(40) }),
    });
    render(<SharingScreen />);
    const repo = await screen.findByTestId("shared-commit-repo", {}, { timeout: 5000 });
    // The clone can be chosen only once the catalogue's rows are there.
    await waitFor(() => expect([...(repo as HTMLSelectElement).options].map((o) => o.value)).toContain("repo-7"), { timeout: 5000 });
    await act(async () => {
      fireEvent.change(repo, { target: { value: "repo-7" } });
    });
    const pick = (await screen.findByTestId("shared-commit", {}, { timeout: 5000 })) as HTMLSelectElement;
    expect([...pick.options].map((o) => o.textContent)).toEqual(["origin/main", "main"]);
    expect(pick.value).toBe(fetched);
    await act(async () => {
      fireEvent.change(pick, { target: { value: local } });
    });
    await act(async () => {
      fireEvent.click(screen.getByTestId("share-tree"));
    });
    const tree = calls.filter(([cmd]) => cmd === "share_tree_children");
    expect(tree.length).toBe(1);
    expect(tree[0][1]).toMatchObject({ orgId: "org-1", repoId: "repo-7", request: { sourceOid: local } });
  });
});
