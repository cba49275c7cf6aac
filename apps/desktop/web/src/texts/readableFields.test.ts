import { describe, expect, it } from "vitest";
import { fieldLabel, fieldText, hiddenField } from "./readableFields";

describe("record fields in words", () => {
  it("leaves out what only the program uses", () => {
    for (const key of ["id", "orgId", "shareIds", "findingsDigest", "generation", "policyGeneration", "etag", "requestId"]) {
      expect(hiddenField(key), key).toBe(true);
    }
    for (const key of ["name", "state", "identity", "headOid", "valid", "paid"]) expect(hiddenField(key), key).toBe(false);
  });

  it("shows each kind of value as a person reads it", () => {
    const minuteAgo = new Date(Date.now() - 5 * 60 * 1000).toISOString();
    const cases: [string, unknown, string][] = [
      ["lastTestedAt", minuteAgo, "5 min ago"],
      ["state", "sso-required", "SSO required"],
      ["method", "oauth-device", "OAuth device"],
      ["kind", "constructor", "Constructor"],
      ["authMethod", "device-code", "Device code"],
      ["action", "create", "Create"],
      ["kind", "github", "GitHub"],
      ["kind", "azure-devops", "Azure DevOps"],
      ["provider", "gitlab", "GitLab"],
      ["state", "connected", "Connected"],
      ["status", "pending", "Pending"],
      ["role", "owner", "Owner"],
      ["credentialLocation", "local-keychain", "This device's secret store"],
      ["kind", "authorization-retry", "Authorization retry"],
      ["dataClass", "class2-code-derived", "Content from your code: diffs, snippets, commit messages"],
      ["stored", "class-3", "Sensitive files and secrets (never sent)"],
      ["riskLevel", "destructive", "Can lose work"],
      ["headOid", "0123456789abcdef0123", "0123456"],
      ["enabled", true, "yes"],
      ["scopes", ["repo", "read-org"], "repo, Read org"],
      ["name", "Release notes", "Release notes"],
      ["memberCount", 3, "3"],
      ["note", "", "—"],
      ["owner", { login: "ada", id: "u-1", joinedAt: null }, "Login: ada; Joined at: —"],
    ];
    for (const [key, value, shown] of cases) expect(fieldText(key, value), key).toBe(shown);
  });

  it("labels keys in words", () => {
    expect(fieldLabel("lastTestedAt")).toBe("Last tested at");
    expect(fieldLabel("state")).toBe("State");
    expect(fieldLabel("ssoUrl")).toBe("SSO URL");
    expect(fieldLabel("apiBaseUrl")).toBe("API base URL");
  });
});
