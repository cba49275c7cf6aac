import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { answerCommands } from "../../testing/fakeBridge";
import { rulesRequest, settingsRequest, settingsForm } from "../../state/shareControls";
import { ShareControls } from "./ShareControls";

const detail = {
  id: "shr-1",
  orgId: "org-1",
  name: "Docs",
  mode: "read-only",
  recipientPushTarget: "pull-request",
  latestRulesGeneration: 7,
  rules: [
    { id: "r1", path: "docs", kind: "include", isDir: true },
    { id: "r2", path: "docs/secret.md", kind: "exclude", isDir: false },
  ],
  grants: [{ id: "grt-42", shareId: "shr-1", recipient: { email: "bo@example.com", displayName: "Bo" }, role: "read", status: "invited", tokens: [] }],
  branches: [{ id: "brn-1", name: "main", sourceBranch: "main", primary: true, state: "active" }],
  findings: [
    { id: "fnd-9", path: "docs/key.pem", category: "secret", subjectDigest: "d".repeat(64), disposition: "blocking", acknowledgeable: true, state: "open" },
    { id: "fnd-8", path: "docs/old.pem", category: "secret", subjectDigest: "e".repeat(64), disposition: "blocking", acknowledgeable: true, state: "acknowledged" },
  ],
  blockedFindings: [],
};
const preview = { id: "pv-1", orgId: "org-1", action: "rules", risk: "caution", requestDigest: "x", impactDigest: "y", issuedAt: "2026-01-01T00:00:00Z", expiresAt: "2099-01-01T00:00:00Z" };
const ids = { orgId: "org-1", shareId: "shr-1" };

afterEach(() => setBridge(undefined));

describe("the owner's share controls", () => {
  it("build their requests from the share as read: the rules generation, only changed settings", () => {
    const rows = [
      { path: " docs/ ", kind: "include" as const, isDir: false },
      { path: "", kind: "exclude" as const, isDir: false },
      { path: "notes.txt", kind: "exclude" as const, isDir: false },
    ];
    expect(rulesRequest(ids, "q", rows, detail)).toEqual({
      ids,
      request: {
        requestId: "q",
        expectedLatestGeneration: 7,
        rules: [
          { path: "docs", kind: "include", isDir: true },
          { path: "notes.txt", kind: "exclude", isDir: false },
        ],
      },
    });
    const form = settingsForm(detail);
    expect(settingsRequest(ids, "q", form, detail).request).toEqual({ requestId: "q" });
    expect(settingsRequest(ids, "q", { ...form, mode: "pr-bridge", action: "pause" }, detail).request).toEqual({ requestId: "q", mode: "pr-bridge", action: "pause" });
  });

  it("edit rules as rows, and pick grants and findings from the share with no id or digest to type", async () => {
    const calls = answerCommands({
      share_get: () => detail,
      share_preview_rules: () => preview,
      share_preview_finding_acknowledge: () => ({ ...preview, action: "finding-acknowledge" }),
    });
    render(<ShareControls orgId="org-1" shareId="shr-1" lastOperationId={null} />);
    const rules = await screen.findByTestId("share-rules-editor");
    expect(within(rules).getAllByTestId("share-rule-path").map((i) => (i as HTMLInputElement).value)).toEqual(["docs", "docs/secret.md"]);
    fireEvent.click(within(rules).getByTestId("share-rule-add"));
    fireEvent.change(screen.getAllByTestId("share-rule-path")[2], { target: { value: "README.md" } });
    await act(async () => fireEvent.click(screen.getByTestId("share-rules-preview")));
    const sent = calls.find(([c]) => c === "share_preview_rules")![1];
    expect(sent.request.expectedLatestGeneration).toBe(7);
    expect(sent.request.rules.map((r: { path: string }) => r.path)).toEqual(["docs", "docs/secret.md", "README.md"]);

    const grant = screen.getByTestId("share-grant");
    expect(grant.textContent).toContain("bo@example.com");
    expect(grant.textContent).not.toContain("grt-42");
    const findings = screen.getAllByTestId("share-finding");
    expect(findings).toHaveLength(1);
    expect(findings[0].textContent).toContain("docs/key.pem");
    await act(async () => fireEvent.click(within(findings[0]).getByTestId("share-findingAcknowledge-preview")));
    const ack = calls.find(([c]) => c === "share_preview_finding_acknowledge")![1];
    expect(ack.request).toMatchObject({ findingId: "fnd-9", expectedSubjectDigest: "d".repeat(64), riskPreviewDigest: "d".repeat(64) });
    expect(screen.queryAllByRole("textbox").map((i) => (i as HTMLInputElement).value)).not.toContain("7");
  });
});
