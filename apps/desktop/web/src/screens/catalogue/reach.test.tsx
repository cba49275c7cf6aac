import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { OpenInMenu } from "../../components/OpenInMenu";
import { useAppStore } from "../../state/app";
import { useHealth } from "../../state/health";
import { fileTools, repositoryTools } from "../../state/localTools";
import { answerCommands } from "../../testing/fakeBridge";
import { SupportBundle } from "../about/SupportBundle";
import { HealthFact } from "./HealthFact";

const noEditor = {
  code: "KVR-EDITOR-0001",
  summary: "No supported editor was found.",
  whatHappened: "x",
  whatRemainsSafe: "y",
  recommendedAction: "z",
};

beforeEach(() => {
  useAppStore.setState({ shownError: null });
  useHealth.setState({ byRepo: {} });
});
afterEach(() => setBridge(undefined));

describe("opening in the desktop's tools", () => {
  it("launches each tool for the repository through its own command", async () => {
    const cases: [string, string][] = [
      ["terminal", "util_open_terminal"],
      ["editor", "util_open_editor"],
      ["file-manager", "util_reveal"],
    ];
    for (const [id, command] of cases) {
      const calls = answerCommands({ [command]: () => null });
      const { unmount } = render(<OpenInMenu actions={repositoryTools("repo-1")} testId="open" />);
      fireEvent.click(screen.getByTestId("open"));
      fireEvent.click(screen.getByTestId(`open-${id}`));
      await expect.poll(() => calls).toEqual([[command, { repoId: "repo-1" }]]);
      expect(screen.queryByRole("menu")).toBeNull();
      unmount();
    }
  });

  it("passes the file's path for a file, and shows a launcher's refusal as an error", async () => {
    const calls = answerCommands({
      util_open_file_editor: () => {
        throw noEditor;
      },
      util_reveal_file: () => null,
      util_open_file: () => null,
    });
    const tools = fileTools("repo-1", "src/main.c");
    expect(tools.map((a) => a.id)).toEqual(["editor", "default", "file-manager"]);
    await tools[0].run();
    await tools[2].run();
    expect(calls).toEqual([
      ["util_open_file_editor", { repoId: "repo-1", path: "src/main.c" }],
      ["util_reveal_file", { repoId: "repo-1", path: "src/main.c" }],
    ]);
    const shown = useAppStore.getState().shownError;
    expect(shown?.kvr?.code).toBe("KVR-EDITOR-0001");
    expect(shown?.command).toBe("util_open_file_editor");
  });
});

describe("health in the catalogue", () => {
  it("says a repository was never checked and shows the quick check's verdict in words", async () => {
    const calls = answerCommands({
      health_last: () => null,
      doctor_scan: () => ({
        repositoryId: "repo-1",
        status: "attention",
        lastScanAt: new Date().toISOString(),
        safeMode: false,
        groups: [{ id: "g", rootCause: "Lock", severity: "warning", findings: [{ id: "f1" }, { id: "f2" }] }],
      }),
    });
    render(
      <dl>
        <HealthFact repoId="repo-1" />
      </dl>,
    );
    await expect.poll(() => screen.getByTestId("catalogue-health").dataset.status).toBe("none");
    expect(screen.getByTestId("catalogue-health").textContent).toContain("Not checked yet");
    fireEvent.click(screen.getByTestId("catalogue-health-check"));
    await expect.poll(() => screen.getByTestId("catalogue-health").dataset.status).toBe("attention");
    const text = screen.getByTestId("catalogue-health").textContent!;
    expect(text).toContain("Needs attention");
    expect(text).toContain("2 problems found");
    expect(text).toContain("just now");
    expect(calls.find(([c]) => c === "doctor_scan")?.[1]).toEqual({ repoId: "repo-1", deep: false });
  });
});

describe("support bundle", () => {
  it("makes the bundle with paths hidden by default and tells where it is and what it holds", async () => {
    const calls = answerCommands({
      support_bundle_generate: () => ({ path: "/data/exports/support-bundle-2026", files: ["doctor-report.json", "environment.json", "manifest.json"], redactions: 1 }),
    });
    render(<SupportBundle />);
    fireEvent.click(screen.getByTestId("support-bundle-make"));
    const result = await screen.findByTestId("support-bundle-result");
    expect(calls).toEqual([["support_bundle_generate", { redactPaths: true }]]);
    expect(screen.getByTestId("support-bundle-path").textContent).toBe("/data/exports/support-bundle-2026");
    expect(result.textContent).toContain("3 files");
    expect(result.textContent).toContain("1 secret-looking value removed");
  });
});
