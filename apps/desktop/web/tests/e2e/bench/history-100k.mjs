#!/usr/bin/env node
// Benchmark, not a test: the history view on a repository of 100,000
// commits with a commit-graph. Reports how long after the first history
// page's answer the first rows are drawn, the frames while the list is
// scrolled steadily (median and worst gap between frames, against the goal
// of 16 ms and 50 ms, and against the plain list's of the same run within
// 1.1x), how many of those frames had part of the window without its rows,
// and how many pages and rows it takes to scroll to
// the last commit, with how much of a scrolled frame is the page's own
// work. The baselines are one bare `git log` of the whole history
// and the same scroll over a static list of plain rows in the same window.
//   node tests/e2e/bench/history-100k.mjs --program build/apps/desktop/kovra [--commits N] [--artifacts DIR] [--busy N]
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { git } from "../harness.mjs";
import { addRepository, benchOptions, inProgram, round } from "./options.mjs";

const options = benchOptions(
  "history-100k.mjs --program PATH [--commits N] [--artifacts DIR] [--busy N]",
  { commits: "100000", artifacts: "bench-artifacts/history-100k" },
);
const program = options.program;
const commits = Number(options.commits);
const artifacts = resolve(options.artifacts);

/** A straight history of `count` commits written through fast-import, then a commit-graph. */
function makeLargeRepository(folder, count) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  const lines = [];
  for (let i = 1; i <= count; i++) {
    const message = `Change number ${i}\n`;
    const content = `${i}\n`;
    lines.push(
      "commit refs/heads/main",
      `committer Bench <bench@example.com> ${1700000000 + i} +0000`,
      `data ${Buffer.byteLength(message)}`,
      message.trimEnd(),
      i > 1 ? "" : null,
      `M 644 inline counter.txt`,
      `data ${Buffer.byteLength(content)}`,
      content.trimEnd(),
      "",
    );
  }
  const stream = lines.filter((l) => l !== null).join("\n") + "\n";
  const run = spawnSync("git", ["fast-import", "--quiet"], { cwd: folder, input: stream, maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`fast-import failed: ${run.stderr}`);
  git(folder, "checkout", "-q", "-f", "main");
  git(folder, "commit-graph", "write", "--reachable");
  return folder;
}

await inProgram({ program: resolve(program), artifacts, name: "history-100k", timeoutMs: 120000, busy: options.busy }, async (app) => {
  const repo = makeLargeRepository(join(app.work, "large"), commits);
  await addRepository(app, repo);
  await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: "large" }));
  // Time every history answer and the first drawn row in the page itself.
  await app.execute(`
    window.__bench = { firstRowAt: null, maxRows: 0 };
    window.__benchCount = () => {
      window.__bench.maxRows = Math.max(window.__bench.maxRows, document.querySelectorAll('[data-testid=history-row]').length);
    };
    // Watches only until the first row: its queries would otherwise be
    // part of every frame the scroll below measures.
    const observer = new MutationObserver(() => {
      window.__benchCount();
      if (!document.querySelector('[data-testid=history-row][data-oid]')) return;
      window.__bench.firstRowAt = performance.now();
      observer.disconnect();
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });`);
  await app.click(app.id("details-open"));
  const opened = Date.now();
  await app.driver.click(await app.waitFor(".nav-item", { text: "History" }));
  await app.waitFor(app.id("history-row"), { text: `Change number ${commits}` });
  const openMs = Date.now() - opened;
  // A steady scroll from the top: a screen every 8 frames, pages arriving
  // on the way. Every gap between two frames is one frame's cost.
  const frames = await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    const list = document.querySelector('[data-testid=history-list]');
    const gaps = [];
    // The page's own work per frame: from the scroll event reaching the
    // document to the end of the list's own handlers (the virtual list and
    // the rows it draws). The rest of a frame is the engine's style, layout
    // and painting.
    const handling = [];
    let scrollStarted = 0;
    const onDocument = () => { scrollStarted = performance.now(); };
    const onList = () => { if (scrollStarted) handling.push(performance.now() - scrollStarted); scrollStarted = 0; };
    document.addEventListener("scroll", onDocument, { capture: true });
    list.addEventListener("scroll", onList);
    // A frame is only as good as what it shows: the frames in which part of
    // the list's window had no commit's row drawn in it are counted. Reading
    // the offset brings the layout the frame is about to make forward; the
    // rows' boxes are then read from it.
    let missing = 0;
    const rowsMissing = () => {
      const top = list.getBoundingClientRect().top + list.clientTop;
      const spans = [...list.querySelectorAll('[data-testid=history-row][data-oid]')]
        .map((row) => row.getBoundingClientRect())
        .map((box) => [box.top - top, box.bottom - top])
        .sort((a, b) => a[0] - b[0]);
      let covered = 0;
      for (const [from, to] of spans) if (from <= covered + 1) covered = Math.max(covered, to);
      return covered < list.clientHeight - 1;
    };
    let last = performance.now(), step = 0;
    const started = last;
    const tick = () => requestAnimationFrame(() => {
      const now = performance.now();
      if (step > 0) gaps.push(now - last);
      last = now;
      if (step % 30 === 0) window.__benchCount();
      if (step > 0 && rowsMissing()) missing++;
      list.scrollTop += list.clientHeight / 8;
      // 240 frames, or 20 s on a machine too slow for them (the driver waits 30 s).
      if (++step <= 240 && now - started < 20000) tick();
      else {
        document.removeEventListener("scroll", onDocument, { capture: true });
        list.removeEventListener("scroll", onList);
        gaps.sort((a, b) => a - b);
        handling.sort((a, b) => a - b);
        done({
          median: gaps[gaps.length >> 1], worst: gaps[gaps.length - 1], frames: gaps.length, rowsPassed: Math.round(list.scrollTop / 28), missing,
          handlingMedian: handling[handling.length >> 1] ?? null, handlingWorst: handling[handling.length - 1] ?? null,
        });
      }
    });
    tick();`);
  // The baseline: a list of as many plain rows of text, drawn once without
  // the program's code, scrolled the same way in the same window. What it
  // costs is what drawing a scroll costs on this machine.
  const baseline = await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    const list = document.querySelector('[data-testid=history-list]');
    const box = document.createElement("div");
    box.style.cssText = "position:fixed;left:0;top:0;overflow:auto;z-index:9999;background:white";
    box.style.width = list.clientWidth + "px";
    box.style.height = list.clientHeight + "px";
    const inner = document.createElement("div");
    for (let i = 0; i < 4000; i++) {
      // Plain rows in the normal flow: the list's own row class would stack
      // them all at the top, leaving nothing to scroll.
      const row = document.createElement("div");
      row.style.cssText = "height:28px;line-height:28px;padding:0 8px;white-space:nowrap;overflow:hidden";
      row.textContent = "Change number " + i + " Bench 2023-11-14 0123abc";
      inner.appendChild(row);
    }
    box.appendChild(inner);
    document.body.appendChild(box);
    // The history list under the box would be painted with it on every frame.
    list.style.visibility = "hidden";
    const gaps = [];
    let last = performance.now(), step = 0, started = 0;
    setTimeout(() => {
      started = last = performance.now();
      const tick = () => requestAnimationFrame(() => {
        const now = performance.now();
        if (step > 0) gaps.push(now - last);
        last = now;
        box.scrollTop += list.clientHeight / 8;
        if (++step <= 240 && now - started < 20000) tick();
        else {
          box.remove();
          list.style.visibility = "";
          gaps.sort((a, b) => a - b);
          done({ median: gaps[gaps.length >> 1], worst: gaps[gaps.length - 1], frames: gaps.length });
        }
      });
      tick();
    }, 300);`);
  await app.execute("document.querySelector('[data-testid=history-list]').scrollTop = 0;");
  // The history store marks every page answer.
  const read = "return { ...window.__bench, answers: performance.getEntriesByName('kovra.history.page').map((e) => e.startTime) };";
  const first = await app.execute(read);
  const firstPage = first.answers[0];
  await app.screenshot("first-rows");
  // Scroll to the end, a screen at a time past each loaded page.
  const started = Date.now();
  await app.waitUntil("the first commit to be drawn", async () =>
    app.execute(`
      const list = document.querySelector('[data-testid=history-list]');
      list.scrollTop = list.scrollHeight;
      window.__benchCount();
      return [...document.querySelectorAll('[data-testid=history-row]')].some((r) => r.textContent.includes('Change number 1\\u00a0') || /Change number 1(?!\\d)/.test(r.textContent));`),
    600000,
  );
  const scrollMs = Date.now() - started;
  await app.screenshot("last-rows");
  const end = await app.execute(read);
  const baselineStarted = process.hrtime.bigint();
  const bare = spawnSync("git", ["log", "--all", "--format=%H %P %s"], { cwd: repo, maxBuffer: 1 << 30 });
  const baselineGitLogMs = Math.round(Number(process.hrtime.bigint() - baselineStarted) / 1e5) / 10;
  if (bare.status !== 0) throw new Error("git log failed");
  const round = (v, per = 10) => Math.round(v * per) / per;
  console.log(
    JSON.stringify(
      {
        load: options.load,
        commits,
        scrollFrameMedianMs: round(frames.median),
        scrollFrameWorstMs: round(frames.worst),
        scrollFrames: frames.frames,
        scrollFramesWithRowsMissing: frames.missing,
        scrollRowsPassed: frames.rowsPassed,
        scrollHandlingMedianMs: frames.handlingMedian === null ? null : round(frames.handlingMedian),
        scrollHandlingWorstMs: frames.handlingWorst === null ? null : round(frames.handlingWorst),
        baselineStaticListFrameMedianMs: round(baseline.median),
        baselineStaticListFrameWorstMs: round(baseline.worst),
        baselineStaticListFrames: baseline.frames,
        goalFrameMedianMs: 16,
        goalFrameWorstMs: 50,
        meetsFrameGoal: frames.median <= 16 && frames.worst <= 50,
        // The same frames against the plain list's in this run, which the
        // machine's load of the moment weighs on alike.
        frameMedianRatio: round(frames.median / baseline.median, 100),
        frameWorstRatio: round(frames.worst / baseline.worst, 100),
        goalFrameRatio: 1.1,
        meetsFrameRatioGoal: frames.median <= baseline.median * 1.1 && frames.worst <= baseline.worst * 1.1 && frames.missing === 0,
        baselineGitLogAllMs: baselineGitLogMs,
        firstRowsDrawnMsAfterFirstAnswer: first.firstRowAt !== null && firstPage !== undefined ? Math.round(first.firstRowAt - firstPage) : null,
        openToFirstRowMs: openMs,
        scrollToLastMs: scrollMs,
        pagesRequested: end.answers.length,
        mostRowsInDocument: end.maxRows,
      },
      null,
      2,
    ),
  );
});
