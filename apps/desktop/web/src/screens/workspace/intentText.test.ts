import { describe, expect, it } from "vitest";
import { intentText } from "./register";

describe("what a staging action says it does", () => {
  it.each([
    ["workspace.intent.stageFiles", 1, "Stage 1 file"],
    ["workspace.intent.stageFiles", 3, "Stage 3 files"],
    ["workspace.intent.unstageFiles", 1, "Unstage 1 file"],
    ["workspace.intent.unstageFiles", 20000, "Unstage 20000 files"],
  ])("%s with %d reads %s", (key, count, words) => {
    expect(intentText(key, { count })).toBe(words);
  });

  it("fills texts without a count as they are", () => {
    expect(intentText("workspace.intent.stagePart", { path: "a.txt" })).toBe("Stage part of a.txt");
  });
});
