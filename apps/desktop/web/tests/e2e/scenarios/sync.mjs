// The daily sync with a colleague through a bare remote, each change checked
// with git before the screen is judged: Push is disabled and says "Nothing
// to push" while the branch is level with its upstream; Fetch runs in one
// click, with no review, its counts on screen at once; a pull of a branch
// that diverged (the colleague's commit on the remote, one local commit)
// is previewed from a fresh fetch, says so in words and offers the merge and
// the rebase, each previewed on its own, and ends in the one chosen; no
// failure reaches the screen as git's words, a code or a path. A hard
// reset's preview over an untracked file in the target's way counts it in
// every line, and its undo brings the file back; a branch rename's result
// says the old name was deleted, as its preview did; and a hunk is staged,
// committed and pushed with the keyboard alone.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cloneWithColleague, commitFile, git, numberedLines as lines, openRepository, rev } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

export default async function (app) {
  const { remote, repo, colleague } = cloneWithColleague(app.work);
  const colleagueCommits = (file, message) => {
    git(colleague, "pull", "-q", "--ff-only");
    const made = commitFile(colleague, file, `${message}\n`, message);
    git(colleague, "push", "-q", "origin", "main");
    return made;
  };

  const view = (title) => app.click(".view-nav .nav-item", { text: title });
  const upstreamText = () => app.text(app.id("workspace-upstream"));
  const noRawWords = async (where) => {
    const text = await app.visibleText();
    const raw = text.match(/KVR-[A-Z-]+\d*|fatal:|file:\/\/|\/tmp\/\S*|Git said/);
    if (raw) fail(`${where}: the window shows ${JSON.stringify(raw[0])}`);
    await app.expectPlainNames(where);
  };
  const runPreviewed = async () => {
    await app.waitFor(app.id("operation-summary"), { timeout: 30000 });
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
    await noRawWords("a preview");
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 60000 });
    await noRawWords("a result");
  };
  const closeFlow = async () => {
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
  };
  const activeTestId = () => app.execute("return document.activeElement?.dataset?.testid ?? document.activeElement?.tagName;");
  const press = async (key, what) => {
    await app.chord(key);
    if (what) process.stdout.write(`    key ${what}\n`);
  };
  /** Presses Tab until the focus is where `script` says (a bounded number of times). */
  const tabUntil = async (what, script) => {
    for (let tabs = 0; !(await app.execute(script)); tabs++) {
      if (tabs > 80) fail(`Tab never reached ${what}`);
      await press(app.Keys.TAB);
    }
  };

  await app.step("open the clone", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await openRepository(app, repo, "project");
    await app.waitFor(app.id("workspace-upstream"), { text: "origin/main" });
  });

  await app.step("push is disabled and says there is nothing to push while main is level with origin/main", async () => {
    if (rev(repo, "HEAD") !== rev(repo, "origin/main")) fail("main is not level with its upstream");
    await app.waitFor(`${app.id("sync-push")}[disabled][title="Nothing to push"]`);
    await app.waitUntil("level counts", async () => (await upstreamText()).includes("0 ahead, 0 behind"));
  });

  const theirs = colleagueCommits("theirs.txt", "Their work");

  await app.step("fetch runs in one click, without a review, and the counts change at once", async () => {
    await app.click(app.id("sync-fetch"));
    await app.waitFor(app.id("toast"), { text: "Fetched origin: main is 0 ahead, 1 behind origin/main.", timeout: 30000 });
    if ((await app.driver.findAll(app.id("operation-flow"))).length) fail("the fetch opened a review");
    if (rev(repo, "refs/remotes/origin/main") !== theirs) fail("git shows the fetch did not bring the colleague's commit");
    if (rev(repo, "HEAD") === theirs) fail("git shows the fetch moved main");
    await app.waitUntil("one behind", async () => (await upstreamText()).includes("0 ahead, 1 behind"));
    await noRawWords("after the fetch");
  });

  // One local commit beside the colleague's; and one more of theirs that
  // only the pull's own fetch can know of.
  const mine = commitFile(repo, "mine.txt", "my work\n", "My work");
  const theirsLater = colleagueCommits("later.txt", "Their later work");

  await app.step("a diverged pull is previewed from a fresh fetch, says so and offers the merge and the rebase", async () => {
    await app.click(app.id("workspace-refresh"));
    await app.click(app.id("sync-pull"));
    await app.waitFor(app.id("operation-summary"), { text: "main and origin/main have diverged: 1 and 2 commits", timeout: 30000 });
    if (rev(repo, "refs/remotes/origin/main") !== theirsLater) fail("the pull's preview did not follow a fresh fetch");
    if (rev(repo, "HEAD") !== mine) fail("git shows the preview moved main");
    const summary = await app.text(app.id("operation-summary"));
    if (!summary.includes("your commits and your work are untouched")) fail(`the summary reads ${JSON.stringify(summary)}`);
    if ((await app.attribute(app.id("operation-run"), "disabled")) === null) fail("Run is enabled for a fast-forward that cannot happen");
    await app.waitFor(app.id("operation-choice-merge"), { text: "Merge origin/main" });
    await app.waitFor(app.id("operation-choice-rebase"), { text: "Rebase onto origin/main" });
    await noRawWords("the diverged pull's preview");
  });

  await app.step("the merge chosen on screen is previewed on its own and joins the two lines", async () => {
    await app.click(app.id("operation-choice-merge"));
    await app.waitFor(app.id("operation-summary"), { text: "Fetch + integrate upstream changes (merge)", timeout: 30000 });
    if ((await app.driver.findAll(app.id("operation-choice-rebase"))).length) fail("the merge's preview still offers the rebase");
    await runPreviewed();
    const parents = git(repo, "rev-list", "--parents", "-n", "1", "HEAD").trim().split(" ").slice(1);
    if (parents.length !== 2 || parents[0] !== mine || parents[1] !== theirsLater) fail(`git shows HEAD's parents ${parents}`);
    await closeFlow();
    await app.waitUntil("two ahead of origin/main", async () => (await upstreamText()).includes("2 ahead, 0 behind"));
  });

  // Publish the merge, then diverge again for the rebase.
  git(repo, "push", "-q", "origin", "main");
  const third = colleagueCommits("third.txt", "Their third work");
  const mineAgain = commitFile(repo, "again.txt", "more of my work\n", "More of my work");

  await app.step("the rebase chosen on screen replays the local commit on top of the colleague's", async () => {
    await app.click(app.id("workspace-refresh"));
    await app.click(app.id("sync-pull"));
    await app.waitFor(app.id("operation-summary"), { text: "main and origin/main have diverged: 1 and 1 commits", timeout: 30000 });
    await app.screenshot("diverged-again");
    await app.click(app.id("operation-choice-rebase"));
    await app.waitFor(app.id("operation-summary"), { text: "(rebase)", timeout: 30000 });
    await runPreviewed();
    if (rev(repo, "HEAD~1") !== third) fail("git shows the local commit was not replayed on the colleague's");
    if (git(repo, "log", "-1", "--format=%s").trim() !== "More of my work") fail("git shows a different tip");
    if (rev(repo, "HEAD") === mineAgain) fail("git shows the commit was not rewritten");
    if (git(repo, "rev-list", "--merges", "HEAD~1..HEAD").trim() !== "") fail("the rebase made a merge commit");
    await closeFlow();
    await app.waitUntil("one ahead", async () => (await upstreamText()).includes("1 ahead, 0 behind"));
  });

  await app.step("the keyboard pushes the current branch: the key U, and Enter on the focused Run", async () => {
    await app.waitFor(`${app.id("sync-push")}:not([disabled])`);
    // Into the workspace with Tab, then its key.
    await tabUntil("the workspace", 'const a = document.activeElement; return !!a?.closest("[data-testid=workspace]") && !a.closest("input, textarea, select");');
    await press("u", "U");
    await app.waitFor(app.id("operation-summary"), { text: "1 commit(s) are published to origin/main", timeout: 30000 });
    await app.waitUntil("Run to take the focus", async () => (await activeTestId()) === "operation-run", 30000);
    await app.screenshot("push-preview-run-focused");
    await press(app.Keys.ENTER, "Enter");
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 60000 });
    if (git(remote, "rev-parse", "refs/heads/main").trim() !== rev(repo, "HEAD")) fail("git shows the remote was not given the commit");
    // The result takes the focus on Close: Escape (or Enter) closes it.
    await app.waitUntil("Close to take the focus", async () => (await activeTestId()) === "operation-close");
    await app.chord(app.Keys.ESCAPE);
    await app.waitGone(app.id("operation-flow"));
    await app.waitFor(`${app.id("sync-push")}[disabled][title="Nothing to push"]`);
  });

  await app.step("keyboard only: stage a hunk, commit it and push it from the palette", async () => {
    writeFileSync(join(repo, "notes.txt"), lines(30, { 2: "line 2, first edit", 28: "line 28, second edit" }));
    await app.click(app.id("workspace-refresh"));
    await app.waitFor('[data-testid="status-file"][data-path="notes.txt"]');
    // From here on, keys only.
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", "Next changed file");
    await app.waitFor('[cmdk-item][data-selected="true"]', { text: "Next changed file" });
    await press(app.Keys.ENTER);
    await app.waitFor('[data-testid="diff-pane"][data-path="notes.txt"][data-group="unstaged"]');
    await app.waitUntil("two hunks", async () => (await app.driver.findAll(app.id("stage-hunk"))).length === 2);
    await tabUntil("Stage hunk", 'return document.activeElement?.dataset?.testid === "stage-hunk";');
    await press(app.Keys.ENTER, "Enter on Stage hunk");
    await app.waitUntil("one hunk staged", () => git(repo, "diff", "--cached", "--name-only").trim() === "notes.txt");
    await app.waitUntil("the focus on the next hunk", async () => (await activeTestId()) === "stage-hunk" && (await app.driver.findAll(app.id("stage-hunk"))).length === 1);
    await app.screenshot("focus-after-stage-hunk");
    const staged = git(repo, "diff", "--cached");
    if (!staged.includes("line 2, first edit") || staged.includes("line 28, second edit")) fail(`git shows staged:\n${staged}`);
    // The view's keys still work where the focus went.
    await press("c", "C");
    await app.waitUntil("the message box focused", async () => (await activeTestId()) === "commit-message");
    await app.driver.sendKeys(await app.waitFor(app.id("commit-message")), "Edit the second line");
    await app.chord(app.Keys.CONTROL, app.Keys.ENTER);
    await app.waitUntil("the commit", () => git(repo, "log", "-1", "--format=%s").trim() === "Edit the second line");
    if (!git(repo, "diff").includes("line 28, second edit")) fail("the other hunk did not stay unstaged");
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", "Push the current branch");
    await app.waitFor('[cmdk-item][data-selected="true"]', { text: "Push the current branch to its upstream" });
    await press(app.Keys.ENTER);
    await app.waitFor(app.id("operation-summary"), { text: "1 commit(s) are published to origin/main", timeout: 30000 });
    await app.waitUntil("Run to take the focus", async () => (await activeTestId()) === "operation-run", 30000);
    await press(app.Keys.ENTER, "Enter");
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 60000 });
    if (git(remote, "log", "-1", "--format=%s", "main").trim() !== "Edit the second line") fail("git shows the remote lacks the commit");
    await app.chord(app.Keys.ESCAPE);
    await app.waitGone(app.id("operation-flow"));
  });

  await app.step("a hard reset over an untracked file in the target's way counts it in every line, and its undo brings it back", async () => {
    // plan.txt is tracked on "plan"; here it is the user's own untracked file.
    git(repo, "checkout", "-q", "-b", "plan");
    const planned = commitFile(repo, "plan.txt", "the team's plan\n", "Add the plan");
    git(repo, "checkout", "-q", "main");
    writeFileSync(join(repo, "plan.txt"), "my own plan\n");
    // The hunk left unstaged above is the uncommitted change it overwrites.
    const notes = readFileSync(join(repo, "notes.txt"), "utf8");
    if (!notes.includes("line 28, second edit")) fail("notes.txt lost its unstaged change");
    await app.click(app.id("workspace-refresh"));
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", "Operation: Reset");
    await app.waitFor('[cmdk-item][data-selected="true"]', { text: "Operation: Reset" });
    await press(app.Keys.ENTER);
    await app.waitFor(app.id("operations-view"));
    await app.click('[data-testid="op-field-mode"] option[value="hard"]');
    await app.type(app.id("op-field-target"), "plan");
    await app.click(app.id("operation-plan"));
    await app.waitFor(app.id("operation-summary"), { text: "untracked file(s) in the target's way", timeout: 30000 });
    const summary = await app.text(app.id("operation-summary"));
    if (!summary.includes("1 file(s) with uncommitted changes are overwritten, and 1 untracked file(s) in the target's way.")) fail(`the summary reads ${JSON.stringify(summary)}`);
    const preview = await app.text(app.id("operation-preview"));
    if (!preview.includes("1 untracked file(s) in the target's way are overwritten (kept in the checkpoint).")) fail("the working-tree line does not count plan.txt");
    if (preview.includes("Untracked files stay on disk")) fail("a line still says every untracked file stays");
    if (!/Files overwritten[^]*notes\.txt[^]*plan\.txt/.test(preview)) fail("the list does not name notes.txt and plan.txt");
    await app.screenshot("reset-preview-untracked-in-the-way");
    await runPreviewed();
    if (rev(repo, "HEAD") !== planned) fail("git shows main did not move to the plan");
    if (readFileSync(join(repo, "plan.txt"), "utf8") !== "the team's plan\n") fail("the reset did not write the team's plan");
    await app.click(app.id("operation-undo"));
    await app.click(`${app.id("operation-undo-run")}:not([disabled])`);
    await app.waitFor(app.id("operation-undone"), { timeout: 30000 });
    if (readFileSync(join(repo, "plan.txt"), "utf8") !== "my own plan\n") fail("the undo did not bring back the user's own plan.txt");
    if (readFileSync(join(repo, "notes.txt"), "utf8") !== notes) fail("the undo did not bring back the change to notes.txt");
    if (git(repo, "ls-files", "plan.txt").trim() !== "") fail("plan.txt is tracked after the undo");
    await closeFlow();
  });

  await app.step("a branch rename's result says the old name was deleted, as its preview did", async () => {
    await view("Branches and tags");
    const row = `${app.id("ref-row")}[data-name="plan"]`;
    await app.click(`${row} ${app.id("ref-actions")}`);
    await app.click(`[role="menu"][data-for="plan"] ${app.id("ref-action-rename")}`);
    await app.type(app.id("ref-action-name"), "team-plan");
    await app.click(app.id("ref-action-plan"));
    await app.waitFor(app.id("operation-refs"), { text: "plan: ", timeout: 30000 });
    const planned = await app.text(app.id("operation-refs"));
    if (!/plan: \w{7} → \(deleted\)/.test(planned)) fail(`the preview lists ${JSON.stringify(planned)}`);
    await runPreviewed();
    if (git(repo, "branch", "--list", "plan").trim() !== "") fail("git still lists plan");
    if (git(repo, "branch", "--list", "team-plan").trim() === "") fail("git lists no team-plan");
    const moved = await app.text(app.id("operation-result-refs"));
    if (!/plan: \w{7} → \(deleted\)/.test(moved) || moved.includes("the new tip")) fail(`the result lists ${JSON.stringify(moved)}`);
    await app.screenshot("rename-result");
    await closeFlow();
  });
}
