import { describe, expect, it, vi } from "vitest";
import { MutationNotConfirmed, PreviewedMutation, type PreviewClient } from "./previewedMutation";

const preview = (id: string, expiresAt = "2026-12-14T23:00:00Z") => ({
  id,
  orgId: "org-1",
  shareId: "share-1",
  action: "revoke",
  risk: "destructive",
  requestDigest: "d1",
  impactDigest: "i1",
  issuedAt: "2026-12-14T22:00:00Z",
  expiresAt,
});

function client(over: { preview?: PreviewClient["preview"]; mutate?: PreviewClient["mutate"] } = {}) {
  return {
    preview: vi.fn<PreviewClient["preview"]>(over.preview ?? (async () => preview("prev-1"))),
    mutate: vi.fn<PreviewClient["mutate"]>(over.mutate ?? (async () => ({ id: "op-1", state: "succeeded" }))),
    now: () => Date.parse("2026-12-14T22:10:00Z"),
  };
}

const args = { ids: { orgId: "org-1", shareId: "share-1" }, request: { requestId: "r-1" } };

describe("PreviewedMutation", () => {
  it("sends the mutation with the preview's id after confirmation, with the same request", async () => {
    const c = client();
    const m = new PreviewedMutation("revoke", c);
    await m.requestPreview(args);
    m.confirm("prev-1");
    await m.send();
    expect(c.preview).toHaveBeenCalledWith("revoke", { ids: args.ids, request: { requestId: "r-1" } });
    expect(c.mutate).toHaveBeenCalledWith("revoke", {
      ids: args.ids,
      request: { requestId: "r-1", mutationPreviewId: "prev-1" },
    });
    expect(m.phase).toBe("done");
  });

  it.each([
    ["without a preview", async (m: PreviewedMutation) => m.send()],
    [
      "with a preview but no confirmation",
      async (m: PreviewedMutation) => {
        await m.requestPreview(args);
        return m.send();
      },
    ],
    [
      "with a confirmation of another preview",
      async (m: PreviewedMutation) => {
        await m.requestPreview(args);
        try {
          m.confirm("prev-other");
        } catch {
          /* refused; the send below must be refused too */
        }
        return m.send();
      },
    ],
    [
      "after a new preview replaced the confirmed one",
      async (m: PreviewedMutation) => {
        await m.requestPreview(args);
        m.confirm("prev-1");
        await m.requestPreview({ ...args, request: { requestId: "r-2" } });
        return m.send();
      },
    ],
  ])("refuses to send %s", async (_name, run) => {
    const c = client();
    const m = new PreviewedMutation("revoke", c);
    await expect(run(m)).rejects.toBeInstanceOf(MutationNotConfirmed);
    expect(c.mutate).not.toHaveBeenCalled();
  });

  it("drops a caller's own preview id so only the service's preview id is sent", async () => {
    const c = client();
    const m = new PreviewedMutation("create", c);
    await m.requestPreview({ ids: {}, request: { requestId: "r", mutationPreviewId: "forged" } });
    expect(c.preview.mock.calls[0][1].request).not.toHaveProperty("mutationPreviewId");
    m.confirm("prev-1");
    await m.send();
    expect(c.mutate.mock.calls[0][1].request.mutationPreviewId).toBe("prev-1");
  });

  it("refuses an expired preview and asks for a new one", async () => {
    const c = client({ preview: vi.fn(async () => preview("prev-1", "2026-12-14T22:05:00Z")) });
    const m = new PreviewedMutation("revoke", c);
    await m.requestPreview(args);
    m.confirm("prev-1");
    await expect(m.send()).rejects.toThrow(/expired/);
    expect(c.mutate).not.toHaveBeenCalled();
  });

  it("refuses a preview answer without an id", async () => {
    const c = client({ preview: vi.fn(async () => ({ ...preview(""), id: "" })) });
    const m = new PreviewedMutation("revoke", c);
    await expect(m.requestPreview(args)).rejects.toBeInstanceOf(MutationNotConfirmed);
    expect(() => m.confirm("")).toThrow(MutationNotConfirmed);
  });

  it("keeps the failure of a refused mutation and sends nothing again without a new confirmation", async () => {
    const c = client({ mutate: vi.fn(async () => Promise.reject(new Error("stale"))) });
    const m = new PreviewedMutation("revoke", c);
    await m.requestPreview(args);
    m.confirm("prev-1");
    await expect(m.send()).rejects.toThrow("stale");
    await expect(m.send()).rejects.toBeInstanceOf(MutationNotConfirmed);
    expect(c.mutate).toHaveBeenCalledTimes(1);
  });
});
