import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/client";
import { answerCommands } from "../testing/fakeBridge";
import { t } from "../texts";
import { CommitExplanation } from "./CommitExplanation";

afterEach(() => setBridge(undefined));

describe("a commit's explanation panel", () => {
  it("reads the consents once, and a consent given shows in both of its places", async () => {
    let consents: object[] = [];
    let reports = 0;
    const calls = answerCommands({
      ai_providers_list: () => [{ kind: "local-model", configured: true, retentionDeclaration: "kept on this device", note: "" }],
      ai_feature_consent_list: () => consents,
      ai_feature_consent_set: (args) => {
        consents = [{ ...args }];
        return null;
      },
      ai_load_saved_commit_report: () => (reports === 0 ? null : { summary: `report ${reports}` }),
      ai_explain_commit: () => {
        reports++;
        return { summary: "fresh" };
      },
    });
    const count = (cmd: string) => calls.filter(([c]) => c === cmd).length;
    render(<CommitExplanation repoId="r1" oid={"a".repeat(40)} />);
    await screen.findByText(t("accounts.ai.allow"));
    expect(screen.getByText(t("accounts.ai.noConsent"))).toBeTruthy();
    expect(count("ai_feature_consent_list")).toBe(1);

    fireEvent.click(screen.getByTestId("ai-allow"));
    // The explanation panel reads the consent the list shows: one read after the change.
    await waitFor(() => expect(screen.queryByText(t("accounts.ai.noConsent"))).toBeNull());
    expect(count("ai_feature_consent_list")).toBe(2);

    // An explanation saves a report: the saved one shown is read again.
    const explain = screen.getByText(t("accounts.ai.explain")) as HTMLButtonElement;
    await waitFor(() => expect(explain.disabled).toBe(false));
    fireEvent.click(explain);
    await screen.findByText(t("accounts.ai.saved"));
    expect(count("ai_load_saved_commit_report")).toBe(2);
  });
});
