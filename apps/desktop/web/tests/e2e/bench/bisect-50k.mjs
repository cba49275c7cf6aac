#!/usr/bin/env node
// Benchmark, not a test: starting a bisect from the Bisect view on a
// straight history of 50,000 commits, the good mark a tag on the first
// commit and the bad one HEAD. Timed in the page from the click on Start to
// the frame that shows the commit to test, with whether progress was on
// screen meanwhile; the baseline is one bare `git bisect start HEAD <tag>`
// in the same repository (each followed by `git bisect reset`, not timed).
// Rounds alternate which goes first.
//   node tests/e2e/bench/bisect-50k.mjs --program build/apps/desktop/kovra [--commits N] [--files N] [--rounds N] [--artifacts DIR] [--busy N]
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { benchOptions, inProgram, median, openRepository, round } from "./options.mjs";

const options = benchOptions(
  "bisect-50k.mjs --program PATH [--commits N] [--files N] [--rounds N] [--artifacts DIR] [--busy N]",
  { commits: "50000", files: "2000", rounds: "3", artifacts: "bench-artifacts/bisect-50k" },
);
const commits = Number(options.commits);
const files = Number(options.files);
const rounds = Number(options.rounds);
// About what git costs: the program starts the same one bisection and reads
// its answer back.
const GOAL_RATIO = 1.25;

/**
 * `count` commits through fast-import over a tree of `fileCount` files, each
 * commit changing one of them, the first tagged "first".
 */
function makeRepository(folder, count, fileCount) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  const lines = [];
  const blob = (path, content) => lines.push(`M 644 inline ${path}`, `data ${Buffer.byteLength(content)}`, content);
  for (let i = 1; i <= count; i++) {
    const message = `Change number ${i}`;
    lines.push("commit refs/heads/main", ...(i === 1 ? ["mark :1"] : []), `committer Bench <bench@example.com> ${1700000000 + i} +0000`, `data ${Buffer.byteLength(message)}`, message);
    if (i === 1) for (let f = 0; f < fileCount; f++) blob(`src/d${f % 50}/file${f}.txt`, `file ${f}\n`);
    else blob(`src/d${i % fileCount % 50}/file${i % fileCount}.txt`, `file ${i % fileCount} at ${i}\n`);
    lines.push("");
  }
  lines.push("reset refs/tags/first", "from :1", "");
  const run = spawnSync("git", ["fast-import", "--quiet"], { cwd: folder, input: lines.join("\n") + "\n", maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`fast-import failed: ${run.stderr}`);
  git(folder, "checkout", "-q", "-f", "main");
  return folder;
}

function bareGit(repo) {
  const started = process.hrtime.bigint();
  const run = spawnSync("git", ["bisect", "start", "HEAD", "first"], { cwd: repo, encoding: "utf8" });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (run.status !== 0) throw new Error(`git bisect start failed: ${run.stderr}`);
  git(repo, "bisect", "reset");
  return ms;
}

// Clicks Start and waits, in the page, for the first frame that shows the
// commit to test; answers the milliseconds (null after 60 s) and whether
// progress was drawn on the way.
const START_AND_WAIT = `
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  let progress = false;
  document.querySelector('[data-testid="bisect-start"]').click();
  const poll = () => requestAnimationFrame(() => {
    if (document.querySelector('[data-testid="bisect-progress"]')) progress = true;
    if (document.querySelector('[data-testid="bisect-current"]')) done({ ms: performance.now() - started, progress });
    else if (performance.now() - started > 60000) done({ ms: null, progress });
    else poll();
  });
  poll();`;

await inProgram(
  { program: resolve(options.program), artifacts: resolve(options.artifacts), name: "bisect-50k", timeoutMs: 120000, busy: options.busy },
  async (app) => {
    const repo = makeRepository(join(app.work, "long"), commits, files);
    await openRepository(app, repo, "long");
    await app.driver.click(await app.waitFor(".nav-item", { text: "Bisect" }));
    const program = [];
    const bare = [];
    let sawProgress = true;
    for (let i = 0; i < rounds; i++) {
      if (i % 2 === 1) bare.push(bareGit(repo));
      await app.click(`${app.id("bisect-good")} option[value="first"]`);
      await app.click(`${app.id("bisect-bad")} option[value="main"]`);
      await app.waitFor(`${app.id("bisect-start")}:not([disabled])`);
      const answer = await app.driver.executeAsync(START_AND_WAIT);
      if (answer.ms === null) throw new Error("the bisect did not start within 60 s");
      program.push(answer.ms);
      sawProgress &&= answer.progress;
      if (i === 0) await app.screenshot("started");
      await app.click(app.id("bisect-reset"));
      await app.waitFor(app.id("bisect-start"), { timeout: 60000 });
      if (i % 2 === 0) bare.push(bareGit(repo));
    }
    const ratio = median(program) / median(bare);
    console.log(
      JSON.stringify(
        {
          load: options.load,
          commits,
          files,
          rounds,
          startToCommitShownMs: program.map(round),
          startMedianMs: round(median(program)),
          progressShownWhileStarting: sawProgress,
          baselineGitBisectStartMs: bare.map(round),
          baselineMedianMs: round(median(bare)),
          ratio: Math.round(ratio * 100) / 100,
          goalRatio: GOAL_RATIO,
          meetsGoal: ratio <= GOAL_RATIO,
        },
        null,
        2,
      ),
    );
  },
);
