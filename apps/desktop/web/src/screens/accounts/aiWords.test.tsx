// The AI screen names where a request goes in words, never by the route's id.
import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { clearResources } from "../../state/resource";
import { answerCommands } from "../../testing/fakeBridge";
import { AiScreen } from "./AiScreen";

afterEach(() => {
  setBridge(undefined);
  clearResources();
});

describe("the AI screen's words", () => {
  it("names the hosted route and its consent readably", async () => {
    answerCommands({
      ai_providers_list: () => [{ kind: "kovra-hosted", configured: true, retentionDeclaration: "Nothing is kept.", note: "" }],
      ai_feature_consent_list: () => [
        { feature: "explain-commit", provider: "kovra-hosted", dataClass: "class2-code-derived", enabled: true, requiresPreview: true, grantedAt: null },
      ],
    });
    render(<AiScreen />);
    expect((await screen.findByTestId("ai-provider")).textContent).toBe("Tarnwick's hosted service");
    const screenText = () => screen.getByTestId("ai-screen").textContent ?? "";
    await waitFor(() => expect(screenText()).toContain("Content from your code"));
    expect(screenText()).not.toMatch(/kovra-hosted|Kovra hosted/i);
  });
});
