import { describe, expect, it } from "vitest";
import { identityLines } from "../settings/IdentitiesScreen";
import { cloudStatusLines } from "./CloudScreen";

const RAW = /auditQueuePending|Audit queue|capsule|Capsule|Is default|isDefault|Signing key id|: (yes|no)$|requiresReauth|baseUrl|Base url/;

describe("the cloud account status and Git identities in user words", () => {
  it.each([
    [
      "online",
      { state: "online", baseUrl: "https://cloud.example", capsuleSync: false, lastSyncAt: null, auditQueuePending: 3, requiresReauth: false, sessionError: null, note: "Local Git work never depends on this state; only cloud features degrade." },
      ["Online: signed in, and the cloud service answers.", "Service address: https://cloud.example", "Checkpoints stay on this device; they are not synced to the cloud.", "Not synced yet.", "3 activity record(s) wait to be sent to your organisation."],
    ],
    [
      "signed out after the service refused the session",
      { state: "signed-out", baseUrl: "https://cloud.example", capsuleSync: true, lastSyncAt: null, auditQueuePending: 0, requiresReauth: true, sessionError: "The session was revoked.", note: "" },
      ["Signed out.", "The sign-in ended on the service's side: sign in again to use cloud features.", "The session was revoked.", "Checkpoints are synced to the cloud.", "No activity records wait to be sent."],
    ],
  ])("says the %s status in sentences", (_case, status, want) => {
    const lines = cloudStatusLines(status);
    for (const line of want) expect(lines).toContain(line);
    for (const line of lines) expect(line).not.toMatch(RAW);
  });

  it("says an author identity's default and signing in sentences", () => {
    const lines = identityLines({
      id: "idp-git-global",
      assignment: { kind: "global", targetLabel: "Default (git global config)" },
      email: "ada@example.com",
      isDefault: true,
      name: "Ada",
      signingKeyId: null,
    });
    expect(lines.map((l) => (l.label ? `${l.label}: ${l.value}` : l.value))).toEqual([
      "Applies to: Default (git global config)",
      "E-mail: ada@example.com",
      "New commits use this author unless a repository sets its own.",
      "Name: Ada",
      "Commits by this author are not signed.",
    ]);
    const signing = identityLines({ id: "sig-configured", keyIdShort: "ABCD", kind: "gpg", label: "Configured signing key", status: "unverified", usedByProfileIds: ["idp-git-global"] });
    for (const l of signing) expect(`${l.label ?? ""}: ${l.value}`).not.toMatch(RAW);
    expect(signing.map((l) => l.value)).toContain("Used by 1 author identity(ies).");
  });
});
