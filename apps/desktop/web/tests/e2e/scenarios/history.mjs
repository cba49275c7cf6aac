// History: a repository with merges opens its graph, a commit's diff shows,
// a search finds a commit by a word of its message, and a bisect between
// two commits finds the commit that broke a file.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, makeRepository } from "../harness.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function commitFile(repo, file, content, message) {
  writeFileSync(join(repo, file), content);
  git(repo, "add", file);
  git(repo, "commit", "-q", "-m", message);
  return git(repo, "rev-parse", "HEAD").trim();
}

/** main with two merged branches and a planted bad commit; gives the oids the steps need. */
function makeHistory(repo) {
  makeRepository(repo);
  const good = commitFile(repo, "value.txt", "ok\n", "Add the value file");
  git(repo, "checkout", "-q", "-b", "feature");
  commitFile(repo, "feature.txt", "one\n", "Start the feature");
  commitFile(repo, "feature.txt", "one\ntwo\n", "Add a second feature line");
  git(repo, "checkout", "-q", "main");
  commitFile(repo, "notes.txt", "a\n", "Write notes about zanzibar");
  git(repo, "checkout", "-q", "-b", "topic");
  commitFile(repo, "topic.txt", "t\n", "Topic work");
  git(repo, "checkout", "-q", "main");
  commitFile(repo, "notes.txt", "a\nb\n", "More notes");
  git(repo, "merge", "-q", "--no-ff", "-m", "Merge branch 'feature'", "feature");
  git(repo, "merge", "-q", "--no-ff", "-m", "Merge branch 'topic'", "topic");
  commitFile(repo, "notes.txt", "a\nb\nc\n", "Even more notes");
  const bad = commitFile(repo, "value.txt", "broken\n", "Tidy the value file");
  for (let i = 1; i <= 5; i++) commitFile(repo, "notes.txt", `a\nb\nc\n${"x".repeat(i)}\n`, `Notes round ${i}`);
  return { good, bad };
}

async function openView(app, title) {
  await app.driver.click(await app.waitFor(".nav-item", { text: title }));
}

export default async function (app) {
  const repo = join(app.work, "graphs");
  const { good, bad } = makeHistory(repo);

  await app.step("open the repository's history", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: "graphs" }));
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("repo-tab"), { text: "graphs" });
    await openView(app, "History");
    await app.waitFor(app.id("history-row"), { text: "Notes round 5" });
    await app.waitFor(app.id("history-row"), { text: "Merge branch 'topic'" });
    // The merges open side lanes; HEAD and the branches sit on their rows.
    await app.waitUntil("the graph to use a second lane", async () =>
      app.execute("return [...document.querySelectorAll('[data-testid=history-list] [data-testid=history-graph]')].some((g) => Number(g.dataset.lanes) >= 2);"),
    );
    await app.waitFor(".ref-badge.head");
    await app.waitFor(app.id("ref-badge"), { text: "feature" });
    const count = await app.text(app.id("history-count"));
    if (!count.includes("16")) throw new Error(`expected 16 commits, the view says "${count}"`);
    // The author and date columns line up on rows with and without ref badges.
    const columns = await app.execute(
      `return ["author", "date"].map((c) => [...new Set([...document.querySelectorAll("[data-testid=history-row] ." + c)].map((e) => Math.round(e.getBoundingClientRect().left)))]);`,
    );
    if (columns.some((lefts) => lefts.length !== 1)) {
      const rows = await app.execute(
        `return [...document.querySelectorAll("[data-testid=history-row]")].map((r) => [...r.children].map((c) => c.className.baseVal ?? c.className + ":" + Math.round(c.getBoundingClientRect().left) + "+" + Math.round(c.getBoundingClientRect().width)).join(" ") + " / " + r.clientWidth + " " + r.scrollWidth);`,
      );
      throw new Error(`the author and date columns start at ${JSON.stringify(columns)}: ${rows.join("\n")}`);
    }
  });

  await app.step("filter the history to one branch from the searchable list", async () => {
    await app.click(app.id("history-filter"));
    await app.waitFor(app.id("history-filter-row"), { text: "All refs" });
    await app.type(app.id("history-filter-search"), "topic");
    await app.screenshot("branch-filter-open");
    await app.driver.click(await app.waitFor(app.id("history-filter-row"), { text: "topic" }));
    await app.waitFor(app.id("history-count"), { text: "Commits: 4" });
    const shown = await app.execute("return [...document.querySelectorAll('[data-testid=history-row] .subject')].map((e) => e.textContent);");
    if (shown.join("|") !== "Topic work|Write notes about zanzibar|Add the value file|First commit") {
      throw new Error(`the topic filter shows ${JSON.stringify(shown)}`);
    }
    await app.click(app.id("history-filter"));
    await app.driver.click(await app.waitFor(app.id("history-filter-row"), { text: "All refs" }));
    await app.waitFor(app.id("history-count"), { text: "Commits: 16" });
  });

  await app.step("open a commit and show its diff", async () => {
    await app.driver.click(await app.waitFor(app.id("history-row"), { text: "Add a second feature line" }));
    await app.waitFor(app.id("commit-details"), { text: "Add a second feature line" });
    await app.waitFor(app.id("changed-file"), { text: "feature.txt" });
    await app.waitFor('[data-testid="commit-diff"] .diff-line.add', { text: "two" });
  });

  await app.step("search history by a word of a message", async () => {
    await openView(app, "Search history");
    await app.type(app.id("history-search-input"), "zanzibar");
    const hit = await app.waitFor(app.id("history-search-result"), { text: "Write notes about zanzibar", timeout: 60000 });
    const results = await app.execute("return document.querySelectorAll('[data-testid=history-search-result]').length;");
    if (results !== 1) throw new Error(`expected one result, got ${results}`);
    await app.execute("arguments[0].querySelector('[data-testid=commit-link]').click();", { [ELEMENT]: hit });
    await app.waitFor(app.id("commit-details"), { text: "Write notes about zanzibar" });
  });

  await app.step("compare two refs and show a file of the difference", async () => {
    await openView(app, "Branches and tags");
    await app.waitFor(app.id("ref-row"), { text: "feature" });
    await app.click(`${app.id("compare-base")} option[value="${good}"]`);
    await app.click(`${app.id("compare-head")} option[value="topic"]`);
    await app.click(app.id("compare-run"));
    await app.waitFor(app.id("compare-result"), { text: "Topic work" });
    await app.waitFor(app.id("compare-result"), { text: "Write notes about zanzibar" });
    await app.driver.click(await app.waitFor('[data-testid="compare-result"] button', { text: "topic.txt" }));
    await app.waitFor('[data-testid="commit-diff"] .diff-line.add', { text: "t" });
  });

  await app.step("blame a file and open a commit from a line", async () => {
    await openView(app, "Blame");
    await app.type(app.id("blame-path"), "notes.txt");
    await app.click(app.id("blame-run"));
    await app.waitFor(app.id("blame-lines"), { text: "xxxxx" });
    await app.click(app.id("commit-link"));
    await app.waitFor(app.id("commit-details"), { text: "Write notes about zanzibar" });
  });

  await app.step("blame opens on a commit's changed file at that commit", async () => {
    await openView(app, "History");
    const row = app.id("history-row");
    await app.click(row, { text: "More notes" });
    const oid = await app.onFresh(row, { text: "More notes" }, (element) => app.driver.attribute(element, "data-oid"));
    await app.waitFor(`${app.id("commit-details")}[data-oid="${oid}"]`);
    await app.click(`${app.id("changed-files")} ${app.id("blame-open")}`);
    await app.waitFor(app.id("blame-lines"), { text: "b" });
    const shown = await app.execute(
      "return [document.querySelector('[data-testid=blame-path]').value, document.querySelector('[data-testid=blame-revision]').value, document.querySelector('[data-testid=blame-lines]').textContent];",
    );
    if (shown[0] !== "notes.txt" || shown[1] !== oid) throw new Error(`blame opened on ${shown[0]} at ${shown[1]}, not notes.txt at ${oid}`);
    if (shown[2].includes("xxxxx")) throw new Error("blame read the file at HEAD, not at the commit");
    await app.screenshot("blame-from-commit");
  });

  await app.step("reflog and Git LFS status", async () => {
    await openView(app, "Reflog");
    await app.waitFor(app.id("reflog"), { text: "merge" });
    await openView(app, "Git LFS");
    await app.waitFor(app.id("lfs-status"), { text: "Tracked patterns" });
  });

  await app.step("create a branch at a commit after a preview", async () => {
    await openView(app, "History");
    const row = app.id("history-row");
    await app.click(row, { text: "Start the feature" });
    const oid = await app.onFresh(row, { text: "Start the feature" }, (element) => app.driver.attribute(element, "data-oid"));
    // The details pane shows the clicked commit once it has loaded.
    await app.waitFor(`${app.id("commit-details")}[data-oid="${oid}"]`);
    await app.click(app.id("commit-action-branch-create"));
    await app.type(app.id("commit-action-input"), "from-history");
    await app.click(app.id("commit-action-plan"));
    await app.waitGone(app.id("commit-action-dialog"));
    await app.waitFor(app.id("operation-flow"));
    await app.waitFor(app.id("operation-preview"), { text: "from-history" });
    await app.screenshot("branch-preview");
    if (git(repo, "branch", "--list", "from-history").trim()) throw new Error("the preview created the branch");
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 30000 });
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
    const created = git(repo, "rev-parse", "refs/heads/from-history").trim();
    if (created !== oid) throw new Error(`the new branch points at ${created}, not ${oid}`);
    await app.waitFor(app.id("ref-badge"), { text: "from-history" });
  });

  await app.step("bisect finds the planted bad commit", async () => {
    await openView(app, "Bisect");
    await app.click(`${app.id("bisect-good")} option[value="${good}"]`);
    await app.click(`${app.id("bisect-bad")} option[value="main"]`);
    await app.click(app.id("bisect-start"));
    for (let round = 0; round < 10; round++) {
      const state = await app.waitFor(app.id("bisect-state"));
      const found = await app.driver.attribute(state, "data-found");
      if (found) break;
      const current = await app.attribute(app.id("bisect-current"), "data-oid");
      if (!current) throw new Error("the bisect shows no commit to test");
      // A candidate is bad when it contains the planted commit.
      let containsBad = true;
      try {
        git(repo, "merge-base", "--is-ancestor", bad, current);
      } catch {
        containsBad = false;
      }
      await app.click(app.id(containsBad ? "bisect-bad-button" : "bisect-good-button"));
      await app.waitUntil("the next bisect step", async () => {
        const next = await app.execute(
          "const s = document.querySelector('[data-testid=bisect-state]'); const c = document.querySelector('[data-testid=bisect-current]');" +
            "return s && (s.getAttribute('data-found') || (c && c.getAttribute('data-oid')));",
        );
        return next && next !== current;
      });
    }
    await app.waitFor(app.id("bisect-found"));
    const found = await app.attribute(app.id("bisect-state"), "data-found");
    if (found !== bad) throw new Error(`bisect found ${found}, the planted bad commit is ${bad}`);
    await app.screenshot("bisect-found");
    await app.click(app.id("bisect-reset"));
    await app.waitFor(app.id("bisect-start"));
  });
}
