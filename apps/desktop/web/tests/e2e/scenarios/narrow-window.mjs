// A 1024 by 768 window: History keeps its subjects readable beside many ref
// badges and its details pane wraps instead of scrolling sideways, the split
// diff gives both sides the same width, the changed-file counts stay in
// view, the tab strip shows the tabs it cannot fit, and a view's keys work
// as soon as it opens.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, makeRepository } from "../harness.mjs";

export const screen = "1040x880";

function commitFile(repo, file, content, message) {
  writeFileSync(join(repo, file), content);
  git(repo, "add", file);
  git(repo, "commit", "-q", "-m", message);
}

const LONG_SUBJECT = "Rework the configuration loader so that every profile is read once and cached for later lookups";

function makeRepo(repo) {
  makeRepository(repo);
  const lines = Array.from({ length: 40 }, (_, i) => `line ${i} of the file with some words to fill the width of a side`);
  commitFile(repo, "config_loader_with_a_rather_long_name.txt", lines.join("\n") + "\n", "Add the loader");
  lines[5] = "line 5 changed so that the two sides differ in the split diff of this file";
  lines.push("a new last line");
  commitFile(repo, "config_loader_with_a_rather_long_name.txt", lines.join("\n") + "\n", LONG_SUBJECT);
  // Many refs on the newest commit: their badges compete with its subject.
  for (const name of ["release/2026-spring", "feature/configuration-cache", "hotfix/profile-lookup", "review/loader"]) git(repo, "branch", name);
  for (const tag of ["v1.4.0-rc.1", "v1.4.0"]) git(repo, "tag", tag);
  // Uncommitted change for the split diff.
  lines[10] = "line 10 edited in the working tree with a long tail of words on it";
  writeFileSync(join(repo, "config_loader_with_a_rather_long_name.txt"), lines.join("\n") + "\n");
}

const rect = (app, css) =>
  app.execute(
    `const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect();
     return { left: r.left, right: r.right, width: r.width, top: r.top, bottom: r.bottom, scrollWidth: e.scrollWidth, clientWidth: e.clientWidth };`,
    css,
  );

async function openView(app, title) {
  await app.driver.click(await app.waitFor(".nav-item", { text: title }));
}

async function addAndOpen(app, repo, name) {
  await app.click(app.id("catalogue-add"));
  await app.type(app.id("add-path"), repo);
  await app.click(app.id("add-submit"));
  await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: name }));
  await app.click(app.id("details-open"));
  await app.waitFor(app.id("repo-tab"), { text: name });
}

export default async function (app) {
  const repo = join(app.work, "narrow");
  makeRepo(repo);

  await app.step("the window is 1024 px wide", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    const width = await app.execute("return window.innerWidth;");
    if (width !== 1024) throw new Error(`the window is ${width} px wide, not 1024`);
  });

  await app.step("history keeps the subject readable beside ref badges", async () => {
    await addAndOpen(app, repo, "narrow");
    await openView(app, "History");
    await app.waitFor(app.id("history-row"), { text: "Rework the configuration" });
    const subject = await app.execute(
      `const row = [...document.querySelectorAll('[data-testid=history-row]')].find((r) => r.textContent.includes('Rework the configuration'));
       const s = row.querySelector('.subject'); const r = row.getBoundingClientRect();
       return { subject: s.getBoundingClientRect().width, row: r.width, refs: row.querySelector('.refs').getBoundingClientRect().width };`,
    );
    if (subject.subject < 140) throw new Error(`the subject has ${subject.subject} px of ${subject.row} px beside badges of ${subject.refs} px`);
    if (subject.refs > subject.row / 2) throw new Error(`the badges take ${subject.refs} px of a ${subject.row} px row`);
    // The sidebar shortens long view names, never their icons, and scrolls to its last view.
    const nav = await app.execute(
      `const items = [...document.querySelectorAll(".view-nav .nav-item")];
       const last = items[items.length - 1]; const n = document.querySelector(".view-nav");
       return { icons: [...new Set(items.map((i) => Math.round(i.querySelector("svg")?.getBoundingClientRect().width ?? 0)))],
                overflowing: n.scrollHeight > n.clientHeight, scrolls: getComputedStyle(n).overflowY };`,
    );
    if (nav.icons.length !== 1 || nav.icons[0] < 14) throw new Error(`the sidebar icons are ${JSON.stringify(nav.icons)} px wide`);
    if (nav.overflowing && nav.scrolls !== "auto") throw new Error("the sidebar's last views are cut off and cannot be scrolled to");
  });

  await app.step("the history list takes its keys at once", async () => {
    // Opening the view put the focus in its list: the arrow keys move the selection without a click.
    const focused = await app.execute("return document.activeElement && document.activeElement.getAttribute('data-testid');");
    if (focused !== "history-list") throw new Error(`the focus is on ${focused}, not the history list`);
    await app.chord(app.Keys.ARROW_DOWN);
    await app.waitFor(`${app.id("commit-details")}`, { text: "Rework the configuration" });
  });

  await app.step("the details pane wraps and the file counts stay in view", async () => {
    await app.click(app.id("history-row"), { text: "Rework the configuration" });
    await app.waitFor(app.id("commit-details"), { text: "Rework the configuration" });
    await app.waitFor(app.id("changed-file"), { text: "config_loader" });
    const pane = await rect(app, ".history-detail-pane");
    if (pane.scrollWidth > pane.clientWidth + 1) throw new Error(`the details pane scrolls sideways (${pane.scrollWidth} > ${pane.clientWidth})`);
    for (const css of ['[data-testid="changed-files"] .stat.add', '[data-testid="changed-files"] .stat.del']) {
      const count = await rect(app, css);
      if (!count || count.width === 0 || count.right > pane.right) throw new Error(`${css} is cut off: ${JSON.stringify(count)} in ${JSON.stringify(pane)}`);
    }
  });

  await app.step("the split diff gives both sides the same width", async () => {
    await openView(app, "Changes");
    await app.click(app.id("status-file"), { text: "config_loader" });
    await app.click(app.id("view-split"));
    await app.waitFor('[data-testid="diff-view"].split .diff-line.add', { text: "line 10 edited" });
    const widths = await app.execute(
      `const row = [...document.querySelectorAll('[data-testid=diff-view].split tr')].find((r) => r.querySelectorAll('.diff-line').length === 2);
       return [...row.querySelectorAll('.diff-line')].map((c) => c.getBoundingClientRect().width);`,
    );
    if (Math.abs(widths[0] - widths[1]) > 2) throw new Error(`the sides are ${widths[0]} and ${widths[1]} px wide`);
  });

  await app.step("the tab strip shows the tabs it cannot fit", async () => {
    for (const name of ["second-repository-with-a-long-name", "third-repository-with-a-long-name", "fourth-repository-with-a-long-name", "fifth-repository-with-a-long-name"]) {
      const other = join(app.work, name);
      makeRepository(other);
      // Once the strip overflows, the Repositories tab may be scrolled away: "more" reaches it.
      const more = await app.driver.findAll(app.id("tabs-more"));
      if (more.length) {
        await app.click(app.id("tabs-more"));
        await app.click('[data-testid="tabs-more-menu"] button', { text: "Repositories" });
      } else {
        await app.click(app.id("tab-home"));
      }
      await addAndOpen(app, other, name);
    }
    await app.waitFor(app.id("tabs-more"));
    // The active (last) tab was scrolled into view.
    const strip = await rect(app, ".tabs");
    const active = await rect(app, ".tabs .tab.active");
    if (active.right > strip.right + 1 || active.left < strip.left - 1) throw new Error(`the active tab is out of view: ${JSON.stringify(active)} in ${JSON.stringify(strip)}`);
    // The strip shows no scroll bar (it was drawn across the names): the wheel scrolls it sideways.
    const scrolled = await app.execute(
      `const s = document.querySelector(".tabs"); const before = s.scrollLeft;
       s.dispatchEvent(new WheelEvent("wheel", { deltaY: -120, bubbles: true, cancelable: true }));
       return [before, s.scrollLeft];`,
    );
    if (!(scrolled[1] < scrolled[0])) throw new Error(`a wheel over the tab strip left it at ${JSON.stringify(scrolled)}`);
    await app.click(app.id("tabs-more"));
    await app.click('[data-testid="tabs-more-menu"] button', { text: "narrow" });
    await app.waitFor(".tabs .tab.active", { text: "narrow" });
    await app.waitGone(app.id("tabs-more-menu"));
  });
}
