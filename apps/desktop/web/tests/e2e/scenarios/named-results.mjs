// What the screens say after a change matches what git shows, in the names
// a user knows: a merge Git stops at a conflict lists no moved branch and
// says what to do next; a stash is dropped by its message; a commit is named
// by its subject and a short id (its files leave Staged once it answers); a
// commit in History is tagged and compared with the working tree from its
// own actions. Every screen on the way
// names no commit by its full id and no branch by its full ref name outside
// the exact command lines. Each change is checked with git.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { commitFile, git, makeRepository, rev } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

export default async function (app) {
  const repo = makeRepository(join(app.work, "named"));
  // main and "clash" change the same line each their own way.
  commitFile(repo, "notes.txt", "base\n", "Start the notes");
  git(repo, "checkout", "-q", "-b", "clash");
  commitFile(repo, "notes.txt", "their line\n", "Write their line");
  git(repo, "checkout", "-q", "main");
  const tagged = commitFile(repo, "notes.txt", "our line\n", "Write our line");
  const view = (title) => app.click(".view-nav .nav-item", { text: title });
  const closeFlow = async () => {
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
  };
  const runPreviewed = async (status) => {
    await app.waitFor(app.id("operation-summary"), { timeout: 30000 });
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
    await app.expectPlainNames("the preview");
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="${status}"]`, { timeout: 60000 });
  };

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "named" });
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
    await app.expectPlainNames("the workspace");
  });

  await app.step("a merge stopped by a conflict moves no branch and says what to do next", async () => {
    const before = rev(repo, "refs/heads/main");
    await view("Branches and tags");
    const row = `${app.id("ref-row")}[data-name="clash"]`;
    await app.click(`${row} ${app.id("ref-actions")}`);
    await app.click(`[role="menu"][data-for="clash"] ${app.id("ref-action-merge")}`);
    await runPreviewed("partially-succeeded");
    if (rev(repo, "refs/heads/main") !== before) fail("git shows main moved");
    if (!git(repo, "diff", "--name-only", "--diff-filter=U").includes("notes.txt")) fail("git shows no conflict");
    await app.waitFor(app.id("operation-stopped"), { text: "Continue" });
    if ((await app.driver.findAll(app.id("operation-result-refs"))).length) {
      fail(`the result lists a move: ${await app.text(app.id("operation-result-refs"))}`);
    }
    const status = await app.text(app.id("operation-status"));
    if (!status.includes("Stopped at a conflict")) fail(`the status reads ${JSON.stringify(status)}`);
    await app.expectPlainNames("the stopped merge's result");
    await app.screenshot("stopped-merge-result");
    await closeFlow();
  });

  await app.step("abort the merge from Changes", async () => {
    await view("Changes");
    await app.click(app.id("op-abort"));
    await runPreviewed("succeeded");
    await app.expectPlainNames("the abort's result");
    await closeFlow();
    if (git(repo, "status", "--porcelain").trim() !== "") fail("the abort left changes");
  });

  await app.step("drop a stash named by its message", async () => {
    writeFileSync(join(repo, "notes.txt"), "our line\nhalf a thought\n");
    git(repo, "stash", "push", "-q", "-m", "half-done notes");
    writeFileSync(join(repo, "notes.txt"), "our line\nanother thought\n");
    git(repo, "stash", "push", "-q", "-m", "second thoughts");
    await view("Stashes");
    const row = `${app.id("stash-row")}[data-index="1"]`;
    await app.waitFor(row, { text: "half-done notes" });
    await app.click(`${row} ${app.id("stash-drop")}`);
    await app.waitFor(app.id("operation-summary"), { text: "half-done notes", timeout: 30000 });
    const summary = await app.text(app.id("operation-summary"));
    if (!summary.includes("number 2 in the stash list")) fail(`the summary reads ${JSON.stringify(summary)}`);
    const shown = await app.visibleText();
    if (/stash@\{|Stash entry \d/.test(shown)) fail("the confirmation names the stash by its index");
    await app.screenshot("drop-confirmation");
    await runPreviewed("succeeded");
    await closeFlow();
    const left = git(repo, "stash", "list", "--format=%s");
    if (left.includes("half-done notes") || !left.includes("second thoughts")) fail(`the stash list is ${JSON.stringify(left)}`);
    git(repo, "stash", "drop", "-q");
  });

  await app.step("a commit is named by its subject and a short id, its file gone from Staged", async () => {
    writeFileSync(join(repo, "plan.txt"), "a plan\n");
    git(repo, "add", "plan.txt");
    await view("Changes");
    await app.click(app.id("workspace-refresh"));
    await app.waitFor('[data-testid="status-file"][data-group="staged"][data-path="plan.txt"]');
    await app.type(app.id("commit-message"), "Write the plan");
    await app.click(app.id("commit-submit"));
    await app.waitUntil("the commit", () => git(repo, "log", "-1", "--format=%s").trim() === "Write the plan");
    const made = rev(repo, "HEAD");
    await app.waitFor(app.id("commit-result"), { text: `Committed “Write the plan” (${made.slice(0, 7)})` });
    // The answer ends the wait: no file stays dimmed under Staged.
    await app.waitGone('[data-testid="status-file"][data-group="staged"]', { timeout: 5000 });
    await app.waitGone('[data-testid="status-file"][data-pending]', { timeout: 5000 });
    await app.expectPlainNames("after the commit");
    const details = await app.text(app.id("commit-result-details"));
    if (!details.includes(made)) fail("the commit's details do not hold its full id");
  });

  await app.step("tag a commit from its actions in History", async () => {
    await view("History");
    const row = `${app.id("history-row")}[data-oid="${tagged}"]`;
    await app.click(row);
    await app.waitFor(`${app.id("commit-details")}[data-oid="${tagged}"]`);
    await app.expectPlainNames("a commit's details");
    await app.click(app.id("commit-action-tag-create"));
    await app.type(app.id("commit-action-input"), "v0.9");
    await app.type(app.id("commit-action-message"), "The notes agree");
    await app.click(app.id("commit-action-plan"));
    await app.waitFor(app.id("operation-summary"), { text: `"Write our line" (${tagged.slice(0, 7)})`, timeout: 30000 });
    await app.screenshot("tag-preview");
    await runPreviewed("succeeded");
    await app.expectPlainNames("the tag's result");
    await app.screenshot("tag-result");
    // The tag names the commit, as the preview said; the tag object git
    // made for the message is nothing the user ever sees.
    const refs = await app.text(app.id("operation-result-refs"));
    if (!refs.includes(tagged.slice(0, 7)) || refs.includes(rev(repo, "v0.9").slice(0, 7))) {
      fail(`the tag's result names ${refs}, not the commit ${tagged.slice(0, 7)}`);
    }
    await closeFlow();
    if (rev(repo, "v0.9^{commit}") !== tagged) fail("the tag is not on the chosen commit");
    if (git(repo, "cat-file", "-t", "v0.9").trim() !== "tag") fail("the tag is not annotated");
    await app.waitFor(app.id("ref-badge"), { text: "v0.9" });
  });

  await app.step("compare a commit with the working tree from its actions", async () => {
    writeFileSync(join(repo, "plan.txt"), "a plan\nwith a second step\n");
    const differ = git(repo, "diff", "--name-only", tagged).trim().split("\n").sort();
    await app.click(app.id("commit-action-compare-worktree"));
    await app.waitFor(app.id("worktree-compare-summary"), { text: `Files that differ in the working tree: ${differ.length}` });
    const shown = await app.execute(
      'return [...document.querySelectorAll("[data-testid=worktree-compare-file]")].map((e) => e.textContent).sort();',
    );
    if (JSON.stringify(shown) !== JSON.stringify(differ)) fail(`the comparison lists ${JSON.stringify(shown)}, git ${JSON.stringify(differ)}`);
    await app.click(app.id("worktree-compare-file"), { text: "plan.txt" });
    await app.waitFor(app.id("commit-diff"), { text: "with a second step" });
    await app.expectPlainNames("the comparison with the working tree");
    await app.screenshot("worktree-compare");
    await app.chord(app.Keys.ESCAPE);
    await app.waitGone(app.id("worktree-compare"));
  });
}
