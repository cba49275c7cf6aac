#!/usr/bin/env node
// Benchmark, not a test: staging and unstaging one file in a small
// repository, timed in the page from the click to the frame that shows the
// row in its new group, next to one bare `git add` / `git reset` of the same
// file (the baseline) and the goal of 300 ms.
//   node tests/e2e/bench/stage-file.mjs --program build/apps/desktop/kovra [--rounds 5] [--artifacts DIR] [--busy N]
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { benchOptions, inProgram, median, openRepository, round } from "./options.mjs";

const options = benchOptions(
  "stage-file.mjs --program PATH [--rounds N] [--artifacts DIR] [--busy N]",
  { rounds: "5", artifacts: "bench-artifacts/stage-file" },
);
const rounds = Number(options.rounds);
const GOAL_MS = 300;

function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  for (let i = 0; i < 10; i++) writeFileSync(join(folder, `file${i}.txt`), `${i}\n`);
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "First commit");
  writeFileSync(join(folder, "file3.txt"), "changed\n");
  return folder;
}

function timedGit(cwd, ...args) {
  const started = process.hrtime.bigint();
  const run = spawnSync("git", args, { cwd });
  if (run.status !== 0) throw new Error(`git ${args.join(" ")} failed`);
  return Number(process.hrtime.bigint() - started) / 1e6;
}

// Clicks the file's stage (or unstage) button and waits, in the page, for
// the first frame that draws the row in `group`; answers the milliseconds.
const CLICK_AND_WAIT = `
  const [button, group, done] = arguments;
  const target = '[data-testid="status-file"][data-group="' + group + '"][data-path="file3.txt"]';
  const started = performance.now();
  let pendingAt = null;
  // The commands the page sent after the click and their round trips.
  const commandsSince = (from) => performance.getEntriesByType("measure")
    .filter((e) => e.name.startsWith("kovra.command.") && e.startTime >= from)
    .map((e) => ({ name: e.name.slice(14), atMs: Math.round(e.startTime - from), ms: Math.round(e.duration) }));
  document.querySelector('[data-testid="' + button + '"]').click();
  const poll = () => requestAnimationFrame(() => {
    if (pendingAt === null && document.querySelector('[data-pending="true"]')) pendingAt = performance.now() - started;
    if (document.querySelector(target)) done({ ms: performance.now() - started, pendingMs: pendingAt, commands: commandsSince(started) });
    else if (performance.now() - started > 20000) done({ ms: null, pendingMs: pendingAt });
    else poll();
  });
  poll();`;

const result = { rounds, stage: [], unstage: [], pendingShown: [], commands: [], gitAdd: [], gitReset: [] };
await inProgram(
  { program: resolve(options.program), artifacts: resolve(options.artifacts), name: "stage-file", timeoutMs: 60000, busy: options.busy },
  async (app) => {
    const repo = prepare(join(app.work, "small"));
    await openRepository(app, repo, "small");
    const row = (group) => `[data-testid="status-file"][data-group="${group}"][data-path="file3.txt"]`;
    await app.click(row("unstaged"));
    await app.waitFor('[data-testid="diff-pane"][data-group="unstaged"]');
    for (let i = 0; i < rounds; i++) {
      const staged = await app.driver.executeAsync(CLICK_AND_WAIT, ["stage-file", "staged"]);
      result.stage.push(staged.ms);
      result.pendingShown.push(staged.pendingMs);
      result.commands.push(staged.commands ?? []);
      await app.waitFor('[data-testid="diff-pane"][data-group="staged"]');
      await app.waitFor('[data-testid="unstage-file"]:not([disabled])');
      const unstaged = await app.driver.executeAsync(CLICK_AND_WAIT, ["unstage-file", "unstaged"]);
      result.unstage.push(unstaged.ms);
      result.commands.push(unstaged.commands ?? []);
      await app.waitFor('[data-testid="diff-pane"][data-group="unstaged"]');
      await app.waitFor('[data-testid="stage-file"]:not([disabled])');
    }
    await app.screenshot("after-rounds");
    for (let i = 0; i < rounds; i++) {
      result.gitAdd.push(timedGit(repo, "add", "--", "file3.txt"));
      result.gitReset.push(timedGit(repo, "reset", "-q", "--", "file3.txt"));
    }
  },
);

const commandMedian = (name) =>
  round(median(result.commands.flatMap((sent) => sent.filter((c) => c.name === name).map((c) => c.ms))));
const summary = {
  stageMedianMs: round(median(result.stage)),
  unstageMedianMs: round(median(result.unstage)),
  worstMs: round(Math.max(...result.stage, ...result.unstage)),
  pendingShownMedianMs: round(median(result.pendingShown.filter((v) => v != null))),
  // What the wait is made of: the command that stages and the status read
  // that shows it, each from the page's send to its answer.
  stagingCommandMedianMs: commandMedian("operation_execute_direct"),
  statusReadMedianMs: commandMedian("repository_status"),
  baselineGitAddMedianMs: round(median(result.gitAdd)),
  baselineGitResetMedianMs: round(median(result.gitReset)),
  goalMs: GOAL_MS,
};
summary.meetsGoal = summary.worstMs != null && summary.worstMs <= GOAL_MS;
console.log(JSON.stringify({ load: options.load, ...summary, samples: { stage: result.stage.map(round), unstage: result.unstage.map(round) } }, null, 2));
