// The layout checks of a window of a given size, shared by the scenarios
// that run them at 1024×768 and at 1440×900: the side bar shows every view
// and "Open in…" without scrolling and cuts no label, History keeps author
// and date and shortens its badges and paths with an ellipsis and a title,
// and the ☰ screens share one tab beside a Home tab that stays in view.
// Each state is kept as a screenshot to look at.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, openRepository } from "./harness.mjs";

/** A commit whose dates are `at` seconds into 2026, so git's order is the order they were made in. */
function commitAt(repo, at, file, content, message) {
  mkdirSync(join(repo, file, ".."), { recursive: true });
  writeFileSync(join(repo, file), content);
  git(repo, "add", file);
  const when = `${1767225600 + at * 60} +0000`;
  const result = spawnSync("git", ["commit", "-q", "-m", message], {
    cwd: repo,
    encoding: "utf8",
    env: { ...process.env, GIT_AUTHOR_NAME: "Ada Lovelace-Byron", GIT_AUTHOR_EMAIL: "ada@example.com", GIT_COMMITTER_NAME: "Ada Lovelace-Byron", GIT_COMMITTER_EMAIL: "ada@example.com", GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when },
  });
  if (result.status !== 0) throw new Error(`git commit failed: ${result.stderr}`);
  return git(repo, "rev-parse", "HEAD").trim();
}

function mergeAt(repo, at, branch, message) {
  const when = `${1767225600 + at * 60} +0000`;
  const result = spawnSync("git", ["merge", "-q", "--no-ff", "-m", message, branch], {
    cwd: repo,
    encoding: "utf8",
    env: { ...process.env, GIT_AUTHOR_NAME: "Ada Lovelace-Byron", GIT_AUTHOR_EMAIL: "ada@example.com", GIT_COMMITTER_NAME: "Ada Lovelace-Byron", GIT_COMMITTER_EMAIL: "ada@example.com", GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when },
  });
  if (result.status !== 0) throw new Error(`git merge failed: ${result.stderr}`);
  return git(repo, "rev-parse", "HEAD").trim();
}

/**
 * main with two merges, each of a branch forked from an older main commit
 * (the shape that drew main's older commits in a side branch's lane), a
 * long path, and many badges on HEAD's row; gives main's first-parent line.
 */
export function makeTwoMerges(repo) {
  mkdirSync(repo, { recursive: true });
  git(repo, "init", "-q", "-b", "main");
  const m1 = commitAt(repo, 1, "README.md", "hello\n", "Start the calculator");
  const m2 = commitAt(repo, 2, "src/calc/arithmetic/operations_with_a_rather_long_name.ts", "add\n", "Add the arithmetic operations");
  git(repo, "checkout", "-q", "-b", "one", m1);
  commitAt(repo, 3, "one.txt", "one\n", "Work on branch one");
  git(repo, "checkout", "-q", "-b", "two", m2);
  commitAt(repo, 4, "two.txt", "two\n", "Work on branch two");
  git(repo, "checkout", "-q", "main");
  const m5 = mergeAt(repo, 5, "one", "Merge branch 'one'");
  const m6 = commitAt(repo, 6, "src/calc/arithmetic/operations_with_a_rather_long_name.ts", "add\nsub\n", "Subtract as well");
  const m7 = mergeAt(repo, 7, "two", "Merge branch 'two'");
  const m8 = commitAt(repo, 8, "src/calc/arithmetic/operations_with_a_rather_long_name.ts", "add\nsub\nmul\n", "Multiply in the calculator with a subject long enough to need the width");
  for (const name of ["release/2026-spring-candidate", "feature/configuration-cache-rework"]) git(repo, "branch", name);
  git(repo, "update-ref", "refs/remotes/origin/main", m8);
  git(repo, "tag", "v1.4.0-rc.1");
  return { line: [m8, m7, m6, m5, m2, m1] };
}

const rectOf = (app, css) =>
  app.execute(
    `const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect();
     return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };`,
    css,
  );

/** Every element matching `css` whose text is cut without an ellipsis, or cut with no title to read it whole. */
const clipped = (app, css) =>
  app.execute(
    `return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0).flatMap((e) => {
       const cut = e.scrollWidth > e.clientWidth + 1;
       if (!cut) return [];
       const style = getComputedStyle(e);
       const titled = (e.title || e.closest('[title]')?.title || '').length > 0;
       // An ellipsis is drawn only where the text itself overflows, not in a flex box.
       return style.textOverflow === 'ellipsis' && !style.display.includes('flex') && titled ? [] : [e.textContent];
     });`,
    css,
  );

export async function fitChecks(app, { width, height }) {
  const repo = join(app.work, "two-merges");
  const { line } = makeTwoMerges(repo);

  await app.step(`the window is ${width}×${height}`, async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    // The window's menu bar takes a line of its height from the page.
    const size = await app.execute("return [window.innerWidth, window.innerHeight];");
    if (size[0] !== width || size[1] > height || size[1] < height - 40) throw new Error(`the page is ${size.join("×")} in a window of ${width}×${height}`);
  });

  await app.step("the side bar fits: four groups, every view and Open in, no label cut", async () => {
    await openRepository(app, repo, "two-merges");
    await app.click(".view-nav .nav-item", { text: "History" });
    const nav = await app.execute(
      `const n = document.querySelector(".view-nav");
       const labels = [...n.querySelectorAll(".nav-label")];
       const open = n.querySelector('[data-testid="repository-open-in"]') ?? n.lastElementChild;
       return { groups: [...n.querySelectorAll(".nav-group-title")].map((g) => g.textContent),
                items: n.querySelectorAll(".nav-item").length,
                scrolls: n.scrollHeight > n.clientHeight + 1,
                openInBottom: open.getBoundingClientRect().bottom, navBottom: n.getBoundingClientRect().bottom,
                cut: labels.filter((l) => l.scrollWidth > l.clientWidth + 1).map((l) => l.textContent) };`,
    );
    if (nav.groups.join() !== "Work,History,Safety,Accounts") throw new Error(`the side bar's groups are ${JSON.stringify(nav.groups)}`);
    if (nav.items !== 21) throw new Error(`the side bar lists ${nav.items} views, not 21`);
    if (nav.scrolls || nav.openInBottom > nav.navBottom + 1) throw new Error(`the side bar does not fit: ${JSON.stringify(nav)}`);
    if (nav.cut.length) throw new Error(`side bar labels are cut: ${JSON.stringify(nav.cut)}`);
  });

  await app.step("the checked-out branch keeps one lane through both merges", async () => {
    for (const oid of line) await app.waitFor(`[data-testid="history-row"][data-oid="${oid}"]`);
    const lanes = await app.execute(
      `return arguments[0].map((oid) => document.querySelector('[data-testid="history-row"][data-oid="' + oid + '"]').dataset.lane);`,
      line,
    );
    if (new Set(lanes).size !== 1 || lanes[0] !== "0") throw new Error(`main's first-parent line is drawn in lanes ${JSON.stringify(lanes)}`);
    const side = await app.execute(
      `return [...document.querySelectorAll('[data-testid="history-row"]')].filter((r) => /Work on branch/.test(r.textContent)).map((r) => r.dataset.lane);`,
    );
    if (side.length !== 2 || side.includes("0")) throw new Error(`the side branches are in lanes ${JSON.stringify(side)}`);
  });

  await app.step("History keeps author and date and clips no badge", async () => {
    const head = `[data-testid="history-row"][data-oid="${line[0]}"]`;
    const row = await app.execute(
      `const row = document.querySelector(arguments[0]);
       const seen = (css) => { const e = row.querySelector(css); return e && e.getClientRects().length > 0 ? e.getBoundingClientRect().width : 0; };
       return { author: seen('.author'), date: seen('.date'), subject: seen('.subject'), badges: row.querySelectorAll('.ref-badge').length };`,
      head,
    );
    if (row.author < 50 || row.date < 56) throw new Error(`author and date are not readable: ${JSON.stringify(row)}`);
    if (row.subject < 110) throw new Error(`the subject keeps only ${row.subject} px`);
    if (row.badges < 5) throw new Error(`HEAD's row shows ${row.badges} badges`);
    const cut = await clipped(app, `${head} .ref-badge`);
    if (cut.length) throw new Error(`badges are cut without an ellipsis and a title: ${JSON.stringify(cut)}`);
    // No badge runs past its column's edge.
    const over = await app.execute(
      `const refs = document.querySelector(arguments[0] + ' .refs').getBoundingClientRect();
       return [...document.querySelectorAll(arguments[0] + ' .ref-badge')].filter((b) => b.getBoundingClientRect().right > refs.right + 1).map((b) => b.textContent);`,
      head,
    );
    if (over.length) throw new Error(`badges run past the column: ${JSON.stringify(over)}`);
    // The branch HEAD is on, the badge a user looks for, keeps its whole name.
    const branch = await app.execute(
      `const b = document.querySelector(arguments[0] + ' [data-testid="ref-badge"]');
       return { text: b.textContent, shortened: b.scrollWidth > b.clientWidth + 1 };`,
      head,
    );
    if (branch.shortened) throw new Error(`the checked-out branch's badge is shortened: ${JSON.stringify(branch)}`);
  });

  await app.step("the details' changed files keep their actions whole", async () => {
    await app.click(app.id("history-row"), { text: "Multiply in the calculator" });
    await app.waitFor(app.id("changed-file"), { text: "operations_with" });
    const cut = await clipped(app, '[data-testid="changed-files"] .changed-file-row > *');
    if (cut.length) throw new Error(`changed-file rows are cut: ${JSON.stringify(cut)}`);
    // Every part of the row is inside it (the row cuts what runs past its
    // edge), the path keeps room, and each action is named, on hover at least.
    const row = await app.execute(
      `const row = document.querySelector('[data-testid="changed-files"] .changed-file-row'); const box = row.getBoundingClientRect();
       const parts = [...row.children].filter((c) => c.getClientRects().length > 0);
       return { outside: parts.filter((c) => c.getBoundingClientRect().right > box.right + 1).map((c) => c.textContent),
                path: row.querySelector('[data-testid="changed-file"]').getBoundingClientRect().width,
                unnamed: parts.filter((c) => c.tagName === 'BUTTON' && !(c.title || c.textContent.trim())).length };`,
    );
    if (row.outside.length) throw new Error(`changed-file row parts run past its edge: ${JSON.stringify(row.outside)}`);
    if (row.path < 40) throw new Error(`the changed file's path keeps only ${row.path} px`);
    if (row.unnamed) throw new Error("a changed-file action has no name");
  });

  await app.step("every ☰ screen opens in one shared tab; Home stays in view", async () => {
    const screens = ["policies", "settings", "identities", "cloud", "providers", "sharing", "ai", "settings"];
    for (const id of screens) {
      await app.click(app.id("screens-menu"));
      await app.click(app.id(`screens-menu-${id}`));
      await app.waitFor(`${app.id("screen-tab")}.active`);
    }
    const tabs = await app.execute(`return [...document.querySelectorAll('[data-testid="screen-tab"]')].length;`);
    if (tabs !== 1) throw new Error(`${tabs} screen tabs are open after opening every screen`);
    const home = await rectOf(app, app.id("tab-home"));
    if (!home || home.left < 0 || home.right > width) throw new Error(`the Home tab is out of view: ${JSON.stringify(home)}`);
    const cut = await clipped(app, ".titlebar .tab-label, .titlebar button:not(.icon-button)");
    if (cut.length) throw new Error(`title bar words are cut: ${JSON.stringify(cut)}`);
  });

  await app.step("signed out, the title bar offers Sign in and Sharing says what it is for", async () => {
    await app.waitFor(app.id("titlebar-sign-in"), { text: "Sign in" });
    await app.click(app.id("screens-menu"));
    await app.click(app.id("screens-menu-sharing"));
    await app.waitFor(app.id("sharing-signed-out"), { text: "Sharing gives people" });
    if ((await app.driver.findAll(app.id("error-panel"))).length) throw new Error("signed-out Sharing shows an error panel");
  });
}
