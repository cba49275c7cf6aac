// A day's Git work by a new user, without typing a ref name or an id: the
// start screen names the Git program; the commit box asks for the missing
// author identity and sets it; a branch is created from the branch picker,
// committed on, pushed to a file:// bare remote (its upstream set, ahead
// and behind back to zero); a commit another clone pushed is fetched (at
// once, no review) and pulled; changes are stashed and popped from the stash list; the picker
// switches branches carrying the changes along; a tag is made and pushed
// from its row; the remote's connection is tested. Every check of the
// repository is made with git.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

const rev = (repo, ref) => git(repo, "rev-parse", ref).trim();

export default async function (app) {
  // A new user: git has no identity anywhere the program looks.
  rmSync(join(app.home, ".gitconfig"), { force: true });
  const remote = join(app.work, "remote.git");
  git(app.work, "init", "-q", "--bare", "-b", "main", remote);
  const seed = join(app.work, "seed");
  git(app.work, "clone", "-q", `file://${remote}`, seed);
  writeFileSync(join(seed, "README.md"), "hello\n");
  git(seed, "add", ".");
  git(seed, "commit", "-q", "-m", "First commit");
  git(seed, "push", "-q", "origin", "HEAD:main");
  const repo = join(app.work, "project");
  git(app.work, "clone", "-q", `file://${remote}`, repo);
  const other = join(app.work, "other");
  git(app.work, "clone", "-q", `file://${remote}`, other);
  // The program's own git reads the throw-away home: a config there (not the
  // test's environment) is what counts.
  const homeGit = (...args) =>
    spawnSync("git", args, { cwd: repo, encoding: "utf8", env: { PATH: process.env.PATH, HOME: app.home, XDG_CONFIG_HOME: join(app.home, ".config") } });

  const palette = async (text) => {
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", text);
    await app.waitFor('[cmdk-item][data-selected="true"]', { text });
    await app.chord(app.Keys.ENTER);
  };
  /**
   * Runs the change the confirmation flow previews, and closes its result;
   * the preview and the result name things as the user knows them.
   */
  const runFlow = async () => {
    await app.waitFor(app.id("operation-summary"), { timeout: 30000 });
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
    await app.screenshot("preview");
    await app.expectPlainNames("a preview");
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 60000 });
    await app.expectPlainNames("a result");
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
  };
  const upstreamText = () => app.text(app.id("workspace-upstream"));
  const view = (title) => app.click(".view-nav .nav-item", { text: title });

  await app.step("the start screen names the Git program found", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    const version = git(app.work, "--version").trim().replace(/^git version /, "");
    await app.waitFor(app.id("git-program"), { text: `Git ${version}` });
  });

  await app.step("open the clone", async () => {
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "project" });
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("workspace"));
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
    await app.waitFor(app.id("workspace-upstream"), { text: "origin/main" });
  });

  await app.step("the commit box asks who the user is and sets it for every repository", async () => {
    await app.waitFor(app.id("identity-setup"), { text: "does not know who you are" });
    await app.click(app.id("identity-open"));
    await app.type(app.id("identity-name"), "Ada Lovelace");
    await app.type(app.id("identity-email"), "ada@example.com");
    await app.click(app.id("identity-global"));
    await app.click(app.id("identity-save"));
    await app.waitFor(app.id("commit-identity"), { text: "Ada Lovelace <ada@example.com>" });
    const email = homeGit("config", "--global", "--get", "user.email").stdout.trim();
    if (email !== "ada@example.com") fail(`the global configuration holds ${JSON.stringify(email)}`);
    // Nothing was written into the repository's own configuration.
    if (homeGit("config", "--local", "--get-regexp", "^user\\.").stdout.trim() !== "") fail("the identity went into the repository");
  });

  await app.step("create a branch from the picker", async () => {
    await app.click(app.id("workspace-branch"));
    await app.waitFor(app.id("picker-row"), { text: "main" });
    await app.type(app.id("picker-new-name"), "feature/login");
    await app.screenshot("picker-new-branch");
    await app.click(app.id("picker-create"));
    await runFlow();
    if (git(repo, "symbolic-ref", "HEAD").trim() !== "refs/heads/feature/login") fail("HEAD is not on the new branch");
    await app.waitFor(app.id("workspace-branch"), { text: "feature/login" });
    await app.waitFor(app.id("workspace-head"), { text: "No upstream branch" });
  });

  await app.step("commit on it as the new identity", async () => {
    writeFileSync(join(repo, "login.txt"), "a login form\n");
    await app.click(app.id("workspace-refresh"));
    await app.waitFor('[data-testid="status-file"][data-path="login.txt"]');
    await palette("Stage all changes");
    await app.waitFor('[data-testid="status-file"][data-group="staged"][data-path="login.txt"]');
    await app.type(app.id("commit-message"), "Add the login form");
    await app.click(app.id("commit-submit"));
    await app.waitFor(app.id("commit-result"), { text: "Add the login form" });
    await app.waitUntil("the commit", () => git(repo, "log", "-1", "--format=%s").trim() === "Add the login form");
    await app.expectPlainNames("after the commit");
    const author = git(repo, "log", "-1", "--format=%an <%ae>").trim();
    if (author !== "Ada Lovelace <ada@example.com>") fail(`the commit's author is ${author}`);
  });

  await app.step("push sets the upstream and ahead/behind goes to zero", async () => {
    await app.click(app.id("sync-push"));
    await runFlow();
    const local = rev(repo, "HEAD");
    const pushed = git(remote, "rev-parse", "refs/heads/feature/login").trim();
    if (pushed !== local) fail(`the remote has ${pushed}, the branch ${local}`);
    if (git(repo, "rev-parse", "--abbrev-ref", "@{u}").trim() !== "origin/feature/login") fail("no upstream was set");
    await app.waitUntil("ahead/behind to read zero", async () => (await upstreamText()).includes("0 ahead, 0 behind origin/feature/login"));
  });

  // Someone else pushes to the same branch.
  git(other, "fetch", "-q", "origin");
  git(other, "checkout", "-q", "-b", "feature/login", "origin/feature/login");
  writeFileSync(join(other, "login.txt"), "a login form\nwith a password field\n");
  git(other, "commit", "-q", "-am", "Add the password field");
  git(other, "push", "-q", "origin", "feature/login");
  const theirs = rev(other, "HEAD");

  await app.step("fetch brings the other clone's commit and shows the branch behind", async () => {
    // A fetch needs no review: it runs at once and says what it found.
    await app.click(app.id("sync-fetch"));
    await app.waitFor(app.id("toast"), { text: "Fetched origin: feature/login is 0 ahead, 1 behind origin/feature/login.", timeout: 30000 });
    if ((await app.driver.findAll(app.id("operation-flow"))).length) fail("the fetch opened a review");
    if (rev(repo, "refs/remotes/origin/feature/login") !== theirs) fail("the fetch did not bring the new commit");
    if (rev(repo, "HEAD") === theirs) fail("the fetch moved the branch");
    await app.waitUntil("one commit behind", async () => (await upstreamText()).includes("0 ahead, 1 behind"));
  });

  await app.step("pull brings it into the branch", async () => {
    await app.click(app.id("sync-pull"));
    await runFlow();
    if (rev(repo, "HEAD") !== theirs) fail("the pull did not fast-forward to the other clone's commit");
    if (!readFileSync(join(repo, "login.txt"), "utf8").includes("password field")) fail("the working tree misses the pulled change");
    await app.waitUntil("level with the upstream", async () => (await upstreamText()).includes("0 ahead, 0 behind"));
  });

  await app.step("stash the current changes from the stash list", async () => {
    writeFileSync(join(repo, "README.md"), "hello\nwork in progress\n");
    await view("Stashes");
    await app.waitFor(app.id("stash-empty"));
    await app.type(app.id("stash-message"), "half-done readme");
    await app.click(app.id("stash-create"));
    await runFlow();
    const list = git(repo, "stash", "list", "--format=%s");
    if (!list.includes("half-done readme")) fail(`the stash list is ${JSON.stringify(list)}`);
    if (git(repo, "status", "--porcelain").trim() !== "") fail("the working tree still has changes");
    await app.waitFor(app.id("stash-row"), { text: "half-done readme" });
  });

  await app.step("show the stash and pop it from the list", async () => {
    await app.click(app.id("stash-show"));
    await app.click(app.id("stash-file"), { text: "README.md" });
    await app.waitFor(app.id("stash-diff"), { text: "work in progress" });
    await app.screenshot("stash-contents");
    await app.chord(app.Keys.ESCAPE);
    await app.waitGone(app.id("stash-contents"));
    await app.click(app.id("stash-pop"));
    await runFlow();
    if (git(repo, "stash", "list").trim() !== "") fail("the stash is still listed");
    if (!readFileSync(join(repo, "README.md"), "utf8").includes("work in progress")) fail("the change did not come back");
    await app.waitFor(app.id("stash-empty"));
  });

  await app.step("switch to main through the picker, carrying the changes along", async () => {
    await view("Changes");
    await app.click(app.id("workspace-branch"));
    await app.click(app.id("picker-stash"));
    // Typed into the search field, Enter switches to the first match.
    await app.type(app.id("picker-search"), "mai");
    await app.waitFor(`${app.id("picker-row")}[data-name="main"]`);
    const names = await app.execute(
      'return [...document.querySelectorAll("[data-testid=picker-row]")].map((r) => r.dataset.name);',
    );
    if (names[0] !== "main") fail(`the search put ${JSON.stringify(names)} first`);
    await app.screenshot("picker-switch");
    await app.chord(app.Keys.ENTER);
    await runFlow();
    if (git(repo, "symbolic-ref", "HEAD").trim() !== "refs/heads/main") fail("HEAD is not on main");
    if (!readFileSync(join(repo, "README.md"), "utf8").includes("work in progress")) fail("the change was not carried along");
    if (git(repo, "stash", "list").trim() !== "") fail("the switch left a stash behind");
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
  });

  await app.step("tag the branch from its row and push that tag alone", async () => {
    await view("Branches and tags");
    // The checked-out branch cannot be switched to, merged into itself or deleted.
    const mainRow = `${app.id("ref-row")}[data-name="main"]`;
    await app.waitFor(`${mainRow} .ref-badge.head`);
    await app.click(`${mainRow} ${app.id("ref-actions")}`);
    // A row's menu is drawn over the window, outside the scrolling list.
    const menuOf = (name) => `[role="menu"][data-for="${name}"]`;
    await app.waitFor(`${menuOf("main")} ${app.id("ref-action-rename")}`);
    for (const action of ["switch", "merge", "delete"]) {
      if ((await app.driver.findAll(`${menuOf("main")} ${app.id(`ref-action-${action}`)}`)).length) fail(`the current branch offers ${action}`);
    }
    await app.click(`${mainRow} ${app.id("ref-actions")}`);
    const row = `${app.id("ref-row")}[data-name="feature/login"]`;
    await app.click(`${row} ${app.id("ref-actions")}`);
    await app.screenshot("ref-actions");
    await app.click(`${menuOf("feature/login")} ${app.id("ref-action-create-tag")}`);
    await app.type(app.id("ref-action-name"), "v1.0");
    await app.type(app.id("ref-action-message"), "First release");
    await app.click(app.id("ref-action-plan"));
    await runFlow();
    if (rev(repo, "v1.0^{commit}") !== theirs) fail("the tag is not on the branch's commit");
    if (git(repo, "cat-file", "-t", "v1.0").trim() !== "tag") fail("the tag is not annotated");
    const tagRow = `${app.id("ref-row")}[data-name="v1.0"]`;
    await app.click(`${tagRow} ${app.id("ref-actions")}`);
    await app.waitFor(`${menuOf("v1.0")} ${app.id("ref-action-push-tag")}`);
    // A second local tag, made from a terminal while the menu is open, that
    // pushing v1.0 must leave unpublished. The list redraws with its row
    // above v1.0's on its own; the open menu stays open on v1.0.
    git(repo, "tag", "scratch", theirs);
    await app.waitFor(`${app.id("ref-row")}[data-name="scratch"]`);
    await app.waitFor(`${tagRow} ${app.id("ref-actions")}[aria-expanded="true"]`);
    await app.click(`${menuOf("v1.0")} ${app.id("ref-action-push-tag")}`);
    await runFlow();
    if (git(remote, "rev-parse", "refs/tags/v1.0").trim() !== rev(repo, "refs/tags/v1.0")) fail("the remote lacks the tag");
    if (git(remote, "tag", "--list").trim() !== "v1.0") fail("pushing one tag published others");
  });

  await app.step("test the remote's connection", async () => {
    await view("Remotes");
    const row = `${app.id("remote-row")}[data-name="origin"]`;
    await app.waitFor(row, { text: remote });
    await app.click(`${row} ${app.id("remote-test")}`);
    await app.waitFor(`${row} [data-status="ok"]`, { text: "Connected", timeout: 30000 });
    if (!existsSync(join(repo, ".git"))) fail("the repository went away");
  });

  await app.step("every other screen opens from the title bar's menu", async () => {
    for (const [id, title] of [
      ["settings", "Settings"],
      ["policies", "Policies"],
      ["identities", "Git identities"],
      ["cloud", "Cloud"],
      ["providers", "Providers"],
      ["sharing", "Sharing"],
      ["ai", "Consent and routing"],
    ]) {
      await app.click(app.id("screens-menu"));
      await app.click(app.id(`screens-menu-${id}`));
      await app.waitFor(`.tab.active ${"[role=tab]"}`, { text: title });
    }
    await app.click(app.id("screens-menu"));
    await app.screenshot("screens-menu");
    await app.click(app.id("screens-menu-about"));
    await app.waitFor('[role="dialog"]', { text: "Version" });
  });
}
