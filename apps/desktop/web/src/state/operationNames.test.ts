import { describe, expect, it } from "vitest";
import { intentWithoutIds } from "./operationNames";

const CAP = "cap-d4cf81d2-1c2b-4a5d-8e9f-0a1b2c3d4e5f";

describe("journaled intents in the user's words", () => {
  it.each([
    [`Restore complete from ${CAP}`, "Reset · 12/18/2026, 10:18:17 AM", "Restore complete from the checkpoint taken before Reset · 12/18/2026, 10:18:17 AM"],
    [`Restore complete from ${CAP}`, null, "Restore complete from a checkpoint"],
    ["Reset main to HEAD~1", null, "Reset main to HEAD~1"],
  ])("%s", (intent, name, words) => {
    expect(intentWithoutIds(intent, (id) => (id === CAP ? name : null))).toBe(words);
  });
});
