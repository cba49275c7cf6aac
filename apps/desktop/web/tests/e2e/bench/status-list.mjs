#!/usr/bin/env node
// Benchmark of the changes list in the real program: a repository with many
// changed files (100,000 by default), the time from opening the repository
// to its first rows on screen next to one bare `git status` (the baseline)
// and the goal (1 s for 20,000 files, 2 s for 100,000), the time from the
// status command's answer to the list's first drawn frame, and how many rows
// are drawn once scrolled to the end. It reports; it does not fail on a slow
// machine. Run it with --files 20000 and with the default.
//   node tests/e2e/bench/status-list.mjs --program build/apps/desktop/kovra [--files 100000] [--artifacts DIR] [--busy N]
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { addRepository, benchOptions, inProgram, round } from "./options.mjs";

const options = benchOptions(
  "status-list.mjs --program PATH [--files N] [--artifacts DIR] [--busy N]",
  { files: "100000", artifacts: "bench-artifacts" },
);
const program = options.program;
const files = Number(options.files);
const artifacts = resolve(options.artifacts);

const ROW_HEIGHT = 26; // the list's row height
const OVERSCAN = 8; // rows the list draws beyond each edge

function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  writeFileSync(join(folder, "README.md"), "bench\n");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "First commit");
  // Untracked files, a hundred per folder.
  for (let d = 0; d * 100 < files; d++) {
    const dir = join(folder, `dir${String(d).padStart(4, "0")}`);
    mkdirSync(dir);
    for (let i = d * 100; i < Math.min(files, (d + 1) * 100); i++) writeFileSync(join(dir, `file${i}.txt`), `${i}\n`);
  }
  return folder;
}

const result = {};
await inProgram({ program: resolve(program), artifacts, name: "status-list", timeoutMs: 180000, busy: options.busy }, async (app) => {
  const started = Date.now();
  const repo = prepare(join(app.work, "many"));
  result.prepareMs = Date.now() - started;
  const bareStarted = process.hrtime.bigint();
  const bare = spawnSync("git", ["status", "--porcelain=v2", "--untracked-files=all", "-z"], { cwd: repo, maxBuffer: 1 << 30 });
  if (bare.status !== 0) throw new Error("git status failed");
  result.baselineGitStatusMs = Math.round(Number(process.hrtime.bigint() - bareStarted) / 1e5) / 10;
  await addRepository(app, repo);
  await app.click(app.id("catalogue-row"), { text: "many" });
  const opened = Date.now();
  await app.execute("window.__openedAt = performance.now();");
  await app.click(app.id("details-open"));
  await app.waitFor(app.id("status-file"), { timeout: 180000 });
  result.openToListMs = Date.now() - opened;
  // Both marks come from the page's own clock.
  const marks = await app.waitUntil("the drawn mark", () =>
    app.execute(`
      const answer = performance.getEntriesByName("workspace-status-answer")[0];
      const drawn = answer && performance.getEntriesByName("workspace-status-drawn").find((m) => m.startTime >= answer.startTime);
      return drawn ? { answer: answer.startTime, drawn: drawn.startTime } : null;`),
  );
  result.answerToFirstFrameMs = Math.round((marks.drawn - marks.answer) * 10) / 10;
  // The commands sent from the open to the list's first frame, and their round trips.
  result.commandsBeforeList = await app.execute(`
    const from = window.__openedAt, to = ${marks.drawn};
    return performance.getEntriesByType("measure")
      .filter((e) => e.name.startsWith("kovra.command.") && e.startTime >= from && e.startTime <= to)
      .sort((a, b) => a.startTime - b.startTime)
      .map((e) => e.name.slice(14) + " @" + Math.round(e.startTime - from) + " +" + Math.round(e.duration) + " ms");`);
  await app.screenshot("first-screen");

  const scrolled = await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    const list = document.querySelector('[data-testid="status-list"]');
    list.scrollTop = list.scrollHeight;
    const t0 = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => done({
      drawnRows: list.querySelectorAll('[role="option"]').length,
      visibleRows: Math.ceil(list.clientHeight / ${ROW_HEIGHT}),
      lastPath: [...list.querySelectorAll('[data-testid="status-file"]')].pop()?.dataset.path ?? null,
      frameMs: Math.round((performance.now() - t0) * 10) / 10,
    })));`);
  Object.assign(result, scrolled);
  result.rowLimit = scrolled.visibleRows + 2 * OVERSCAN + 1;
  await app.screenshot("scrolled-to-end");
});

result.files = files;
// The goal of the first rows after opening: 1 s up to 20,000 files, 2 s for 100,000.
result.goalOpenToListMs = files <= 20000 ? 1000 : 2000;
result.meetsOpenGoal = result.openToListMs <= result.goalOpenToListMs;
result.firstFrameWithin200Ms = result.answerToFirstFrameMs <= 200;
result.endDrawsOnlyVisibleRows = result.drawnRows <= result.rowLimit;
console.log(JSON.stringify({ load: options.load, ...result }, null, 2));
