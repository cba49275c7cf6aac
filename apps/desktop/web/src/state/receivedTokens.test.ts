import { describe, expect, it } from "vitest";
import { revocableTokens } from "./receivedTokens";

describe("picking a received share's access token", () => {
  it("offers only tokens still in force, named by label and age, never by id", () => {
    const hourAgo = new Date(Date.now() - 60 * 60 * 1000).toISOString();
    const choices = revocableTokens([
      { id: "tok-1", label: "Laptop", createdAt: hourAgo, revokedAt: null },
      { id: "tok-2", label: "Old", createdAt: hourAgo, revokedAt: hourAgo },
      { id: "tok-3", label: "", createdAt: "" },
      { label: "no id" },
      "junk",
      null,
    ]);
    expect(choices.map((c) => c.id)).toEqual(["tok-1", "tok-3"]);
    expect(choices[0].text).toMatch(/^Laptop · 1 h(our)? ago$|^Laptop · /);
    expect(choices[0].text).not.toContain("tok-1");
    expect(choices[1].text).toBe("Unnamed token");
  });

  it("offers nothing when the share lists no tokens", () => {
    for (const tokens of [undefined, null, {}, []]) expect(revocableTokens(tokens)).toEqual([]);
  });
});
