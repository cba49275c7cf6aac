import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { chooseRegion, conflictRegions } from "./conflictRegions";

const folders: string[] = [];
afterAll(() => folders.forEach((f) => rmSync(f, { recursive: true, force: true })));

/** The text Git leaves in a file after a merge whose two sides changed the same lines in two places. */
function mergedByGit(style: "merge" | "diff3"): string {
  const repo = mkdtempSync(join(tmpdir(), "kovra-conflict-"));
  folders.push(repo);
  const env = { ...process.env, GIT_AUTHOR_NAME: "T", GIT_AUTHOR_EMAIL: "t@e", GIT_COMMITTER_NAME: "T", GIT_COMMITTER_EMAIL: "t@e", GIT_CONFIG_GLOBAL: "/dev/null" };
  const git = (...args: string[]) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const write = (lines: string[]) => writeFileSync(join(repo, "f.txt"), lines.join("\n") + "\n");
  git("init", "-q", "-b", "main");
  git("config", "merge.conflictStyle", style);
  write(["a", "b", "c", "d", "e", "f", "g", "h"]);
  git("commit", "-qam", "base", "--allow-empty");
  git("add", "f.txt");
  git("commit", "-qm", "base file");
  git("checkout", "-qb", "other");
  write(["a", "B-theirs", "c", "d", "e", "f", "G-theirs", "h"]);
  git("commit", "-qam", "theirs");
  git("checkout", "-q", "main");
  write(["a", "B-ours", "c", "d", "e", "f", "G-ours", "h"]);
  git("commit", "-qam", "ours");
  try {
    git("merge", "-q", "other");
  } catch {
    // the conflict is what the test wants
  }
  return readFileSync(join(repo, "f.txt"), "utf8");
}

describe("conflicting regions", () => {
  for (const style of ["merge", "diff3"] as const) {
    it(`finds each region Git marked (${style} style) and settles one at a time`, () => {
      const text = mergedByGit(style);
      const regions = conflictRegions(text);
      expect(regions.map((r) => [r.ours, r.theirs])).toEqual([
        [["B-ours"], ["B-theirs"]],
        [["G-ours"], ["G-theirs"]],
      ]);
      expect(regions[0].oursLabel).toBe("HEAD");
      expect(regions[0].theirsLabel).toBe("other");
      expect(regions[0].base).toEqual(style === "diff3" ? ["b"] : null);

      const cases: [number, "ours" | "theirs" | "both", string[]][] = [
        [0, "ours", ["B-ours"]],
        [0, "theirs", ["B-theirs"]],
        [0, "both", ["B-ours", "B-theirs"]],
      ];
      for (const [index, choice, kept] of cases) {
        const after = chooseRegion(text, index, choice);
        const left = conflictRegions(after);
        expect(left, choice).toHaveLength(1);
        expect(left[0].ours, choice).toEqual(["G-ours"]);
        expect(after.split("\n").slice(0, 1 + kept.length), choice).toEqual(["a", ...kept]);
      }
      const settled = chooseRegion(chooseRegion(text, 1, "theirs"), 0, "both");
      expect(settled).toBe(["a", "B-ours", "B-theirs", "c", "d", "e", "f", "G-theirs", "h", ""].join("\n"));
      expect(conflictRegions(settled)).toEqual([]);
    });
  }

  it("leaves text without complete regions as it is", () => {
    const cases = ["", "plain\ntext\n", "<<<<<<< HEAD\nours\n=======\ntheirs\n", "=======\n>>>>>>> x\n"];
    for (const text of cases) {
      expect(conflictRegions(text), JSON.stringify(text)).toEqual([]);
      expect(chooseRegion(text, 0, "ours")).toBe(text);
    }
  });

  it("keeps Windows line ends and a missing final line end", () => {
    const text = "x\r\n<<<<<<< HEAD\r\nmine\r\n=======\r\nyours\r\n>>>>>>> b\r\ny";
    expect(chooseRegion(text, 0, "theirs")).toBe("x\r\nyours\r\ny");
  });
});
