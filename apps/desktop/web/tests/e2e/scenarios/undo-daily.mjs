// The everyday changes that move no checkpoint but have an exact way back,
// each undone from a screen with buttons alone (no name or id typed): a
// hunk staged in the diff is unstaged again from Operation history, its
// index entry back to the one staged before; a branch renamed from its row
// gets its name, reflog and settings back; a pull is reset to the tip it
// found, keeping the uncommitted edits; a push is taken back on the server
// by a forced push under a lease, which the preview calls what it is. Each
// undo's preview says which change it takes back; it is run and then
// checked with git. Once the branch moved on (a commit since the pull, a
// colleague's push since ours) the undo is refused in words and changes
// nothing. The words on screen name things as the user knows them.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cloneWithColleague, commitFile, git, numberedLines as lines, openRepository, rev, runFromPalette } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

/** What a local undo must give back, as git sees it. */
function localState(repo, files) {
  return {
    refs: git(repo, "for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"),
    head: git(repo, "symbolic-ref", "HEAD").trim() + " " + rev(repo, "HEAD"),
    index: git(repo, "ls-files", "-s"),
    files: Object.fromEntries(files.map((f) => [f, readFileSync(join(repo, f), "utf8")])),
    untracked: git(repo, "ls-files", "--others", "--exclude-standard"),
  };
}

function sameState(before, after, what) {
  const differ = Object.keys(before).filter((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k]));
  if (differ.length) {
    fail(`${what} left the repository different:\n${differ.map((k) => `${k}:\n  before ${JSON.stringify(before[k])}\n  after  ${JSON.stringify(after[k])}`).join("\n")}`);
  }
}

export default async function (app) {
  const { remote, repo, colleague } = cloneWithColleague(app.work);

  // A side branch with settings of its own, for the rename.
  git(repo, "branch", "topic");
  git(repo, "config", "branch.topic.description", "the topic's notes");
  git(repo, "config", "branch.topic.remote", "origin");
  git(repo, "config", "branch.topic.merge", "refs/heads/main");
  // notes.txt already has a part staged (line 15) when the user stages
  // another: the undo must give back that entry, not HEAD's.
  writeFileSync(join(repo, "notes.txt"), lines(30, { 15: "line 15, staged earlier" }));
  git(repo, "add", "notes.txt");
  writeFileSync(join(repo, "notes.txt"), lines(30, { 2: "line 2, first edit", 15: "line 15, staged earlier", 28: "line 28, second edit" }));

  // An error panel ends with its code, for a support request: the only code
  // the window may show.
  const noRawWords = async (where) => {
    const text = (await app.visibleText()).replace(/^Error code KVR-[A-Z]+-\d+$/m, "");
    const raw = text.match(/KVR-[A-Z-]+\d*|fatal:|file:\/\/|\/tmp\/\S*|Git said|cannot be undone from here|undefined|\[object Object\]/);
    if (raw) fail(`${where}: the window shows ${JSON.stringify(raw[0])}`);
    await app.expectPlainNames(where);
  };
  const succeeded = `${app.id("operation-status")}[data-status="succeeded"]`;
  const runPreviewed = async (where) => {
    await app.waitFor(app.id("operation-summary"), { timeout: 30000 });
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
    await noRawWords(`${where}'s preview`);
    await app.screenshot(`${where}-preview`);
    await app.click(app.id("operation-run"));
    await app.waitFor(succeeded, { timeout: 60000 });
    await noRawWords(`${where}'s result`);
    await app.screenshot(`${where}-result`);
  };
  /**
   * Presses the Undo the shown result offers and runs the inverse it
   * previews: the preview says which change it undoes (the type of the
   * inverse is another one: an unstage, a reset, a forced push) and its
   * summary reads `says`.
   */
  const undoShown = async (where, says) => {
    await app.waitFor(app.id("operation-undo"), { timeout: 30000 });
    await app.screenshot(`${where}-result-offers-undo`);
    await app.click(app.id("operation-undo"));
    await app.waitFor(app.id("operation-summary"), { text: says, timeout: 30000 });
    const undoes = await app.text(app.id("operation-undo-of"));
    if (!undoes.startsWith("This undoes “")) fail(`the ${where}'s undo says ${JSON.stringify(undoes)}`);
    await runPreviewed(`${where}-undo`);
    if ((await app.text(app.id("operation-undo-of"))) !== undoes) fail(`the ${where}'s undo result does not say what it undid`);
    return undoes;
  };
  const closeFlow = async () => {
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
  };
  /** Opens the newest row of `type` in Operation history, at its result. */
  const openFromHistory = async (type) => {
    await runFromPalette(app, "Operation history");
    await app.waitFor(`${app.id("journal-row")}[data-type="${type}"]`, { timeout: 30000 });
    await app.click(`${app.id("journal-row")}[data-type="${type}"] ${app.id("journal-open")}`);
    await app.waitFor(app.id("operation-result"), { timeout: 30000 });
  };
  const view = (title) => app.click(".view-nav .nav-item", { text: title });
  const files = ["notes.txt"];

  await app.step("open the clone", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await openRepository(app, repo, "project");
    await app.waitFor(app.id("workspace-upstream"), { text: "origin/main" });
  });

  await app.step("stage one hunk of a file that has a part staged already, and undo it from Operation history", async () => {
    const before = localState(repo, files);
    await app.click(app.id("workspace-refresh"));
    await app.click('[data-testid="status-file"][data-group="unstaged"][data-path="notes.txt"]');
    await app.waitFor('[data-testid="diff-pane"][data-path="notes.txt"][data-group="unstaged"]');
    await app.waitUntil("two hunks", async () => (await app.driver.findAll(app.id("stage-hunk"))).length === 2);
    await app.click(app.id("stage-hunk"));
    await app.waitUntil("the first hunk staged", () => git(repo, "diff", "--cached").includes("line 2, first edit"));
    const staged = git(repo, "diff", "--cached");
    if (staged.includes("line 28, second edit")) fail(`git shows both hunks staged:\n${staged}`);
    if (git(repo, "ls-files", "-s") === before.index) fail("git shows the index unchanged");
    await app.screenshot("hunk-staged");

    await openFromHistory("stage");
    await noRawWords("the stage's result");
    const undoes = await undoShown("stage", "Put back the index entries of 1 file as they were before the stage.");
    if (!undoes.includes("notes.txt")) fail(`the stage's undo says ${JSON.stringify(undoes)}`);
    sameState(before, localState(repo, files), "the undo of the staged hunk");
    if (!git(repo, "diff", "--cached").includes("line 15, staged earlier")) fail("the part staged earlier is no longer staged");
    await closeFlow();
  });

  await app.step("rename a branch from its row and undo it from the result", async () => {
    const before = {
      ...localState(repo, files),
      settings: git(repo, "config", "--local", "--get-regexp", "^branch\\.topic\\."),
      reflog: git(repo, "reflog", "show", "--format=%H %gs", "refs/heads/topic"),
    };
    await view("Branches and tags");
    const row = `${app.id("ref-row")}[data-name="topic"]`;
    await app.click(`${row} ${app.id("ref-actions")}`);
    await app.click(`[role="menu"][data-for="topic"] ${app.id("ref-action-rename")}`);
    await app.type(app.id("ref-action-name"), "topic-renamed");
    await app.click(app.id("ref-action-plan"));
    await runPreviewed("rename");
    if (git(repo, "branch", "--list", "topic").trim() !== "") fail("git still lists topic");
    if (rev(repo, "refs/heads/topic-renamed") !== rev(repo, "HEAD")) fail("git lists no topic-renamed");
    await undoShown("rename", 'Rename branch "topic-renamed" to "topic".');
    if (git(repo, "branch", "--list", "topic-renamed").trim() !== "") fail("git still lists topic-renamed after the undo");
    sameState(
      before,
      {
        ...localState(repo, files),
        settings: git(repo, "config", "--local", "--get-regexp", "^branch\\.topic\\."),
        reflog: git(repo, "reflog", "show", "--format=%H %gs", "refs/heads/topic"),
      },
      "the undo of the rename",
    );
    await closeFlow();
    await app.waitFor(`${app.id("ref-row")}[data-name="topic"]`, { timeout: 30000 });
  });

  // The colleague publishes a commit; the clone is one behind.
  git(colleague, "pull", "-q", "--ff-only");
  const theirs = commitFile(colleague, "theirs.txt", "their work\n", "Their work");
  git(colleague, "push", "-q", "origin", "main");

  await app.step("pull the colleague's commit and undo it from the result, keeping the uncommitted edits", async () => {
    const before = localState(repo, files);
    const tip = rev(repo, "HEAD");
    await view("Changes");
    await app.click(app.id("workspace-refresh"));
    await app.click(app.id("sync-pull"));
    await runPreviewed("pull");
    if (rev(repo, "HEAD") !== theirs) fail("git shows the pull did not bring the colleague's commit");
    await undoShown("pull", `main moves to ${tip.slice(0, 7)}`);
    if (rev(repo, "HEAD") !== tip) fail("git shows main is not back at the tip the pull found");
    sameState(before, localState(repo, files), "the undo of the pull");
    if (git(repo, "ls-files", "theirs.txt").trim() !== "") fail("the pulled file is still tracked");
    if (rev(repo, "refs/remotes/origin/main") !== theirs) fail("the undo moved origin/main, which tells what the server has");
    await closeFlow();
  });

  // Level with the server again, then one commit of the user's own to publish.
  git(repo, "merge", "-q", "--ff-only", "origin/main");
  git(repo, "commit", "-q", "-m", "Edit the notes");
  const mine = rev(repo, "HEAD");

  await app.step("push the commit and undo it from the result: the server's branch goes back", async () => {
    await view("Changes");
    await app.click(app.id("workspace-refresh"));
    await app.waitFor(`${app.id("sync-push")}:not([disabled])`, { timeout: 30000 });
    await app.click(app.id("sync-push"));
    await runPreviewed("push");
    if (git(remote, "rev-parse", "refs/heads/main").trim() !== mine) fail("git shows the server was not given the commit");
    const before = localState(repo, files);
    await undoShown("push", `The remote branch is overwritten with commit ${theirs.slice(0, 7)}`);
    if (git(remote, "rev-parse", "refs/heads/main").trim() !== theirs) fail("git shows the server's main is not back at the colleague's commit");
    if (rev(repo, "refs/remotes/origin/main") !== theirs) fail("origin/main does not tell the server's main after the undo");
    sameState(before, localState(repo, files), "the undo of the push, on the local side");
    await closeFlow();
  });

  /**
   * Presses Undo on the shown result and waits for the refusal, whichever
   * comes first: the flow refusing before it plans, a preview whose Run
   * stays off, or a run that ends without success. Returns what it says.
   */
  const undoRefused = async (where) => {
    await app.click(app.id("operation-undo"));
    const how = await app.waitUntil(
      `the ${where}'s undo to be refused`,
      async () => {
        if ((await app.driver.findAll(app.id("operation-failed"))).length) return "refused";
        if ((await app.driver.findAll(`${app.id("operation-status")}:not([data-status="succeeded"])`)).length) return "ran";
        if ((await app.driver.findAll(succeeded)).length) fail(`the ${where}'s undo ran and succeeded`);
        if ((await app.driver.findAll(`${app.id("operation-run")}[disabled]`)).length && (await app.driver.findAll(app.id("operation-summary"))).length) {
          return "not runnable";
        }
        if ((await app.driver.findAll(`${app.id("operation-run")}:not([disabled])`)).length) {
          await app.click(app.id("operation-run"));
        }
        return null;
      },
      60000,
    );
    const words = await app.visibleText();
    await noRawWords(`the ${where}'s refused undo`);
    await app.screenshot(`${where}-undo-refused`);
    return { how, words };
  };
  const serverState = () => git(remote, "for-each-ref", "--format=%(refname) %(objectname)");

  await app.step("the pull's undo from Operation history is refused once main moved on, and changes nothing", async () => {
    const before = { ...localState(repo, files), server: serverState() };
    await openFromHistory("pull");
    const { words } = await undoRefused("pull");
    if (!/main/.test(words) || !/moved|no longer|since/i.test(words)) fail(`the refusal does not say main moved since: ${words}`);
    sameState(before, { ...localState(repo, files), server: serverState() }, "the refused undo of the pull");
    await closeFlow();
  });

  await app.step("after a colleague pushed on top, the push's undo is refused and their work stays on the server", async () => {
    // Publish the commit again, and the colleague builds on it.
    await view("Changes");
    await app.click(app.id("workspace-refresh"));
    await app.waitFor(`${app.id("sync-push")}:not([disabled])`, { timeout: 30000 });
    await app.click(app.id("sync-push"));
    await runPreviewed("push-again");
    await closeFlow();
    git(colleague, "pull", "-q", "--ff-only");
    const later = commitFile(colleague, "later.txt", "their later work\n", "Their later work");
    git(colleague, "push", "-q", "origin", "main");
    const before = { ...localState(repo, files), server: serverState() };
    await openFromHistory("push");
    const { words } = await undoRefused("push");
    if (!words.includes("Someone pushed to origin/main after your push.")) fail(`the refusal does not say someone pushed since: ${words}`);
    if (/re-run the preview/.test(words)) fail(`the refusal tells the user to plan again, which cannot help: ${words}`);
    if (git(remote, "rev-parse", "refs/heads/main").trim() !== later) fail("git shows the colleague's commit is gone from the server");
    const after = { ...localState(repo, files), server: serverState() };
    sameState(before, after, "the refused undo of the push");
    await closeFlow();
  });

  await app.step("Operation history lists each change and its undo in words", async () => {
    await runFromPalette(app, "Operation history");
    await app.waitUntil("eight rows", async () => (await app.driver.findAll(app.id("journal-row"))).length >= 8, 30000);
    const text = await app.text(app.id("journal-view"));
    for (const words of ["Undo: Stage part of notes.txt", "Undo: Rename topic", "Undo: Pull from origin", "Undo: Push to origin"]) {
      if (!text.includes(words)) fail(`Operation history does not read ${JSON.stringify(words)}: ${text}`);
    }
    await noRawWords("Operation history");
  });
}
