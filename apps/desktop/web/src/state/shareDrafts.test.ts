import { beforeEach, describe, expect, it } from "vitest";
import { loadDrafts, SHARE_DRAFTS_KEY, useShareDrafts, type ShareDraft } from "./shareDrafts";

const draft = (id: string, over: Partial<ShareDraft> = {}): ShareDraft => ({
  id,
  orgId: "org-1",
  repositoryId: "repo-1",
  name: "Release notes",
  slug: "release-notes",
  sourceBranch: "main",
  recipients: ["ana@example.test"],
  mode: "read-only",
  updatedAt: "2026-12-14T22:00:00Z",
  ...over,
});

describe("share drafts", () => {
  beforeEach(() => {
    localStorage.clear();
    useShareDrafts.getState().reload();
  });

  it("keeps a draft under a kovra. key so a new window (restart) reads it back", () => {
    useShareDrafts.getState().put(draft("d1"));
    expect(SHARE_DRAFTS_KEY.startsWith("kovra.")).toBe(true);
    expect(JSON.parse(localStorage.getItem(SHARE_DRAFTS_KEY)!)).toHaveLength(1);
    useShareDrafts.setState({ drafts: [] });
    useShareDrafts.getState().reload();
    expect(useShareDrafts.getState().drafts).toEqual([draft("d1")]);
  });

  it("replaces a draft of the same id and removes the key with the last draft", () => {
    const s = useShareDrafts.getState();
    s.put(draft("d1"));
    s.put(draft("d1", { name: "Renamed" }));
    expect(loadDrafts().map((d) => d.name)).toEqual(["Renamed"]);
    useShareDrafts.getState().remove("d1");
    expect(localStorage.getItem(SHARE_DRAFTS_KEY)).toBeNull();
  });

  it("stores only the typed fields, never a preview id or token", () => {
    useShareDrafts.getState().put({ ...draft("d1"), mutationPreviewId: "p", token: "secret" } as ShareDraft);
    const raw = localStorage.getItem(SHARE_DRAFTS_KEY)!;
    expect(raw).not.toContain("secret");
    expect(raw).not.toContain("mutationPreviewId");
  });

  it.each([
    ["not JSON", "{oops"],
    ["not a list", JSON.stringify({ id: "x" })],
  ])("reads no drafts from a damaged entry (%s)", (_n, raw) => {
    localStorage.setItem(SHARE_DRAFTS_KEY, raw);
    expect(loadDrafts()).toEqual([]);
  });

  it("keeps the typed paths across a restart and reads drafts written before they existed", () => {
    useShareDrafts.getState().put(draft("d1", { paths: ["src/", "README.md"] }));
    useShareDrafts.getState().reload();
    expect(useShareDrafts.getState().drafts[0].paths).toEqual(["src/", "README.md"]);
    localStorage.setItem(SHARE_DRAFTS_KEY, JSON.stringify([draft("old"), { ...draft("bad"), paths: "src/" }]));
    expect(loadDrafts().map((d) => d.id)).toEqual(["old"]);
  });

  it("skips a damaged draft but keeps the good ones", () => {
    localStorage.setItem(SHARE_DRAFTS_KEY, JSON.stringify([{ id: 3 }, draft("ok")]));
    expect(loadDrafts().map((d) => d.id)).toEqual(["ok"]);
  });
});
