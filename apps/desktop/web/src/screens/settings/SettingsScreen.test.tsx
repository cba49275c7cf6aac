import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/client";
import { useZoom } from "../../state/zoom";
import { SettingsScreen } from "./SettingsScreen";

const view = [
  {
    id: "appearance",
    titleKey: "settings.groups.appearance",
    entries: [
      { key: "reducedMotion", value: "false", source: "default", lockedByPolicy: false },
      { key: "highContrast", value: "true", source: "organization-policy", lockedByPolicy: true },
    ],
  },
  { id: "diff-tools", titleKey: "settings.groups.diff-tools", entries: [{ key: "viewMode", value: "side-by-side", source: "default", lockedByPolicy: false }] },
  { id: "safety", titleKey: "settings.groups.safety", entries: [{ key: "flightRetentionEvents", value: "200", source: "default", lockedByPolicy: false }] },
];

afterEach(() => setBridge(undefined));

describe("SettingsScreen", () => {
  it("shows true/false values as switches, fixed values as choices, and locked settings disabled with the reason", async () => {
    const writes: unknown[] = [];
    const invoke = vi.fn(async (cmd: string, args: { patch?: unknown }) => {
      if (cmd === "settings_get") return view;
      if (cmd === "settings_write") {
        writes.push(args.patch);
        return null;
      }
      throw new Error(`unexpected ${cmd}`);
    });
    setBridge({ invoke, shell: vi.fn(), listen: vi.fn(async () => () => {}) });
    render(<SettingsScreen />);

    const motion = (await screen.findByTestId("setting-appearance-reducedMotion")) as HTMLInputElement;
    expect(motion.type).toBe("checkbox");
    expect(screen.getByText("Reduced motion")).toBeTruthy();
    expect(screen.getByText("Appearance")).toBeTruthy();
    const contrast = screen.getByTestId("setting-appearance-highContrast") as HTMLInputElement;
    expect(contrast.disabled).toBe(true);
    expect(screen.getAllByTestId("setting-locked")).toHaveLength(1);
    const layout = screen.getByTestId("setting-diff-tools-viewMode") as HTMLSelectElement;
    expect([...layout.options].map((o) => o.textContent)).toEqual(["Side by side", "Unified"]);
    expect(screen.getByText(/Flight recorder events kept/)).toBeTruthy();

    await act(async () => fireEvent.click(motion));
    await act(async () => fireEvent.change(layout, { target: { value: "unified" } }));
    expect(writes).toEqual([
      [{ groupId: "appearance", key: "reducedMotion", value: "true" }],
      [{ groupId: "diff-tools", key: "viewMode", value: "unified" }],
    ]);
  });
});

describe("SettingsScreen's interface scale", () => {
  it("applies a typed scale through the shell at once instead of only storing it", async () => {
    const calls: [string, unknown][] = [];
    let scale = "100";
    const invoke = vi.fn(async (cmd: string, args: { percent?: number }) => {
      calls.push([cmd, args]);
      if (cmd === "settings_get") return [{ id: "appearance", entries: [{ key: "uiScale", value: scale, source: "default", lockedByPolicy: false }] }];
      if (cmd === "ui_set_zoom") {
        scale = String(args.percent);
        return null;
      }
      throw new Error(`unexpected ${cmd}`);
    });
    setBridge({ invoke, shell: vi.fn(), listen: vi.fn(async () => () => {}) });
    render(<SettingsScreen />);
    const field = (await screen.findByTestId("setting-appearance-uiScale")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "125" } });
    await act(async () => {
      fireEvent.click(screen.getByText("Save"));
    });
    expect(calls.filter(([c]) => c === "ui_set_zoom" || c === "settings_write")).toEqual([["ui_set_zoom", { percent: 125 }]]);
    await vi.waitFor(() => expect((screen.getByTestId("setting-appearance-uiScale") as HTMLInputElement).value).toBe("125"));

    fireEvent.change(screen.getByTestId("setting-appearance-uiScale"), { target: { value: "big" } });
    await act(async () => {
      fireEvent.click(screen.getByText("Save"));
    });
    expect(calls.filter(([c]) => c === "ui_set_zoom")).toHaveLength(1);
    expect(screen.getByText("The interface scale is a whole number of percent, from 80 to 200.")).toBeTruthy();
  });

  it("reads the settings once on opening when the scale is already known, and again when the zoom keys change it", async () => {
    useZoom.setState({ percent: 110 });
    const reads = vi.fn(async () => [{ id: "appearance", entries: [{ key: "uiScale", value: "110", source: "default", lockedByPolicy: false }] }]);
    setBridge({ invoke: vi.fn(async (cmd: string) => (cmd === "settings_get" ? reads() : null)), shell: vi.fn(), listen: vi.fn(async () => () => {}) });
    render(<SettingsScreen />);
    await screen.findByTestId("setting-appearance-uiScale");
    expect(reads).toHaveBeenCalledTimes(1);
    await act(async () => useZoom.setState({ percent: 120 }));
    await vi.waitFor(() => expect(reads).toHaveBeenCalledTimes(2));
    useZoom.setState({ percent: null });
  });
});
