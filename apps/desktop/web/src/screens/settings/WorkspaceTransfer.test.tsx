import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/client";
import { eventHandlers } from "../../start";
import { answerCommands } from "../../testing/fakeBridge";
import { importSummaryLines, WorkspaceTransfer } from "./WorkspaceTransfer";

afterEach(() => {
  setBridge(undefined);
  vi.restoreAllMocks();
});

describe("workspace export and import", () => {
  it("imports a chosen file and tells what came in and what was left out, leaving out zero counts", async () => {
    const calls = answerCommands({
      workspace_import: () => ({ changeSetRepositories: 0, changeSets: 0, localPolicies: 1, repositories: 2, settings: 5, skippedExcluded: 0, skippedInvalidValue: 0, skippedLockedByPolicy: 1 }),
    });
    const imported = vi.fn();
    render(<WorkspaceTransfer onImported={imported} />);
    const document = { appVersion: "0.1.18", repositories: [] };
    const file = new File([JSON.stringify(document)], "workspace.json", { type: "application/json" });
    await act(async () => {
      fireEvent.change(screen.getByTestId("workspace-import-file"), { target: { files: [file] } });
    });
    const summary = await screen.findByTestId("workspace-imported");
    expect(calls).toEqual([["workspace_import", { document }]]);
    expect(summary.textContent).toContain("2 repositories");
    expect(summary.textContent).toContain("1 local policy");
    expect(summary.textContent).toContain("1 setting left out because your organisation locks it");
    expect(summary.textContent).not.toContain("change sets");
    expect(imported).toHaveBeenCalled();
  });

  it("refuses a file that is not JSON without calling the import", async () => {
    const calls = answerCommands({});
    render(<WorkspaceTransfer onImported={() => {}} />);
    const file = new File(["not json {"], "notes.txt");
    await act(async () => {
      fireEvent.change(screen.getByTestId("workspace-import-file"), { target: { files: [file] } });
    });
    expect((await screen.findByTestId("workspace-note")).textContent).toContain("not a workspace export");
    expect(calls).toEqual([]);
  });

  it("puts the exported document on the clipboard", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    answerCommands({ workspace_export: () => ({ appVersion: "0.1.18", settings: [] }) });
    render(<WorkspaceTransfer onImported={() => {}} />);
    fireEvent.click(screen.getByTestId("workspace-export"));
    expect((await screen.findByTestId("workspace-note")).textContent).toContain("on the clipboard");
    expect(JSON.parse(writeText.mock.calls[0][0])).toEqual({ appVersion: "0.1.18", settings: [] });
  });

  it("names the import counts as words that agree with them", () => {
    expect(importSummaryLines({ repositories: 1, settings: 2, skippedInvalidValue: 2, unknownCount: 9 })).toEqual([
      "1 repository",
      "2 settings",
      "2 settings left out because their value was not valid",
    ]);
  });

  it("saves the exported document as a file the page offers for download", async () => {
    const saved: Blob[] = [];
    Object.defineProperty(URL, "createObjectURL", {
      value: (blob: Blob) => {
        saved.push(blob);
        return "blob:kovra://app/1";
      },
      configurable: true,
    });
    Object.defineProperty(URL, "revokeObjectURL", { value: () => {}, configurable: true });
    const names: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    answerCommands({ workspace_export: () => ({ appVersion: "0.1.18", settings: [] }) });
    render(<WorkspaceTransfer onImported={() => {}} />);
    fireEvent.click(screen.getByTestId("workspace-save"));
    expect((await screen.findByTestId("workspace-note")).textContent).toContain("save the workspace file");
    expect(names).toEqual(["workspace-export.json"]);
    expect(saved.length).toBe(1);
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(saved[0]);
    });
    expect(JSON.parse(text)).toEqual({ appVersion: "0.1.18", settings: [] });
    click.mockRestore();
  });

  it.each([
    ["saved", { state: "saved", fileName: "my-workspace.json" }, "Saved to my-workspace.json."],
    [
      "failed",
      { state: "failed", fileName: "out.json", message: "Permission denied" },
      "The workspace could not be saved to out.json: the file could not be written there. Choose another folder and try again.",
    ],
    ["cancelled", { state: "cancelled" }, null],
  ] as const)("tells when the save ended: %s", async (_name, end, note) => {
    Object.defineProperty(URL, "createObjectURL", { value: () => "blob:kovra://app/1", configurable: true });
    Object.defineProperty(URL, "revokeObjectURL", { value: () => {}, configurable: true });
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    answerCommands({ workspace_export: () => ({ appVersion: "0.1.18" }) });
    render(<WorkspaceTransfer onImported={() => {}} />);
    fireEvent.click(screen.getByTestId("workspace-save"));
    expect((await screen.findByTestId("workspace-note")).textContent).toContain("save the workspace file");
    // The shell's event reaches the page through the start-up's subscriptions.
    await act(async () => eventHandlers["page-download"](end));
    if (note === null) expect(screen.queryByTestId("workspace-note")).toBeNull();
    else expect(screen.getByTestId("workspace-note").textContent).toBe(note);
    if (end.state === "failed") expect(screen.getByTestId("workspace-note").title).toBe("Permission denied");
  });
});
