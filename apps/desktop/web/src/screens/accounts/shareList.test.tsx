// The organisation's shares as the core lists them: each entry carries its
// share inside it, whole or as an outline, and the view names and addresses
// the share from there.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { useCatalogue } from "../../state/catalogue";
import { answerCommands } from "../../testing/fakeBridge";
import { SharingScreen } from "./SharingScreen";

afterEach(() => {
  setBridge(undefined);
  useCatalogue.setState({ repositories: [], loaded: false });
});

const repository = { id: "r1", displayName: "hello", pathAlias: "~/hello", monitoringEnabled: true };

it("lists whole and outlined shares by the share inside each entry", async () => {
  const calls = answerCommands({
    cloud_account: () => ({ id: "u-1", email: "ada@example.org", displayName: "Ada" }),
    share_organizations: () => [{ id: "acme", name: "Acme", slug: "acme", role: "owner" }],
    share_received_list: () => [],
    catalogue_list: () => [repository],
    share_list: () => [
      { kind: "full", share: { id: "sh-1", orgId: "acme", name: "Hello docs", slug: "hello", status: "active", sourceBranch: "refs/heads/main" } },
      { kind: "opaque", share: { id: "sh-2", orgId: "acme", status: "revoked", mode: "read-only" } },
    ],
    share_get: () => ({ id: "sh-1", rules: [], grants: [], findings: [] }),
  });
  render(<SharingScreen />);
  const org = await screen.findByTestId("share-organization");
  const picker = (await within(org).findByTestId("share-list-repo")) as HTMLSelectElement;
  await within(picker).findByText("hello");
  fireEvent.change(picker, { target: { value: "r1" } });
  await act(async () => {
    fireEvent.click(within(org).getByRole("button", { name: "Shares" }));
  });
  const shares = await within(org).findAllByTestId("share");
  expect(shares).toHaveLength(2);
  expect(shares[0].textContent).toContain("Hello docs");
  expect(within(shares[0]).getByTestId("share-status").textContent).toBe("Shared");
  // An outline has no name: it is named by its id.
  expect(shares[1].textContent).toContain("sh-2");
  expect(within(shares[1]).getByTestId("share-status").textContent).toBe("Access revoked");
  await act(async () => {
    fireEvent.click(within(shares[0]).getByRole("button", { name: "Shares" }));
  });
  expect(calls.find(([c]) => c === "share_get")?.[1]).toEqual({ orgId: "acme", shareId: "sh-1" });
});
