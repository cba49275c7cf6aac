// The working tree of a real repository: its status, the diff of a modified
// file, staging exactly one line, discarding a hunk through the operation
// confirmation, resolving a conflict with our side and committing.
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, openRepository } from "../harness.mjs";

const numbered = (n, edit = {}) =>
  Array.from({ length: n }, (_, i) => i + 1)
    .flatMap((i) => edit[i] ?? [`line ${i}`])
    .join("\n") + "\n";

function fail(message) {
  throw new Error(message);
}

/** A repository with a conflicted, a modified, a staged and an untracked file. */
function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  git(folder, "config", "user.name", "Workspace Tester");
  git(folder, "config", "user.email", "tester@example.com");
  writeFileSync(join(folder, "notes.txt"), numbered(40));
  writeFileSync(join(folder, "staged.txt"), "old\n");
  writeFileSync(join(folder, "conflict.txt"), "base\n");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "Base");
  // A stash that no longer applies cleanly leaves conflict.txt unmerged.
  writeFileSync(join(folder, "conflict.txt"), "stashed side\n");
  git(folder, "stash", "-q");
  writeFileSync(join(folder, "conflict.txt"), "our side\n");
  git(folder, "commit", "-q", "-am", "Our side");
  const popped = spawnGit(folder, "stash", "pop");
  if (popped === 0) fail("the stash applied without a conflict");
  // Two hunks in notes.txt: lines 3 to 5, and line 35.
  writeFileSync(
    join(folder, "notes.txt"),
    numbered(40, { 3: ["line 3 changed"], 5: ["line 5", "inserted A"], 35: ["line 35 changed"] }),
  );
  writeFileSync(join(folder, "staged.txt"), "new\n");
  git(folder, "add", "staged.txt");
  writeFileSync(join(folder, "untracked.txt"), "fresh\n");
  return folder;
}

function spawnGit(cwd, ...args) {
  return spawnSync("git", args, { cwd, encoding: "utf8" }).status;
}

export default async function (app) {
  const repo = prepare(join(app.work, "project"));
  const stagedBefore = git(repo, "diff", "--cached", "--", "staged.txt");
  const row = (group, path) => `[data-testid="status-file"][data-group="${group}"][data-path="${path}"]`;

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await openRepository(app, repo, "project");
    await app.waitFor(app.id("workspace"));
  });

  await app.step("the status lists every kind of change", async () => {
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
    for (const [group, path] of [
      ["conflicted", "conflict.txt"],
      ["staged", "staged.txt"],
      ["unstaged", "notes.txt"],
      ["untracked", "untracked.txt"],
    ]) {
      await app.waitFor(row(group, path));
    }
  });

  await app.step("open the diff of the modified file", async () => {
    await app.click(row("unstaged", "notes.txt"));
    await app.waitFor('[data-testid="diff-pane"][data-path="notes.txt"]');
    await app.waitFor('[data-testid="diff-line"][data-kind="add"]', { text: "line 35 changed" });
    const hunks = await app.driver.findAll(app.id("diff-hunk"));
    if (hunks.length !== 2) fail(`expected two hunks, saw ${hunks.length}`);
  });

  await app.step("pick one added line", async () => {
    await app.click('[data-testid="diff-line"][data-kind="add"]', { text: "inserted A" });
    await app.waitFor(app.id("picked-count"), { text: "Lines picked: 1" });
  });

  await app.step("stage exactly that line", async () => {
    await app.click(app.id("stage-lines"));
    await app.waitUntil("the line to be staged", () => git(repo, "diff", "--cached", "--", "notes.txt").includes("+inserted A"));
    const cached = git(repo, "diff", "--cached", "--", "notes.txt");
    const changed = cached.split("\n").filter((l) => /^[+-]/.test(l) && !/^(\+\+\+|---) /.test(l));
    if (changed.length !== 1 || changed[0] !== "+inserted A") fail(`the staged diff holds ${JSON.stringify(changed)}`);
    if (git(repo, "diff", "--cached", "--", "staged.txt") !== stagedBefore) fail("staged.txt changed in the index");
    const worktree = readFileSync(join(repo, "notes.txt"), "utf8");
    if (!worktree.includes("line 3 changed") || !worktree.includes("line 35 changed")) fail("the working tree file changed");
    // The rest of the file's change is still unstaged and shown again.
    await app.waitFor(row("staged", "notes.txt"));
    await app.waitFor('[data-testid="diff-pane"][data-group="unstaged"][data-path="notes.txt"]');
    await app.waitGone(app.id("picked-count"));
  });

  await app.step("discard the second hunk through the confirmation", async () => {
    await app.waitFor('[data-testid="diff-line"][data-kind="add"]', { text: "line 35 changed" });
    const buttons = await app.driver.findAll(app.id("discard-hunk"));
    if (buttons.length !== 2) fail(`expected two hunks to discard, saw ${buttons.length}`);
    await app.driver.click(buttons[1]);
    await app.waitFor(app.id("operation-flow"));
    await app.waitFor(app.id("operation-risk"));
    await app.waitFor(app.id("operation-summary"));
    await app.screenshot("discard-confirmation");
    // Nothing changes before Run.
    if (!readFileSync(join(repo, "notes.txt"), "utf8").includes("line 35 changed")) fail("the preview changed the file");
    await app.click(app.id("operation-run"));
    // The cherry-pick stopped on a conflict is still in progress, so the run
    // ends asking for that intervention; what it did to the file is checked below.
    await app.waitFor(app.id("operation-status"), { timeout: 30000 });
    await app.waitFor(app.id("operation-undo"));
    await app.screenshot("discard-result");
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
    await app.waitUntil("the hunk to be discarded", () => !readFileSync(join(repo, "notes.txt"), "utf8").includes("line 35 changed"));
    const worktree = readFileSync(join(repo, "notes.txt"), "utf8");
    if (!worktree.includes("line 3 changed") || !worktree.includes("inserted A")) fail("the discard took more than its hunk");
    if (!git(repo, "diff", "--cached", "--", "notes.txt").includes("+inserted A")) fail("the discard touched the index");
    // The workspace reads the tree again once the run has ended.
    await app.waitUntil("the diff to drop the discarded hunk", () =>
      app.execute(`return [...document.querySelectorAll('[data-testid="diff-line"][data-kind="add"]')]
        .every((e) => !e.textContent.includes("line 35 changed"));`),
    );
    await app.waitFor('[data-testid="diff-line"][data-kind="add"]', { text: "line 3 changed" });
  });

  await app.step("resolve the conflict with our side", async () => {
    await app.click(row("conflicted", "conflict.txt"));
    await app.waitFor(app.id("conflict-view"), { text: "our side" });
    await app.click(app.id("resolve-use-ours"));
    await app.waitGone(row("conflicted", "conflict.txt"));
    const unmerged = git(repo, "diff", "--name-only", "--diff-filter=U");
    if (unmerged.trim()) fail(`still unmerged: ${unmerged}`);
    if (readFileSync(join(repo, "conflict.txt"), "utf8") !== "our side\n") fail("conflict.txt does not hold our side");
  });

  await app.step("commit with a message", async () => {
    await app.waitFor(app.id("commit-identity"), { text: "Workspace Tester" });
    await app.type(app.id("commit-message"), "Stage one line from the workspace");
    await app.click(app.id("commit-submit"));
    const shown = await app.waitUntil("the new commit id", async () => {
      const oid = await app.attribute(app.id("commit-result"), "data-oid");
      return oid && oid.length >= 40 ? oid : null;
    });
    const head = git(repo, "rev-parse", "HEAD").trim();
    if (shown !== head) fail(`the screen shows ${shown}, HEAD is ${head}`);
    const logged = git(repo, "log", "-1", "--format=%H %s").trim();
    if (logged !== `${head} Stage one line from the workspace`) fail(`git log has "${logged}"`);
    const committed = git(repo, "show", "--format=", "--name-only", "HEAD").trim().split("\n").sort();
    if (committed.join(",") !== "notes.txt,staged.txt") fail(`the commit holds ${committed.join(",")}`);
    await app.waitFor(app.id("commit-result"), { text: head });
  });
}
