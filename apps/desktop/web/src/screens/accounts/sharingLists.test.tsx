import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { useCatalogue } from "../../state/catalogue";
import { answerCommands } from "../../testing/fakeBridge";
import { t } from "../../texts";
import { SharingScreen } from "./SharingScreen";

afterEach(() => {
  setBridge(undefined);
  useCatalogue.setState({ repositories: [], loaded: false });
});

const preview = (action: string) => ({
  id: `pv-${action}`, orgId: "org-1", action, risk: "caution", requestDigest: "r", impactDigest: "i", issuedAt: "2026-01-01T00:00:00Z", expiresAt: "2999-01-01T00:00:00Z",
});

describe("the shares of an organisation", () => {
  it("show a share once it is created, and a new organisation once made", async () => {
    const share = (id: string, name: string) => ({ kind: "full", share: { id, orgId: "org-1", name, slug: name.toLowerCase(), status: "active", sourceBranch: "main" } });
    const shares = [share("shr-1", "Docs")];
    const orgs = [{ id: "org-1", name: "Team", slug: "team", role: "owner" }];
    const calls = answerCommands({
      cloud_account: () => ({ id: "acc-1" }),
      share_organizations: () => [...orgs],
      share_organization_create: ({ request }) => {
        orgs.push({ id: "org-2", name: request.name, slug: "ops", role: "owner" });
        return orgs[1];
      },
      share_received_list: () => [],
      catalogue_list: () => [{ id: "repo-7", displayName: "team-app", pathAlias: "~/team-app", monitoringEnabled: false }],
      share_list: () => [...shares],
      share_get: ({ shareId }) => ({ id: shareId, rules: [], grants: [], branches: [], findings: [] }),
      share_preview_create: () => preview("create"),
      share_create: ({ request }) => {
        shares.push(share("shr-2", request.name));
        return { id: "op-1", orgId: "org-1", shareId: "shr-2", kind: "create", state: "succeeded", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
      },
    });
    render(<SharingScreen />);
    const org = await screen.findByTestId("share-organization");
    await act(async () => {
      fireEvent.change(within(org).getByTestId("share-list-repo"), { target: { value: "repo-7" } });
    });
    await act(async () => fireEvent.click(within(org).getByText(t("accounts.sharing.shares"))));
    await waitFor(() => expect(within(org).getAllByTestId("share")).toHaveLength(1));

    fireEvent.change(within(org).getByTestId("share-draft-name"), { target: { value: "Handbook" } });
    await act(async () => {
      fireEvent.change(within(org).getByTestId("share-draft-repositoryId"), { target: { value: "repo-7" } });
    });
    const create = within(org).getByTestId("share-create");
    await act(async () => fireEvent.click(within(create).getByTestId("share-create-preview")));
    fireEvent.click(within(create).getByTestId("share-preview-read"));
    await act(async () => fireEvent.click(within(create).getByTestId("share-preview-apply")));
    await waitFor(() => expect(within(org).getAllByTestId("share").map((s) => s.textContent)).toEqual([expect.stringContaining("Docs"), expect.stringContaining("Handbook")]));
    expect(calls.filter(([cmd]) => cmd === "share_list")).toHaveLength(2);

    fireEvent.change(screen.getByLabelText(t("accounts.sharing.orgName")), { target: { value: "Ops" } });
    await act(async () => fireEvent.click(screen.getByText(t("accounts.sharing.createOrg"))));
    await waitFor(() => expect(screen.getAllByTestId("share-organization")).toHaveLength(2));
  });
});
