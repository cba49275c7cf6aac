import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/client";
import { ErrorPanel } from "../../components/ErrorPanel";
import { answerCommands } from "../../testing/fakeBridge";
import { cannotReach } from "../../texts/connect";
import { DeviceCodeFlow } from "../../state/deviceCode";
import { DeviceCodeView } from "./DeviceCodeView";
import { deviceUnavailable, ProvidersScreen } from "./ProvidersScreen";

const kvr = (code: string, summary: string, whatHappened: string) => ({
  code,
  summary,
  whatHappened,
  whatRemainsSafe: "Nothing changed locally.",
  recommendedAction: "Retry.",
});

afterEach(() => setBridge(undefined));

describe("an unreachable network in words", () => {
  it("says which side cannot be reached and leaves other failures alone", () => {
    const cases: [string | null, string, string | null][] = [
      ["KVR-PROVIDER-0001", "The API could not be reached: error sending request for url (https://api.github.com/user)", "Cannot reach the provider; check the network."],
      ["KVR-CLOUD-0503", "upstream connect error", "Cannot reach the cloud service; check the network."],
      ["KVR-CLOUD-0510", "curl: (6) Could not resolve host: cloud.example", "Cannot reach the cloud service; check the network."],
      [null, "fetching the update manifest failed: Connection refused (os error 111)", "Cannot reach the server; check the network."],
      ["KVR-GIT-0002", "fatal: unable to access 'https://example.com/app.git/': Could not resolve host: example.com", "Cannot reach the server; check the network."],
      ["KVR-PROVIDER-0002", "the token was rejected (expired or revoked)", null],
      [null, "No update is available.", null],
    ];
    for (const [code, words, said] of cases) expect(cannotReach(code, words), words).toBe(said);
  });

  it("reads the kind a git failure carries and searches words only where there is none", () => {
    const cases: [string | null | undefined, string, string | null][] = [
      ["unreachable", "fatal: unable to access 'https://example.com/app.git/': some new curl wording", "Cannot reach the server; check the network."],
      [null, "fatal: unable to access 'https://example.com/app.git/': Could not resolve host: example.com", null],
      ["authentication", "Connection refused by the credential helper", null],
      [undefined, "fatal: unable to access 'https://example.com/app.git/': Could not resolve host: example.com", "Cannot reach the server; check the network."],
    ];
    for (const [kind, words, said] of cases) expect(cannotReach("KVR-GIT-RUNTIME-0003", words, kind), `${kind}: ${words}`).toBe(said);
    const failure = (failureKind?: string) => ({
      ...kvr("KVR-GIT-RUNTIME-0003", "A Git command failed.", "`git fetch origin` exited with exit code 128: fatal: the server went away"),
      details: { gitMessage: "fatal: the server went away", ...(failureKind ? { failureKind } : {}) },
    });
    const { unmount } = render(<ErrorPanel failure={failure("unreachable")} />);
    expect(screen.getByTestId("error-summary").textContent).toBe("Cannot reach the server; check the network.");
    unmount();
    render(<ErrorPanel failure={failure()} />);
    expect(screen.getByTestId("error-summary").textContent).toBe("A Git command failed.");
  });

  it("shows the words in place of the transport's own, keeping what remains safe", () => {
    render(<ErrorPanel failure={kvr("KVR-PROVIDER-0001", "The provider is unreachable.", "The API could not be reached: dns error: failed to lookup address information")} />);
    expect(screen.getByTestId("error-summary").textContent).toBe("Cannot reach the provider; check the network.");
    expect(screen.getByTestId("error-what-happened").textContent).not.toMatch(/dns|lookup/);
    expect(screen.getByTestId("error-what-remains-safe").textContent).toBe("Nothing changed locally.");
  });
});

describe("provider sign-in methods", () => {
  it("shows the device page's address as text to copy, with no Open button where the shell cannot open it", async () => {
    const flow = new DeviceCodeFlow({
      start: async () => ({ userCode: "WDJB-MJHT", verificationUri: "https://github.com/login/device", expiresIn: 900, interval: 5 }),
      poll: async () => ({ status: "pending" }),
      cancel: async () => null,
    });
    render(<DeviceCodeView flow={flow} onRestart={() => {}} />);
    await act(() => flow.begin());
    expect(screen.getByTestId("device-address").textContent).toBe("https://github.com/login/device");
    expect(screen.queryByText("Open the page in the browser")).toBeNull();
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await act(async () => {
      fireEvent.click(screen.getByTestId("device-address-copy"));
    });
    expect(writeText).toHaveBeenCalledWith("https://github.com/login/device");
    flow.dispose();
  });

  it("offers the code sign-in only for GitHub and says in words when this copy cannot offer it", async () => {
    answerCommands({ provider_connections_list: () => [], provider_accounts_list: () => [] });
    render(<ProvidersScreen />);
    expect(screen.getByTestId("provider-connect-device")).toBeTruthy();
    fireEvent.change(screen.getByTestId("provider-kind"), { target: { value: "gitlab" } });
    expect(screen.queryByTestId("provider-connect-device")).toBeNull();
    expect(screen.getByTestId("provider-device-gitlab").textContent).toContain("personal access token");

    const unconfigured = {
      ...kvr("KVR-OPERATION-0002", "The request is not valid.", "no GitHub OAuth client id configured (set TARNWICK_DESKTOP_PROVIDER_GITHUB_DEVICE_OAUTH_CLIENT_ID: see docs/cloud-and-services-plan.md)"),
      details: { reason: "device-sign-in-unavailable" },
    };
    const words = deviceUnavailable(unconfigured);
    expect(words).toContain("cannot sign in to GitHub with a code");
    expect(words).not.toMatch(/TARNWICK_|docs\//);
    expect(deviceUnavailable(kvr("KVR-PROVIDER-0001", "The provider is unreachable.", "x"))).toBeNull();
    // The refusal is told by its reason, not by its words.
    expect(deviceUnavailable({ ...unconfigured, details: null })).toBeNull();
  });

  it("opens the code's page through the shell by the sign-in's id, never by its address", async () => {
    const calls = answerCommands({
      provider_connections_list: () => [],
      provider_accounts_list: () => [],
      provider_connect_start: () => ({ stateId: "df-7", userCode: "ABCD-1234", verificationUri: "https://github.com/login/device", intervalSecs: 5, expiresInSecs: 600 }),
      external_link_open: () => null,
    });
    render(<ProvidersScreen />);
    await act(async () => {
      fireEvent.click(screen.getByTestId("provider-connect-device"));
    });
    expect((await screen.findByTestId("device-address")).textContent).toBe("https://github.com/login/device");
    await act(async () => {
      fireEvent.click(screen.getByTestId("device-open-page"));
    });
    expect(calls.filter(([cmd]) => cmd === "external_link_open")).toEqual([["external_link_open", { target: "providerDevicePage", stateId: "df-7" }]]);
  });
});
