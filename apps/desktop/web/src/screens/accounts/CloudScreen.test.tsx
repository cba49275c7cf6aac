import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/client";
import { clearResources } from "../../state/resource";
import { CloudScreen } from "./CloudScreen";

function bridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: string[] = [];
  const invoke = vi.fn(async (cmd: string, args: object) => {
    calls.push(cmd);
    const answer = answers[cmd];
    if (!answer) throw { code: "KVR-T", summary: `unexpected ${cmd}`, whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };
    return answer(args as Record<string, unknown>);
  });
  setBridge({ invoke, shell: vi.fn(), listen: vi.fn(async () => () => {}) });
  return calls;
}

afterEach(() => {
  setBridge(undefined);
  clearResources();
});

describe("CloudScreen", () => {
  it("says what sign-out removes before sending it, and sends nothing on cancel", async () => {
    let signedIn = true;
    const calls = bridge({
      cloud_account: () => (signedIn ? { id: "u1", email: "ana@example.test", displayName: "Ana", state: "signed-in" } : null),
      cloud_status: () => ({ signedIn, auditFlushed: { sent: 2, pending: 1, failed: 0, corrupt: 0 } }),
      cloud_sign_out: () => {
        signedIn = false;
        return { localCredentialCleared: true, remoteSessionRevoked: true, remoteError: null, note: "Signed out on this device and the session was revoked." };
      },
    });
    render(<CloudScreen />);
    await screen.findByTestId("cloud-profile");
    expect(screen.getByTestId("cloud-audit").textContent).toContain("2 sent, 1 waiting");
    fireEvent.click(screen.getByTestId("cloud-sign-out"));
    expect(screen.getByTestId("cloud-sign-out-dialog").textContent).toContain("the stored sign-in, the cached profile");
    fireEvent.click(screen.getByText("Cancel"));
    expect(calls).not.toContain("cloud_sign_out");
    fireEvent.click(screen.getByTestId("cloud-sign-out"));
    await act(async () => fireEvent.click(screen.getByTestId("cloud-sign-out-confirm")));
    await screen.findByTestId("cloud-signed-out");
    await waitFor(() => expect(screen.getByTestId("cloud-sign-in")).toBeTruthy());
    expect(calls.filter((c) => c === "cloud_sign_out")).toHaveLength(1);
  });

  it("signs in with a device code: names this computer, shows the code, polls with the device code and shows the profile", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let approved = false;
    const starts: Record<string, unknown>[] = [];
    const polls: Record<string, unknown>[] = [];
    bridge({
      cloud_account: () => (approved ? { id: "u1", email: "ana@example.test", displayName: "Ana" } : null),
      cloud_status: () => ({}),
      cloud_device_name: () => "studio",
      cloud_sign_in_start: (args) => {
        starts.push(args);
        return { deviceCode: "dev-1", userCode: "KQ7-PL2", verificationUri: "https://example.test/device", expiresIn: 600, interval: 1 };
      },
      cloud_sign_in_poll: (args) => {
        polls.push(args);
        approved = true;
        return { status: "approved" };
      },
    });
    render(<CloudScreen />);
    expect((await screen.findByTestId("cloud-device-name")).textContent).toContain("“studio”");
    fireEvent.click(await screen.findByTestId("cloud-sign-in"));
    expect((await screen.findByTestId("device-user-code")).textContent).toBe("KQ7-PL2");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_100);
    });
    await screen.findByTestId("cloud-profile");
    expect(starts[0]).toMatchObject({ deviceName: "studio" });
    expect(polls[0]).toMatchObject({ deviceCode: "dev-1", deviceName: "studio" });
    expect(screen.getByTestId("cloud-device-name").textContent).toBe("This computer is listed in the account as “studio”.");
    vi.useRealTimers();
  });

  it("lists the settings the organisation's policy locks, from the settings themselves", async () => {
    bridge({
      cloud_account: () => ({ id: "u1", email: "ana@example.test", displayName: "Ana" }),
      cloud_status: () => ({ state: "online" }),
      settings_get: () => [
        {
          id: "appearance",
          titleKey: "settings.groups.appearance",
          entries: [
            { key: "uiScale", value: "100", source: "default", lockedByPolicy: false },
            { key: "reducedMotion", value: "true", source: "organization-policy", lockedByPolicy: true },
          ],
        },
        {
          id: "diff-tools",
          titleKey: "settings.groups.diff-tools",
          entries: [
            { key: "viewMode", value: "unified", source: "organization-policy", lockedByPolicy: true },
            { key: "whitespace", value: "show", source: "global", lockedByPolicy: false },
          ],
        },
      ],
    });
    render(<CloudScreen />);
    await screen.findByTestId("cloud-profile");
    await waitFor(() =>
      expect([...screen.getByTestId("cloud-locks").querySelectorAll("li")].map((li) => li.textContent)).toEqual([
        "Appearance · Reduced motion: On",
        "Diffs · Diff layout: Unified",
      ]),
    );
  });

  it("says when the organisation locks nothing", async () => {
    bridge({ cloud_account: () => null, cloud_status: () => ({ state: "signed-out" }), settings_get: () => [] });
    render(<CloudScreen />);
    await waitFor(() => expect(screen.getByTestId("cloud-locks").textContent).toContain("locks no settings"));
  });
});
