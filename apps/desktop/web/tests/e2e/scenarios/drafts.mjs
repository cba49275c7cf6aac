// Nothing typed is lost by a keystroke, in the real program: a commit
// message and the conflict editor's text survive switching view and tab,
// and Quit and Close Window (Ctrl+Q and Ctrl+W, handled by the native menu,
// not the page) ask first while such a draft exists or an operation runs;
// keeping on working keeps it, agreeing quits.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

/** A repository with a staged change and a file left conflicted by a stash pop. */
function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  writeFileSync(join(folder, "conflict.txt"), "base\n");
  writeFileSync(join(folder, "notes.txt"), "one\n");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "Base");
  writeFileSync(join(folder, "conflict.txt"), "stashed side\n");
  git(folder, "stash", "-q");
  writeFileSync(join(folder, "conflict.txt"), "our side\n");
  git(folder, "commit", "-q", "-am", "Our side");
  if (spawnSync("git", ["stash", "pop"], { cwd: folder }).status === 0) fail("the stash applied without a conflict");
  return folder;
}

const MESSAGE = "Keep the parser's last line when the file has no newline";
const RESOLVED = "our side and the stashed side";

/** A git server that answers every request only after `ms`, and then with 404. */
async function slowServer(ms) {
  const server = createServer((request, response) => {
    setTimeout(() => {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not here\n");
    }, ms);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/repo.git` };
}

export default async function (app) {
  const repo = prepare(join(app.work, "drafty"));
  const slow = await slowServer(4000);
  git(repo, "remote", "add", "slow", slow.url);
  try {
    await scenario(app, repo);
  } finally {
    slow.server.closeAllConnections?.();
    slow.server.close();
  }
}

async function scenario(app, repo) {
  const nav = (text) => app.click(".view-nav .nav-item", { text });
  const conflictRow = '[data-testid="status-file"][data-group="conflicted"][data-path="conflict.txt"]';
  const value = (testId) => app.execute("return document.querySelector(arguments[0])?.value ?? null;", app.id(testId));

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "drafty" });
    await app.click(app.id("details-open"));
    await app.waitFor(conflictRow);
  });

  await app.step("type a commit message and a resolution", async () => {
    await app.type(app.id("commit-message"), MESSAGE);
    await app.click(conflictRow);
    await app.waitFor(app.id("conflict-view"), { text: "our side" });
    await app.type(app.id("resolve-editor"), RESOLVED);
  });

  await app.step("both survive another view", async () => {
    await nav("History");
    await app.waitGone(app.id("workspace"));
    await nav("Changes");
    await app.waitFor(app.id("commit-message"));
    if ((await value("commit-message")) !== MESSAGE) fail(`the message reads ${JSON.stringify(await value("commit-message"))}`);
    await app.click(conflictRow);
    await app.waitFor(app.id("resolve-editor"));
    if ((await value("resolve-editor")) !== RESOLVED) fail(`the editor reads ${JSON.stringify(await value("resolve-editor"))}`);
  });

  await app.step("both survive another tab", async () => {
    await app.click(app.id("tab-home"));
    await app.waitFor(app.id("catalogue-row"), { text: "drafty" });
    await app.click(app.id("repo-tab") + " .tab-label");
    await app.waitFor(app.id("commit-message"));
    if ((await value("commit-message")) !== MESSAGE) fail("the message was lost with the tab switch");
    await app.click(conflictRow);
    await app.waitFor(app.id("resolve-editor"));
    if ((await value("resolve-editor")) !== RESOLVED) fail("the resolution was lost with the tab switch");
  });

  for (const [entry, title] of [
    ["shell:quit", "Quit with work in progress?"],
    ["shell:close-window", "Close the window with work in progress?"],
  ]) {
    await app.step(`${entry} asks first and keeping on working keeps everything`, async () => {
      app.menu(entry);
      await app.waitFor(app.id("close-guard"));
      const label = await app.attribute(app.id("close-guard"), "aria-label");
      if (label !== title) fail(`the question is "${label}"`);
      await app.waitFor(app.id("close-guard-drafts"), { text: "2 draft(s)" });
      await app.screenshot(`asks-before-${entry}`);
      await app.click(app.id("close-guard-keep"));
      await app.waitGone(app.id("close-guard"));
      if ((await value("commit-message")) !== MESSAGE) fail("the message was lost");
    });
  }

  await app.step("a running operation is named in the question", async () => {
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", "Operation: Fetch");
    await app.waitFor('[cmdk-item][data-selected="true"]', { text: "Operation: Fetch" });
    await app.chord(app.Keys.ENTER);
    await app.waitFor(app.id("operations-view"));
    await app.click('[data-testid="operation-type"] option[value="fetch"]');
    await app.type(app.id("op-field-remote"), "slow");
    await app.click(app.id("operation-plan"));
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
    await app.click(app.id("operation-run"));
    await app.waitFor(app.id("operation-running"));
    app.menu("shell:quit");
    await app.waitFor(app.id("close-guard-operation"));
    await app.screenshot("asks-while-running");
    await app.click(app.id("close-guard-keep"));
    await app.waitGone(app.id("operation-running"), { timeout: 30000 });
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
    await nav("Changes");
  });

  await app.step("a used draft no longer counts", async () => {
    await app.click(app.id("resolve-write"));
    await app.waitGone(conflictRow);
    app.menu("shell:quit");
    await app.waitFor(app.id("close-guard-drafts"), { text: "1 draft(s)" });
  });

  await app.step("agreeing quits the program", async () => {
    if (!app.programPid()) fail("the program ended before the question was answered");
    // The program may end before the driver answers the click.
    await app.execute("document.querySelector(arguments[0]).click();", app.id("close-guard-confirm")).catch(() => {});
    await app.waitUntil("the program to end", async () => app.programPid() === null);
  }, { screenshot: false });
}
