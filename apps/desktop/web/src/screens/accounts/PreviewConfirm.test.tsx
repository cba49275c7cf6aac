import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PreviewConfirm } from "./PreviewConfirm";
import type { PreviewClient } from "../../state/previewedMutation";

function client() {
  return {
    preview: vi.fn<PreviewClient["preview"]>(async () => ({
      id: "prev-9",
      orgId: "o",
      shareId: "s",
      action: "revoke",
      risk: "destructive",
      requestDigest: "r",
      impactDigest: "impact-1",
      issuedAt: "2026-01-01T00:00:00Z",
      expiresAt: "2999-01-01T00:00:00Z",
    })),
    mutate: vi.fn<PreviewClient["mutate"]>(async () => ({ state: "succeeded" })),
    now: () => Date.parse("2026-06-01T00:00:00Z"),
  };
}

describe("PreviewConfirm", () => {
  it("shows the preview and sends the mutation only after the user ticks that it was read", async () => {
    const c = client();
    const done = vi.fn();
    render(<PreviewConfirm kind="revoke" label="Revoke" client={c} args={() => ({ ids: { orgId: "o", shareId: "s" }, request: { requestId: "q" } })} onDone={done} />);
    expect(screen.queryByTestId("share-preview-apply")).toBeNull();
    await act(async () => fireEvent.click(screen.getByTestId("share-revoke-preview")));
    expect(screen.getByText("Risk: Can lose work")).toBeTruthy();
    // The digests are the service's own; the person reads the action and its risk.
    expect(screen.getByTestId("share-preview").textContent).not.toContain("impact-1");
    const apply = screen.getByTestId("share-preview-apply") as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.click(apply);
    expect(c.mutate).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("share-preview-read"));
    await act(async () => fireEvent.click(apply));
    expect(c.mutate).toHaveBeenCalledWith("revoke", { ids: { orgId: "o", shareId: "s" }, request: { requestId: "q", mutationPreviewId: "prev-9" } });
    expect(done).toHaveBeenCalledWith({ state: "succeeded" });
    expect(screen.getByTestId("share-done").textContent).toContain("Done");
  });

  it("shows a refused preview and offers nothing to apply", async () => {
    const c = client();
    c.preview.mockRejectedValueOnce({ code: "KVR-X", summary: "Refused", whatHappened: "w", whatRemainsSafe: "s", recommendedAction: "r" });
    render(<PreviewConfirm kind="delete" label="Delete" client={c} args={() => ({ ids: {}, request: {} })} />);
    await act(async () => fireEvent.click(screen.getByTestId("share-delete-preview")));
    expect(screen.getByTestId("error-panel")).toBeTruthy();
    expect(screen.queryByTestId("share-preview-apply")).toBeNull();
    expect(c.mutate).not.toHaveBeenCalled();
  });
});
