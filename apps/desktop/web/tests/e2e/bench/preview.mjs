#!/usr/bin/env node
// Benchmark, not a test: how long a change's preview keeps the user waiting
// in a small repository, timed in the page from the click to the frame
// that shows the preview's summary, beside the goal of 1 s. The changes are
// those of a day's work: stash the changes, discard a file, pull (whose
// preview follows a fresh fetch; a fetch alone has no preview), push,
// and continue a merge whose conflict was resolved. Each preview is
// cancelled before the next click; the first click of each is kept apart
// from the worst of the rest.
//   node tests/e2e/bench/preview.mjs --program build/apps/desktop/kovra [--rounds 5] [--artifacts DIR] [--busy N]
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { benchOptions, inProgram, median, openRepository, round } from "./options.mjs";

const options = benchOptions(
  "preview.mjs --program PATH [--rounds N] [--artifacts DIR] [--busy N]",
  { rounds: "5", artifacts: "bench-artifacts/preview" },
);
const rounds = Number(options.rounds);
const GOAL_MS = 1000;

function prepare(work) {
  const remote = join(work, "remote.git");
  git(work, "init", "-q", "--bare", "-b", "main", remote);
  const repo = join(work, "small");
  git(work, "clone", "-q", `file://${remote}`, repo);
  for (let i = 0; i < 10; i++) writeFileSync(join(repo, `file${i}.txt`), `${i}\n`);
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "First commit");
  git(repo, "push", "-q", "-u", "origin", "main");
  writeFileSync(join(repo, "file1.txt"), "ahead of the remote\n");
  git(repo, "commit", "-q", "-am", "A commit to push");
  writeFileSync(join(repo, "file3.txt"), "changed\n");
  return repo;
}

// Clicks `button` and waits, in the page, for the first frame that shows a
// preview's summary; answers the milliseconds (null after 30 s).
const CLICK_AND_WAIT = `
  const [button, done] = arguments;
  const started = performance.now();
  document.querySelector(button).click();
  const poll = () => requestAnimationFrame(() => {
    if (document.querySelector('[data-testid="operation-summary"]')) done(performance.now() - started);
    else if (performance.now() - started > 30000) done(null);
    else poll();
  });
  poll();`;

const times = {};
await inProgram(
  { program: resolve(options.program), artifacts: resolve(options.artifacts), name: "preview", timeoutMs: 60000, busy: options.busy },
  async (app) => {
    const repo = prepare(app.work);
    const view = (title) => app.click(".view-nav .nav-item", { text: title });
    await openRepository(app, repo, "small");
    await app.waitFor(app.id("workspace"));

    const measure = async (name, button, before = async () => {}) => {
      times[name] = [];
      for (let i = 0; i < rounds; i++) {
        await before();
        await app.waitFor(`${button}:not([disabled])`);
        times[name].push(await app.driver.executeAsync(CLICK_AND_WAIT, [button]));
        if (i === 0) await app.screenshot(name);
        await app.click(app.id("operation-cancel"));
        await app.waitGone(app.id("operation-flow"));
      }
    };

    await app.click('[data-testid="status-file"][data-path="file3.txt"]');
    await app.waitFor('[data-testid="diff-pane"][data-path="file3.txt"]');
    await measure("discard a file", app.id("discard-file"));
    await measure("pull", app.id("sync-pull"));
    await measure("push", app.id("sync-push"));
    await view("Stashes");
    await measure("stash the changes", app.id("stash-create"));

    // A merge stopped on a conflict, resolved in the working folder.
    git(repo, "stash", "push", "-q");
    git(repo, "switch", "-q", "-c", "topic", "HEAD~1");
    writeFileSync(join(repo, "file2.txt"), "topic's version\n");
    git(repo, "commit", "-q", "-am", "Change file2 on topic");
    git(repo, "switch", "-q", "main");
    writeFileSync(join(repo, "file2.txt"), "main's version\n");
    git(repo, "commit", "-q", "-am", "Change file2 on main");
    try {
      git(repo, "merge", "-q", "topic");
    } catch {
      // stops on the conflict, as meant
    }
    writeFileSync(join(repo, "file2.txt"), "both versions\n");
    git(repo, "add", "file2.txt");
    await view("Changes");
    await app.waitFor(app.id("in-progress"));
    await measure("continue a merge", app.id("op-continue"));
  },
);

const rows = Object.entries(times).map(([name, samples]) => ({
  name,
  firstMs: round(samples[0]),
  medianMs: round(median(samples.slice(1))),
  worstMs: samples.includes(null) ? null : round(Math.max(...samples)),
}));
const summary = {
  rounds,
  goalMs: GOAL_MS,
  previews: rows,
  meetsGoal: rows.every((r) => r.worstMs != null && r.worstMs <= GOAL_MS),
};
console.log(JSON.stringify({ load: options.load, ...summary, samples: Object.fromEntries(Object.entries(times).map(([k, v]) => [k, v.map(round)])) }, null, 2));
