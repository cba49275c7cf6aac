#!/usr/bin/env node
// Benchmark, not a test: a repository with 100,000 branches. Times, in the
// page, the click on the Branches view to its first drawn branch row, and
// the click on the header's branch button to the picker's first row and the
// click on the History view's branch filter to its first row, next
// to one bare `git for-each-ref` of the branches (the baseline) and the goal
// of 1 s for each.
//   node tests/e2e/bench/branches-100k.mjs --program build/apps/desktop/kovra [--branches N] [--artifacts DIR] [--busy N]
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { benchOptions, inProgram, openRepository, round } from "./options.mjs";

const options = benchOptions(
  "branches-100k.mjs --program PATH [--branches N] [--artifacts DIR] [--busy N]",
  { branches: "100000", artifacts: "bench-artifacts/branches-100k" },
);
const branches = Number(options.branches);
const GOAL_MS = 1000;

/** One commit and `count` branches at it, written as packed refs (git's own format). */
function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  writeFileSync(join(folder, "README.md"), "branches\n");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "First commit");
  const head = git(folder, "rev-parse", "HEAD").trim();
  const names = Array.from({ length: branches }, (_, i) => `refs/heads/topic/b${String(i).padStart(6, "0")}`).sort();
  const packed = ["# pack-refs with: peeled fully-peeled sorted ", ...names.map((name) => `${head} ${name}`)].join("\n");
  writeFileSync(join(folder, ".git", "packed-refs"), `${packed}\n`);
  return folder;
}

const result = { branches };
await inProgram(
  { program: resolve(options.program), artifacts: resolve(options.artifacts), name: "branches-100k", timeoutMs: 180000, busy: options.busy },
  async (app) => {
    const repo = prepare(join(app.work, "many-branches"));
    const started = process.hrtime.bigint();
    const bare = spawnSync("git", ["for-each-ref", "--format=%(refname) %(objectname) %(upstream)", "refs/heads"], {
      cwd: repo,
      maxBuffer: 1 << 30,
    });
    if (bare.status !== 0) throw new Error("git for-each-ref failed");
    result.baselineGitForEachRefMs = Math.round(Number(process.hrtime.bigint() - started) / 1e5) / 10;
    await openRepository(app, repo, "many-branches");
    await app.waitFor(".view-nav .nav-item", { text: "Branches and tags" });
    // From a click to the first frame with a drawn row, and the longest
    // frame on the way (while it lasts the window answers nothing).
    const timeOpening = (click, row) =>
      app.driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      let worstGap = 0, last = performance.now();
      const t0 = last;
      (${click})();
      const tick = () => requestAnimationFrame(() => {
        const now = performance.now();
        worstGap = Math.max(worstGap, now - last);
        last = now;
        const rows = document.querySelectorAll('[data-testid="${row}"]').length;
        if (rows) done({ openMs: now - t0, worstFrameGapMs: worstGap, drawnRows: rows });
        else if (now - t0 > 120000) done({ openMs: null, worstFrameGapMs: worstGap, drawnRows: 0 });
        else tick();
      });
      tick();`);
    const navigate = (title) =>
      `() => [...document.querySelectorAll(".view-nav .nav-item")].find((e) => e.textContent.includes(${JSON.stringify(title)})).click()`;
    Object.assign(result, await timeOpening(navigate("Branches and tags"), "ref-row"));
    await app.screenshot("branches");
    await app.execute(`(${navigate("Changes")})()`);
    await app.waitFor(app.id("workspace-branch"));
    const picker = await timeOpening(`() => document.querySelector('[data-testid="workspace-branch"]').click()`, "picker-row");
    result.pickerOpenMs = picker.openMs;
    result.pickerWorstFrameGapMs = picker.worstFrameGapMs;
    await app.screenshot("picker");
    // The History view's branch filter lists the same branches.
    await app.execute(`document.querySelector(".modal-close").click()`);
    await app.waitGone(".modal-close");
    await app.execute(`(${navigate("History")})()`);
    await app.waitFor(app.id("history-filter"));
    const filter = await timeOpening(`() => document.querySelector('[data-testid="history-filter"]').click()`, "history-filter-row");
    result.historyFilterOpenMs = filter.openMs;
    result.historyFilterWorstFrameGapMs = filter.worstFrameGapMs;
    await app.screenshot("history-filter");
  },
);
result.openMs = round(result.openMs);
result.worstFrameGapMs = round(result.worstFrameGapMs);
result.pickerOpenMs = round(result.pickerOpenMs);
result.pickerWorstFrameGapMs = round(result.pickerWorstFrameGapMs);
result.historyFilterOpenMs = round(result.historyFilterOpenMs);
result.historyFilterWorstFrameGapMs = round(result.historyFilterWorstFrameGapMs);
result.goalOpenMs = GOAL_MS;
result.meetsGoal = [result.openMs, result.pickerOpenMs, result.historyFilterOpenMs].every((ms) => ms != null && ms <= GOAL_MS);
console.log(JSON.stringify({ load: options.load, ...result }, null, 2));
