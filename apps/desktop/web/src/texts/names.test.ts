import { describe, expect, it } from "vitest";
import { counted } from "./index";
import { hasReadableName, readableName, readableScope, type NameKind } from "./names";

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
      ["step", "commit-object", "Wrote the commit"],
      ["step", "stash-create", "Put your changes aside"],
      ["step", "restore-untracked", "Put untracked files back"],
      ["stepStatus", "completed", "done"],
      ["stepStatus", "skipped", "skipped"],
      ["policyEffect", "approval-required", "Asks for your approval"],
      ["policyEffect", "blocking", "Stops the operation"],
    ];
    for (const [kind, value, name] of cases) expect(readableName(kind, value), `${kind} ${value}`).toBe(name);
  });

  it("names each step a staged hunk, a pull, a push and their undos run, never by the step's id", () => {
    const steps = ["partial-stage", "partial-unstage", "restore-index-entries", "pull", "reset", "reset-keep-update",
      "push", "recovery-ref", "release-hold", "branch-rename"];
    for (const step of steps) {
      expect(hasReadableName("step", step), step).toBe(true);
      expect(readableName("step", step).toLowerCase(), step).not.toBe(step.replace(/-/g, " "));
    }
  });

  it("says what every built-in policy rule does, with no plan or ticket notes", () => {
    const rules = [
      "protected-branches",
      "disallow-unconditional-force-push",
      "require-fresh-fetch-before-force-with-lease",
      "require-simulation-for-destructive",
      "require-capsule-before-selected-operations",
      "restrict-no-verify",
      "require-commit-signing",
      "allowed-author-domains",
      "restrict-hooks-filters-untrusted",
      "restrict-agent-paths-and-git-actions",
      "branch-naming-convention",
      "commit-message-convention",
      "require-validation-commands",
      "capsule-retention-cloud-sync-rules",
      "approved-ai-providers-and-redaction",
    ];
    for (const rule of rules) {
      expect(hasReadableName("policyRule", rule), rule).toBe(true);
      const text = readableName("policyRule", rule);
      expect(text, rule).toMatch(/^[A-Z].*\.$/);
      // Nothing of where the rule came from: phases, versions, ticket numbers, section signs.
      expect(text, rule).not.toMatch(/\b(P\d+|v\d+|[A-Z]+-\d+)\b|§|--/);
    }
    expect(hasReadableName("policyRule", "constructor")).toBe(false);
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
    expect(counted("reach.zoom.changed", 1, { percent: 90 })).toBe("Interface scale 90 %");
  });
});
