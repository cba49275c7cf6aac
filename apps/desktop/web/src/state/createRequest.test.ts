import { describe, expect, it } from "vitest";
import type { ShareDraft } from "./shareDrafts";
import { createRequest, draftRules } from "./shareRequests";

const draft: ShareDraft = {
  id: "draft-1",
  orgId: "acme",
  repositoryId: "repo-1",
  name: "Parser sources",
  slug: "parser-sources",
  sourceBranch: "main",
  recipients: ["ana@example.test"],
  mode: "read-only",
  updatedAt: "2026-01-01T00:00:00Z",
};

describe("createRequest", () => {
  it("leaves the optional values absent when the source review named none", () => {
    const request = createRequest("u-1", draft, null);
    expect(request).toMatchObject({ accountId: "u-1", orgId: "acme", repositoryId: "repo-1", requestId: "draft-1", mode: "read-only" });
    // An empty text would be refused as an unknown push target.
    expect(request.recipientPushTarget).toBeNull();
    expect(request.snapshotMessage).toBeNull();
    expect(request.rootPath).toBeNull();
    // Recipients get the read role, in the grant role's own words.
    expect(request.recipients).toEqual([{ email: "ana@example.test", role: "read" }]);
  });

  it("takes the review's answers", () => {
    const request = createRequest("u-1", draft, { recipientPushTarget: "pull-request", receiptId: "rr-1", manifestDigest: "md", snapshotMessage: "Snapshot" });
    expect(request).toMatchObject({ recipientPushTarget: "pull-request", sourceReviewReceiptId: "rr-1", reviewManifestDigest: "md", snapshotMessage: "Snapshot" });
  });
});

describe("draftRules", () => {
  it("makes include rules of the typed paths, a trailing slash marking a folder", () => {
    expect(draftRules(["src/", " README.md ", "/", "", "docs//"])).toEqual([
      { path: "src", kind: "include", isDir: true },
      { path: "README.md", kind: "include", isDir: false },
      { path: "docs", kind: "include", isDir: true },
    ]);
  });

  it("are sent when the source review named no rules", () => {
    expect(createRequest("u-1", { ...draft, paths: ["src/"] }, null).rules).toEqual([{ path: "src", kind: "include", isDir: true }]);
    const reviewed = [{ path: "lib", kind: "include", isDir: true }];
    expect(createRequest("u-1", { ...draft, paths: ["src/"] }, { rules: reviewed }).rules).toEqual(reviewed);
  });
});
