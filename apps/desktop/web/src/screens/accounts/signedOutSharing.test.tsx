import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { clearResources } from "../../state/resource";
import { useViewState } from "../../state/viewState";
import { answerCommands } from "../../testing/fakeBridge";
import { CloudSignInControl } from "../../shell/CloudSignInControl";
import { CloudScreen } from "./CloudScreen";
import { SharingScreen } from "./SharingScreen";

beforeEach(() => {
  localStorage.clear();
  useViewState.getState().reload();
});
afterEach(() => {
  setBridge(undefined);
  clearResources();
});

describe("signed out of the cloud", () => {
  it("Sharing says what it is for and offers Sign in, with no error panel and no cloud reads", async () => {
    const calls = answerCommands({ cloud_account: () => null });
    render(<SharingScreen />);
    const empty = await screen.findByTestId("sharing-signed-out");
    expect(empty.textContent).toContain("Sharing gives people in your organisation read access");
    expect(screen.queryByTestId("error-panel")).toBeNull();
    expect(calls.map(([cmd]) => cmd)).toEqual(["cloud_account"]);
    fireEvent.click(screen.getByTestId("sharing-sign-in"));
    expect(useViewState.getState().openTabs.active).toBe("screen:cloud");
  });

  it("the title bar's Sign in opens the cloud account with the sign-in started, and goes once signed in", async () => {
    let signedIn = false;
    const calls = answerCommands({
      cloud_account: () => (signedIn ? { id: "u1", email: "ana@example.test", displayName: "Ana", state: "signed-in" } : null),
      cloud_status: () => ({ state: signedIn ? "online" : "signed-out" }),
      cloud_device_name: () => "laptop",
      cloud_sign_in_start: () => ({ deviceCode: "dc", userCode: "ABCD-EFGH", verificationUri: "https://cloud.example/device", expiresIn: 600, interval: 5 }),
      cloud_sign_in_poll: () => ({ state: "pending" }),
      cloud_sign_in_cancel: () => null,
    });
    const bar = render(<CloudSignInControl />);
    fireEvent.click(await screen.findByTestId("titlebar-sign-in"));
    expect(useViewState.getState().openTabs.active).toBe("screen:cloud");
    bar.unmount();
    render(<CloudScreen />);
    await waitFor(() => expect(calls.map(([cmd]) => cmd)).toContain("cloud_sign_in_start"));
    expect(screen.queryByTestId("cloud-sign-in")).toBeNull();
    // Signed in: the control is gone from the title bar.
    signedIn = true;
    clearResources();
    render(<CloudSignInControl />);
    await waitFor(() => expect(calls.filter(([cmd]) => cmd === "cloud_account").length).toBeGreaterThan(1));
    expect(screen.queryByTestId("titlebar-sign-in")).toBeNull();
  });
});
