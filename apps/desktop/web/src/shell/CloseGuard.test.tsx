import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/client";
import { useAppStore } from "../state/app";
import { useDrafts } from "../state/drafts";
import { CloseGuard } from "./CloseGuard";

function shellBridge() {
  const shell = vi.fn(async (_op: string, _args: object) => null);
  setBridge({ invoke: async () => null, shell, listen: async () => () => {} });
  const ops = () => shell.mock.calls.map(([op, args]) => (op === "app.guardClose" ? `${op}:${(args as { guarded: boolean }).guarded}` : op));
  return { ops };
}

describe("the close guard", () => {
  beforeEach(() => {
    useDrafts.setState({ commitMessages: {}, conflicts: {} });
    useAppStore.getState().requestClose(null);
  });
  afterEach(() => setBridge(undefined));

  it("keeps the shell told and quits at once when nothing would be lost", async () => {
    const { ops } = shellBridge();
    render(<CloseGuard />);
    act(() => useDrafts.getState().setCommitMessage("r", "WIP"));
    act(() => useDrafts.getState().setCommitMessage("r", ""));
    // The request crossed the guard being lifted: no question, the quit goes ahead.
    act(() => useAppStore.getState().requestClose("quit"));
    await waitFor(() => expect(ops()).toContain("app.quit"));
    expect(ops()).toEqual(["app.guardClose:false", "app.guardClose:true", "app.guardClose:false", "app.quit"]);
    expect(screen.queryByTestId("close-guard")).toBeNull();
  });

  it("asks while a draft exists, follows what is at stake, and closes the window only when agreed", async () => {
    const { ops } = shellBridge();
    act(() => useDrafts.getState().setCommitMessage("r", "WIP"));
    act(() => useDrafts.getState().setConflictText("r", "f", { stateToken: "t", original: "a", text: "b" }));
    render(<CloseGuard />);
    act(() => useAppStore.getState().requestClose("close-window"));
    expect(screen.getByTestId("close-guard").getAttribute("aria-label")).toBe("Close the window with work in progress?");
    expect(screen.getByTestId("close-guard-drafts").textContent).toContain("2 draft(s)");
    act(() => useDrafts.getState().clearConflict("r", "f"));
    expect(screen.getByTestId("close-guard-drafts").textContent).toContain("1 draft(s)");

    fireEvent.click(screen.getByTestId("close-guard-keep"));
    expect(screen.queryByTestId("close-guard")).toBeNull();
    expect(ops()).not.toContain("window.close");

    act(() => useAppStore.getState().requestClose("close-window"));
    fireEvent.click(screen.getByTestId("close-guard-confirm"));
    await waitFor(() => expect(ops()).toContain("window.close"));
    expect(ops()).not.toContain("app.quit");
    expect(useDrafts.getState().commitMessages.r).toBe("WIP");
  });
});
