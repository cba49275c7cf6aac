#!/usr/bin/env node
// Benchmark, not a test: discarding the change to one file in a working
// tree of 100,000 files, through the screens. Timed in the page: the click
// on Discard to the frame that shows the preview, and the click on Run to
// the frame that shows the run succeeded (the checkpoint, git, the checks
// after it) and to the frame whose change list no longer has the file. The
// baseline is one bare `git restore --worktree` of another edited file,
// taken between the rounds; the goal is the one the core's benchmark sets
// for the run: 1.5 times the baseline.
//   node tests/e2e/bench/discard-100k.mjs --program build/apps/desktop/kovra [--files N] [--rounds N] [--artifacts DIR] [--busy N]
import { spawnSync } from "node:child_process";
import { appendFileSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { benchOptions, inProgram, median, openRepository, round } from "./options.mjs";

const options = benchOptions(
  "discard-100k.mjs --program PATH [--files N] [--rounds N] [--artifacts DIR] [--busy N]",
  { files: "100000", rounds: "7", artifacts: "bench-artifacts/discard-100k" },
);
const files = Number(options.files);
const rounds = Number(options.rounds);
const GOAL_RATIO = 1.5;

// File `n` of the tree: d{0..99}/d{0..99}/f{0..9}.txt, ten to a folder.
const pathOf = (n) => `d${Math.floor(n / 1000)}/d${Math.floor(n / 10) % 100}/f${n % 10}.txt`;

/** One commit of `files` small files written through fast-import, then checked out. */
function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  const message = "Many files";
  const lines = ["commit refs/heads/main", "committer Bench <bench@example.com> 1700000000 +0000", `data ${message.length}`, message];
  for (let n = 0; n < files; n++) {
    const content = `${n}\n`;
    lines.push(`M 644 inline ${pathOf(n)}`, `data ${Buffer.byteLength(content)}`, content.trimEnd());
  }
  const run = spawnSync("git", ["fast-import", "--quiet"], {
    cwd: folder,
    input: `${lines.join("\n")}\n\n`,
    maxBuffer: 1 << 30,
  });
  if (run.status !== 0) throw new Error(`fast-import failed: ${run.stderr}`);
  git(folder, "checkout", "-q", "-f", "main");
  return folder;
}

function timedRestore(repo, path) {
  appendFileSync(join(repo, path), "edited\n");
  spawnSync("sync");
  const started = process.hrtime.bigint();
  const run = spawnSync("git", ["restore", "--worktree", "--", path], { cwd: repo });
  if (run.status !== 0) throw new Error(`git restore failed: ${run.stderr}`);
  return Number(process.hrtime.bigint() - started) / 1e6;
}

// Clicks `button` and answers, in the page, the milliseconds to the first
// frame that has `until` and, when given, to the first that lacks `gone`
// (null after 60 s), with the round trips of the commands under way
// meanwhile (the latest of each name).
const CLICK_AND_WAIT = `
  const [button, until, gone, done] = arguments;
  const started = performance.now();
  const commands = () => performance.getEntriesByType("measure")
    .filter((e) => e.name.startsWith("kovra.command.") && e.startTime + e.duration >= started)
    .map((e) => ({ name: e.name.slice(14), atMs: Math.round(e.startTime - started), ms: Math.round(e.duration) }));
  let reached = null;
  document.querySelector(button).click();
  const poll = () => requestAnimationFrame(() => {
    const now = performance.now();
    if (reached == null && document.querySelector(until)) reached = now - started;
    if (reached != null && (!gone || !document.querySelector(gone))) done([reached, now - started, commands()]);
    else if (now - started > 60000) done([reached, null, commands()]);
    else poll();
  });
  poll();`;

// A round that timed out counts toward the worst, not the median.
const medianOf = (values) => median(values.filter((v) => v != null));
const worst = (values) => (values.includes(null) ? null : Math.max(...values));

const samples = { previewMs: [], runMs: [], listedMs: [], gitRestoreMs: [] };
let runCommands = [];
await inProgram(
  { program: resolve(options.program), artifacts: resolve(options.artifacts), name: "discard-100k", timeoutMs: 300000, busy: options.busy },
  async (app) => {
    const repo = prepare(join(app.work, "many-files"));
    await openRepository(app, repo, "many-files");
    await app.waitFor(app.id("workspace"), { timeout: 60000 });

    for (let i = 0; i < rounds; i++) {
      // A different file each round, spread over the tree, and another one
      // for the bare git beside it.
      const n = (5000 + i * 7919) % files;
      const path = pathOf(n);
      samples.gitRestoreMs.push(timedRestore(repo, pathOf((n + 3571) % files)));
      appendFileSync(join(repo, path), "edited\n");
      const row = `[data-testid="status-file"][data-path="${path}"]`;
      await app.click(row, { timeout: 60000 });
      await app.waitFor(`[data-testid="diff-pane"][data-path="${path}"]`, { timeout: 60000 });
      await app.waitFor(`${app.id("discard-file")}:not([disabled])`);
      spawnSync("sync");
      const [preview] = await app.driver.executeAsync(CLICK_AND_WAIT, [app.id("discard-file"), app.id("operation-summary"), null]);
      samples.previewMs.push(preview);
      await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
      if (i === 0) await app.screenshot("preview");
      spawnSync("sync");
      const [ran, listed, commands] = await app.driver.executeAsync(CLICK_AND_WAIT, [
        app.id("operation-run"),
        `${app.id("operation-status")}[data-status="succeeded"]`,
        row,
      ]);
      samples.runMs.push(ran);
      samples.listedMs.push(listed);
      if (i === rounds - 1) runCommands = commands;
      if (i === 0) await app.screenshot("done");
      await app.click(app.id("operation-close"));
      await app.waitGone(app.id("operation-flow"));
    }
  },
);

const gitMedian = medianOf(samples.gitRestoreMs);
const runMedian = medianOf(samples.runMs);
const summary = {
  files,
  rounds,
  goal: `the run at most ${GOAL_RATIO}x one bare git restore`,
  gitRestoreMedianMs: round(gitMedian),
  previewMedianMs: round(medianOf(samples.previewMs)),
  runMedianMs: round(runMedian),
  runWorstMs: round(worst(samples.runMs)),
  listedMedianMs: round(medianOf(samples.listedMs)),
  runRatio: gitMedian && runMedian ? round(runMedian / gitMedian) : null,
  meetsGoal: gitMedian != null && runMedian != null && runMedian <= GOAL_RATIO * gitMedian,
};
console.log(
  JSON.stringify(
    {
      load: options.load,
      ...summary,
      samples: Object.fromEntries(Object.entries(samples).map(([k, v]) => [k, v.map(round)])),
      lastRunCommands: runCommands,
    },
    null,
    2,
  ),
);
