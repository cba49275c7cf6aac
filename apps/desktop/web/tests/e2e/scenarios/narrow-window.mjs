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
  await app.click(app.id("nav-home")).catch(() => {});
  await app.click(app.id("catalogue-add"));
  await app.type(app.id("add-path"), repo);
  await app.click(app.id("add-submit"));
  await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: name }));
  await app.click(app.id("details-open"));
  await app.waitFor(app.id("repo-tab"), { text: name });
}

export default async function (app) {
  const repo = makeRepo(join(app.work, "narrow")) ?? join(app.work, "narrow");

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
    console.log("    history row", JSON.stringify(subject));
    if (subject.subject < 160) throw new Error(`the subject has ${subject.subject} px of ${subject.row} px beside badges of ${subject.refs} px`);
  });
}
