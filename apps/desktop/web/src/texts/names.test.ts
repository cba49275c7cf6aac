import { describe, expect, it } from "vitest";
import { counted } from "./index";
import { readableName, readableScope, type NameKind } from "./names";

describe("readable names", () => {
  it("names every value of each kind in words, never as the enumeration text", () => {
    const cases: [NameKind, string, string][] = [
      ["health", "recovery-required", "Needs recovery"],
      ["health", "attention", "Needs attention"],
      ["severity", "critical", "Critical"],
      ["severity", "info", "Note"],
      ["repairResult", "verified-healthy", "Repaired and checked"],
      ["repairResult", "rolled-back", "Undone after a failure"],
      ["operationStatus", "partially-succeeded", "Partly done"],
      ["operationStatus", "awaiting-confirmation", "Waiting for your confirmation"],
      ["risk", "destructive", "Can lose work"],
      ["capsuleType", "light-checkpoint", "Light checkpoint"],
      ["capsuleIntegrity", "unverified", "Not checked yet"],
      ["capsuleDomain", "untracked-files", "untracked files"],
      ["findingCategory", "filesystem-environment", "Files and locks"],
    ];
    for (const [kind, value, name] of cases) expect(readableName(kind, value), `${kind} ${value}`).toBe(name);
  });

  it("shows a value no table knows with spaces, and nothing for no value", () => {
    expect(readableName("health", "brand-new_state")).toBe("Brand new state");
    expect(readableName("risk", "")).toBe("");
    expect(readableName("risk", null)).toBe("");
    // An inherited property name is not a table entry.
    expect(readableName("severity", "constructor")).toBe("Constructor");
  });

  it("reads a checkpoint's scope as the parts it holds", () => {
    expect(readableScope("refs, index, untracked-files")).toBe("branches and HEAD, staging area, untracked files");
    expect(readableScope("")).toBe("");
  });

  it("makes a count agree with its noun", () => {
    expect(counted("reach.bundle.files", 1)).toBe("1 file");
    expect(counted("reach.bundle.files", 0)).toBe("0 files");
    expect(counted("reach.bundle.files", 3)).toBe("3 files");
    expect(counted("reach.health.findings", 1)).toBe("1 problem found");
    // A key with no singular form keeps its one text.
    expect(counted("reach.zoom.changed", 1, { percent: 90 })).toBe("Interface zoom 90 %");
  });
});
