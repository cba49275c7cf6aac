import { render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { answerCommands } from "../../testing/fakeBridge";
import { IdentitiesScreen } from "./IdentitiesScreen";

afterEach(() => setBridge(undefined));

describe("the Git identities screen", () => {
  it("names credential kinds and states in words, not their ids", async () => {
    answerCommands({
      identity_list: () => ({
        profiles: [],
        credentials: [
          { id: "cr-ssh-agent", kind: "ssh-agent", label: "SSH agent", target: "System agent", status: "missing" },
          { id: "cr-helper-store", kind: "credential-helper", label: "store", target: "git credential helper", status: "available" },
        ],
        signing: [{ id: "sig-configured", kind: "ssh", keyIdShort: "~/.ssh/id.pub", label: "Configured signing key", status: "unverified" }],
      }),
    });
    render(<IdentitiesScreen />);
    const credentials = await screen.findByTestId("identities-credentials");
    await within(credentials).findByText("Not found");
    const text = credentials.textContent ?? "";
    expect(text).toContain("Credential helper");
    expect(text).toContain("Available");
    expect(text).not.toMatch(/ssh-agent|credential-helper|missing/);
    expect(screen.getByTestId("identities-signing").textContent).toContain("Not checked yet");
  });
});
