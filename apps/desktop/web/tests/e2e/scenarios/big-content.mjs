// Content larger than the program reads at once, in the real program: a
// working-tree diff and a commit's diff of about 12 MiB (more than git's
// output is read up to) show their beginning with both sizes instead of an
// error, offer no lines to pick, and the rest of the window keeps working.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, makeRepository } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

export default async function (app) {
  // A tracked file grown past the cap, so git prints its diff (a new file
  // is read without git, under a limit of its own).
  const repo = makeRepository(join(app.work, "bulky"), "big.txt");
  const row = "x".repeat(119);
  const lines = Array.from({ length: 100000 }, (_, i) => `${i} ${row}`);
  writeFileSync(join(repo, "big.txt"), `${lines.join("\n")}\n`);
  const nav = (text) => app.click(".view-nav .nav-item", { text });

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "bulky" });
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
  });

  await app.step("a working-tree diff over the cap shows its beginning and both sizes", async () => {
    await app.click('[data-testid="status-file"][data-path="big.txt"]');
    await app.waitFor('[data-testid="diff-pane"][data-path="big.txt"]');
    await app.waitFor(app.id("diff-cut"), { timeout: 60000 });
    const notice = await app.text(app.id("diff-cut"));
    if (!/This diff is 1\d\.\d MiB/.test(notice) || !/first [78]\.\d MiB/.test(notice)) fail(`the notice says "${notice}"`);
    await app.waitFor('[data-testid="diff-pane"] [data-testid="diff-line"]', { text: "0 xxx" });
    const pickable = await app.execute("return document.querySelectorAll('[data-testid=\"stage-hunk\"], .diff-line.pickable').length;");
    if (pickable !== 0) fail(`${pickable} parts of a cut diff can be picked`);
    await app.screenshot("working-tree-cut");
  });

  await app.step("the whole file still stages, and its commit's diff is shown the same way", async () => {
    await app.click(app.id("stage-file"));
    await app.waitFor('[data-testid="status-file"][data-group="staged"][data-path="big.txt"]', { timeout: 60000 });
    git(repo, "commit", "-q", "-m", "Grow the big file");
    await nav("History");
    await app.click(app.id("history-row"), { text: "Grow the big file" });
    await app.waitFor(app.id("diff-cut"), { timeout: 60000 });
    const notice = await app.text(app.id("diff-cut"));
    if (!/This diff is 1\d\.\d MiB/.test(notice)) fail(`the commit's notice says "${notice}"`);
    await app.waitFor('[data-testid="commit-diff"] .diff-line', { text: "0 xxx" });
    await app.screenshot("commit-cut");
    await nav("Changes");
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
  });

  await app.step("a status answer of many files arrives whole, odd names and all", async () => {
    // Well over the size from which answers travel as text for JSON.parse;
    // the odd name sorts first so its row is among those drawn.
    const odd = `!"quoted" back\\slash \u2028 line-separator é ✓.txt`;
    mkdirSync(join(repo, "crowd"));
    for (let i = 0; i < 1500; i++) writeFileSync(join(repo, "crowd", `file${i}.txt`), `${i}\n`);
    writeFileSync(join(repo, odd), "odd\n");
    await app.click(app.id("workspace-refresh"));
    const seen = await app.waitUntil("the odd name among the rows", () =>
      app.execute(
        "return [...document.querySelectorAll('[data-testid=\"status-file\"]')].map((r) => r.dataset.path).find((p) => p && p.startsWith('!')) ?? null;",
      ),
    );
    if (seen !== odd) fail(`the row's path is ${JSON.stringify(seen)}, not ${JSON.stringify(odd)}`);
    // Every file and the groups' headings: nothing of the answer was lost.
    const count = Number(await app.execute("return document.querySelector('[data-testid=\"status-list\"]').dataset.count;"));
    if (count < 1501) fail(`the list holds ${count} rows, fewer than the 1,501 changed files`);
    await app.screenshot("many-files");
  });
}
