#!/usr/bin/env node
// Benchmark, not a test: opening a commit whose diff is several megabytes of
// long lines (4,000 lines of 1,800 characters by default) in the history
// view. Times, in the page, the click on the commit to the first drawn diff
// row (the commit's first file opens by itself), and the longest gap between
// animation frames meanwhile (the window answering input); the baseline is
// one bare `git show` of the same file.
//   node tests/e2e/bench/big-diff.mjs --program build/apps/desktop/kovra [--lines 4000] [--width 1800] [--artifacts DIR] [--busy N]
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { benchOptions, inProgram, openRepository, round } from "./options.mjs";

const options = benchOptions(
  "big-diff.mjs --program PATH [--lines N] [--width N] [--artifacts DIR] [--busy N]",
  { lines: "4000", width: "1800", artifacts: "bench-artifacts/big-diff" },
);
const lines = Number(options.lines);
const width = Number(options.width);
const GOAL_FIRST_FRAME_MS = 500;

function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  writeFileSync(join(folder, "README.md"), "big\n");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "First commit");
  const words = "let value = compute(alpha, beta) + 'text' * 42; ";
  const body = Array.from({ length: lines }, (_, i) => `${i} ${words.repeat(Math.ceil(width / words.length))}`.slice(0, width)).join("\n");
  writeFileSync(join(folder, "generated.js"), `${body}\n`);
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "Add a generated file");
  return folder;
}

const result = { lines, width };
await inProgram(
  { program: resolve(options.program), artifacts: resolve(options.artifacts), name: "big-diff", timeoutMs: 120000, busy: options.busy },
  async (app) => {
    const repo = prepare(join(app.work, "big"));
    const started = process.hrtime.bigint();
    const shown = spawnSync("git", ["show", "--format=", "HEAD", "--", "generated.js"], { cwd: repo, maxBuffer: 1 << 30 });
    result.baselineGitShowMs = Math.round(Number(process.hrtime.bigint() - started) / 1e5) / 10;
    result.diffBytes = shown.stdout.length;
    await openRepository(app, repo, "big");
    await app.click(".view-nav .nav-item", { text: "History" });
    await app.waitFor(app.id("history-row"), { text: "Add a generated file" });
    const timed = await app.driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      const row = [...document.querySelectorAll('[data-testid="history-row"]')].find((e) => e.textContent.includes("Add a generated file"));
      let worstGap = 0, last = performance.now();
      const t0 = last;
      row.click();
      const tick = () => requestAnimationFrame(() => {
        const now = performance.now();
        worstGap = Math.max(worstGap, now - last);
        last = now;
        const row = document.querySelector('[data-testid="commit-diff"] .diff-line');
        if (row) done({ firstFrameMs: now - t0, worstFrameGapMs: worstGap, drawnRows: document.querySelectorAll('[data-testid="commit-diff"] tbody tr').length });
        else if (now - t0 > 60000) done({ firstFrameMs: null, worstFrameGapMs: worstGap });
        else tick();
      });
      tick();`);
    Object.assign(result, timed);
    // Scroll to the end: the window keeps drawing frames.
    result.scrollFrameMs = await app.driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      const view = document.querySelector('[data-testid="commit-diff"]');
      const gaps = [];
      let last = performance.now(), step = 0;
      const tick = () => requestAnimationFrame(() => {
        const now = performance.now();
        gaps.push(now - last);
        last = now;
        view.scrollTop += view.clientHeight;
        if (++step < 60) tick();
        else { gaps.sort((a, b) => a - b); done({ median: gaps[gaps.length >> 1], worst: gaps[gaps.length - 1] }); }
      });
      tick();`);
    await app.screenshot("big-diff");
  },
);
result.firstFrameMs = round(result.firstFrameMs);
result.worstFrameGapMs = round(result.worstFrameGapMs);
result.goalFirstFrameMs = GOAL_FIRST_FRAME_MS;
result.meetsGoal = result.firstFrameMs != null && result.firstFrameMs <= GOAL_FIRST_FRAME_MS;
console.log(JSON.stringify({ load: options.load, ...result }, null, 2));
