// The screens follow the state git holds, whichever screen started it:
// a bisect left mid-way and entered again is finished from its view (and
// one started outside the program is picked up there); a branch with
// commits of its own is deleted from its row once the loss is confirmed,
// and undone; a stale index.lock is repaired while git runs in another
// repository, and a git working in this one is named as its holder; a
// rebase stopped on a conflict names its sides by branch.
import { spawn } from "node:child_process";
import { existsSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, makeRepository, openRepository, runFromPalette } from "../harness.mjs";

function commitFile(repo, file, content, message) {
  writeFileSync(join(repo, file), content);
  git(repo, "add", file);
  git(repo, "commit", "-q", "-m", message);
  return git(repo, "rev-parse", "HEAD").trim();
}

function isAncestor(repo, ancestor, commit) {
  try {
    git(repo, "merge-base", "--is-ancestor", ancestor, commit);
    return true;
  } catch {
    return false;
  }
}

/**
 * A git that waits on its input in `cwd` until `stop` is called; `stop`
 * resolves once the process is gone and reaped, since until then /proc still
 * lists it and the doctor rightly counts it.
 */
function waitingGit(cwd) {
  const child = spawn("git", ["cat-file", "--batch"], { cwd, stdio: ["pipe", "ignore", "ignore"] });
  const gone = new Promise((resolve) => child.once("exit", resolve));
  return {
    pid: child.pid,
    stop: () => {
      child.stdin.end();
      child.kill();
      return gone;
    },
  };
}

async function openView(app, title) {
  await app.driver.click(await app.waitFor(".nav-item", { text: title }));
}

export default async function (app) {
  const repo = makeRepository(join(app.work, "state"));
  const good = commitFile(repo, "value.txt", "ok\n", "Add the value file");
  for (let i = 1; i <= 4; i++) commitFile(repo, "notes.txt", `${i}\n`, `Notes ${i}`);
  const bad = commitFile(repo, "value.txt", "broken\n", "Tidy the value file");
  for (let i = 5; i <= 9; i++) commitFile(repo, "notes.txt", `${i}\n`, `Notes ${i}`);
  git(repo, "branch", "experiment", "HEAD~3");
  git(repo, "checkout", "-q", "experiment");
  commitFile(repo, "exp.txt", "1\n", "Try an idea");
  const experimentTip = commitFile(repo, "exp.txt", "2\n", "Try it further");
  git(repo, "checkout", "-q", "main");

  const palette = (text, expect) => runFromPalette(app, text, expect);
  const open = (folder, name) => openRepository(app, folder, name);
  const shownCurrent = () => app.attribute(app.id("bisect-current"), "data-oid");
  // Marks the commit on screen as git's own test says, until the view shows
  // the first bad commit.
  const finishBisect = async () => {
    for (let round = 0; round < 12; round++) {
      const found = await app.attribute(app.id("bisect-state"), "data-found");
      if (found) return found;
      const current = await shownCurrent();
      if (current !== git(repo, "rev-parse", "HEAD").trim()) throw new Error(`the view tests ${current}, git has HEAD at another commit`);
      await app.click(app.id(isAncestor(repo, bad, current) ? "bisect-bad-button" : "bisect-good-button"));
      await app.waitUntil("the next bisect step", async () => {
        const next = await app.execute(
          "const s = document.querySelector('[data-testid=bisect-state]'); const c = document.querySelector('[data-testid=bisect-current]');" +
            "return s && (s.getAttribute('data-found') || (c && c.getAttribute('data-oid')));",
        );
        return next && next !== current;
      });
    }
    throw new Error("the bisect did not end");
  };

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await open(repo, "state");
  });

  await app.step("a bisect left for Changes is still there on return", async () => {
    await openView(app, "Bisect");
    await app.click(`${app.id("bisect-good")} option[value="${good}"]`);
    await app.click(`${app.id("bisect-bad")} option[value="main"]`);
    await app.click(app.id("bisect-start"));
    await app.waitFor(app.id("bisect-current"), { timeout: 30000 });
    const first = await shownCurrent();
    await openView(app, "Changes");
    await app.waitFor(`${app.id("in-progress")}[data-kind="bisect"]`);
    await openView(app, "Bisect");
    await app.waitFor(app.id("bisect-current"));
    if ((await shownCurrent()) !== first) throw new Error("the bisect view came back on another commit");
    if (await app.execute("return !!document.querySelector('[data-testid=bisect-start]');")) {
      throw new Error("the start form is shown while git bisects");
    }
    await app.screenshot("bisect-kept");
  });

  await app.step("the bisect is finished from the view, on git's first bad commit", async () => {
    const found = await finishBisect();
    const gits = git(repo, "rev-parse", "refs/bisect/bad").trim();
    if (found !== gits || found !== bad) throw new Error(`the view found ${found}; git's first bad commit is ${gits}, planted ${bad}`);
    await app.screenshot("bisect-found");
    await app.click(app.id("bisect-reset"));
    await app.waitFor(app.id("bisect-start"));
    if (git(repo, "symbolic-ref", "HEAD").trim() !== "refs/heads/main") throw new Error("the end of the bisect left HEAD off main");
  });

  await app.step("a bisect started outside the program is offered a verdict", async () => {
    git(repo, "bisect", "start", "main", good);
    await openView(app, "Changes");
    await app.waitFor(`${app.id("in-progress")}[data-kind="bisect"]`);
    const head = git(repo, "rev-parse", "HEAD").trim();
    await openView(app, "Bisect");
    // On arrival the view shows git's own marks, the commit git checked
    // out to judge and the steps left, and looking moves nothing.
    await app.waitFor(`${app.id("bisect-current")}[data-oid="${head}"]`);
    const marks = await app.execute("return document.querySelectorAll('.bisect-steps li').length;");
    if (marks !== 2) throw new Error(`the view lists ${marks} marks of the terminal's bisect; git has two`);
    if (git(repo, "rev-parse", "HEAD").trim() !== head) throw new Error("looking at the bisect moved HEAD");
    await app.screenshot("bisect-resume");
    await app.click(app.id(isAncestor(repo, bad, head) ? "bisect-bad-button" : "bisect-good-button"));
    // The view already shows the bisect: wait for the verdict's own answer,
    // the next commit to judge or the first bad one.
    await app.waitUntil(
      "the verdict's answer",
      async () => {
        const next = await app.execute(
          "const s = document.querySelector('[data-testid=bisect-state]'); const c = document.querySelector('[data-testid=bisect-current]');" +
            "return s && (s.getAttribute('data-found') || (c && c.getAttribute('data-oid')));",
        );
        return next && next !== head;
      },
      30000,
    );
    const found = await finishBisect();
    if (found !== git(repo, "rev-parse", "refs/bisect/bad").trim()) throw new Error("the resumed bisect found another commit than git");
    await app.click(app.id("bisect-reset"));
    await app.waitFor(app.id("bisect-start"));
  });

  await app.step("a branch with commits of its own is deleted from its row once the loss is confirmed", async () => {
    await openView(app, "Branches and tags");
    const row = `[data-testid="ref-row"][data-name="experiment"]`;
    await app.click(`${row} [data-testid="ref-actions"]`);
    await app.click('.ref-menu[data-for="experiment"] [data-testid="ref-action-delete"]');
    const confirm = await app.waitFor(app.id("operation-confirm-loss-button"), { text: "Delete anyway — its 2 commits stay in the checkpoint" });
    if ((await app.attribute(app.id("operation-run"), "disabled")) === null) throw new Error("Run was enabled before the loss was confirmed");
    // The long choice must not push the dialog's other buttons out of it.
    const clipped = await app.execute(
      "const box = document.querySelector('[data-testid=operation-flow]').getBoundingClientRect();" +
        "return ['operation-cancel', 'operation-rehearse', 'operation-confirm-loss-button', 'operation-run'].filter((id) => {" +
        "  const r = document.querySelector(`[data-testid=${id}]`).getBoundingClientRect();" +
        "  return r.left < box.left || r.right > box.right || r.width === 0; });",
    );
    if (clipped.length) throw new Error(`buttons outside the dialog: ${clipped.join(", ")}`);
    await app.screenshot("branch-delete-confirm");
    await app.driver.click(confirm);
    await app.waitGone(app.id("operation-confirm-loss"));
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null);
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 30000 });
    if (git(repo, "branch", "--list", "experiment").trim()) throw new Error("experiment still exists");
  });

  await app.step("the deletion is undone and the branch is back at its tip", async () => {
    await app.click(app.id("operation-undo"));
    await app.click(`${app.id("operation-undo-run")}:not([disabled])`);
    await app.waitFor(app.id("operation-undone"), { timeout: 30000 });
    const tip = git(repo, "rev-parse", "refs/heads/experiment").trim();
    if (tip !== experimentTip) throw new Error(`experiment is back at ${tip}, not ${experimentTip}`);
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
  });

  await app.step("the preview closed for a confirmation ends as cancelled, not waiting", async () => {
    await palette("Activity");
    await app.waitFor(`${app.id("journal-row")}[data-type="branch-delete"]`, { text: "Cancelled" });
    const waiting = await app.execute(
      "return [...document.querySelectorAll('[data-testid=journal-row]')].filter((r) => r.textContent.includes('Waiting for your confirmation')).length;",
    );
    if (waiting !== 0) throw new Error(`${waiting} operation(s) still wait for a confirmation`);
    await app.screenshot("activity");
  });

  // A lock left two hours ago, while git works in another repository and,
  // for a while, in this one.
  const locked = makeRepository(join(app.work, "locked"));
  // Its branch also tracks a branch its remote no longer has.
  const lockedRemote = join(app.work, "locked-remote.git");
  git(app.work, "init", "-q", "--bare", "-b", "main", lockedRemote);
  git(locked, "remote", "add", "origin", lockedRemote);
  git(locked, "config", "branch.main.remote", "origin");
  git(locked, "config", "branch.main.merge", "refs/heads/gone");
  const lock = join(locked, ".git", "index.lock");
  writeFileSync(lock, "");
  const twoHoursAgo = new Date(Date.now() - 2 * 3600 * 1000);
  utimesSync(lock, twoHoursAgo, twoHoursAgo);
  const elsewhere = waitingGit(repo);
  const here = waitingGit(locked);
  try {
    await app.step("a git working in this repository is named as the lock's holder", async () => {
      await open(locked, "locked");
      await palette("Repository doctor");
      await app.click(app.id("doctor-scan"));
      await app.waitFor(app.id("doctor-finding"), { text: `pid ${here.pid}`, timeout: 30000 });
      await app.screenshot("doctor-live-lock");
    });

    await app.step("with git only in another repository, the stale lock is repaired", async () => {
      await here.stop();
      await app.click(app.id("doctor-scan"));
      await app.waitFor(app.id("doctor-finding"), { text: "Stale lock file", timeout: 30000 });
      await app.click(`${app.id("doctor-repair")}[data-recipe="stale-lock-quarantine"]`);
      await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("repair-run"), "disabled")) === null);
      await app.click(app.id("repair-run"));
      await app.waitFor(app.id("repair-checkpoint"), { timeout: 30000 });
      if (existsSync(lock)) throw new Error("index.lock is still there");
      git(locked, "status", "--porcelain");
      await app.click(app.id("repair-close"));
      await app.waitGone(app.id("repair-dialog"));
    });

    await app.step("the plain report counts what is left and speaks the reader's words", async () => {
      const shown = await app.text(app.id("doctor-finding"));
      if (!shown.includes("Invalid upstream on main") || shown.includes("refs/")) throw new Error(`the finding reads: ${shown}`);
      await app.click(app.id("doctor-plain"));
      const report = await app.text(`${app.id("doctor-report")} pre`);
      await app.screenshot("doctor-plain-report");
      const counted = /Health: .*\((\d+) findings?,/.exec(report);
      if (!counted || counted[1] !== "1") throw new Error(`the report does not count the one finding left:\n${report}`);
      if (!report.includes("Invalid upstream on main")) throw new Error(`the broken upstream is not reported:\n${report}`);
      for (const [what, raw] of [
        ["the machine path", locked],
        ["an ISO time", /\d{4}-\d\d-\d\dT\d\d:/],
        ["a recipe id", "stale-lock-quarantine"],
        ["a full ref name", "refs/heads/"],
        ["an age in seconds", /\d+s old/],
      ]) {
        if (typeof raw === "string" ? report.includes(raw) : raw.test(report)) throw new Error(`the plain report shows ${what}:\n${report}`);
      }
    });
  } finally {
    here.stop();
    elsewhere.stop();
  }

  const rebasing = makeRepository(join(app.work, "rebasing"));
  commitFile(rebasing, "f.txt", "base\n", "Base");
  git(rebasing, "checkout", "-q", "-b", "topic");
  commitFile(rebasing, "f.txt", "topic line\n", "My change");
  git(rebasing, "checkout", "-q", "main");
  commitFile(rebasing, "f.txt", "main line\n", "Their change");
  git(rebasing, "checkout", "-q", "topic");
  try {
    git(rebasing, "rebase", "main");
  } catch {
    // stops on the conflict, as wanted
  }

  await app.step("a rebase stopped on a conflict names its sides by branch", async () => {
    await open(rebasing, "rebasing");
    await openView(app, "Changes");
    await app.waitFor(app.id("workspace-branch"), { text: "Rebasing topic onto main" });
    await app.click('[data-testid="status-file"][data-group="conflicted"][data-path="f.txt"]');
    await app.waitFor(app.id("conflict-ours"), { text: "main (where topic lands)" });
    await app.waitFor(app.id("conflict-theirs"), { text: "Your change from topic" });
    const theirs = await app.text(app.id("conflict-theirs"));
    if (!theirs.includes("topic line")) throw new Error(`the side named as the user's change holds: ${theirs}`);
    const ours = await app.text(app.id("conflict-ours"));
    if (!ours.includes("main line")) throw new Error(`the side named main holds: ${ours}`);
    await app.waitFor(app.id("resolve-use-theirs"), { text: "Use your version" });
    await app.screenshot("rebase-conflict");
    if (!existsSync(join(rebasing, ".git", "rebase-merge"))) throw new Error("the rebase is no longer in progress");
  });
}
