// The confirmation flow on real repositories: a hard reset previewed,
// run and undone (tree, index and branch identical afterwards); a clean
// that deletes more than the checkpoint can keep, refused until the loss
// is accepted; the doctor finding a planted fault and repairing another
// with a checkpoint.
import { closeSync, openSync, existsSync, readFileSync, writeFileSync, ftruncateSync } from "node:fs";
import { join } from "node:path";
import { git, makeRepository, openRepository, runFromPalette } from "../harness.mjs";

/** Everything the undo must bring back, as git and the disk see it. */
function snapshot(repo) {
  return {
    head: git(repo, "symbolic-ref", "HEAD").trim(),
    branch: git(repo, "rev-parse", "refs/heads/main").trim(),
    index: git(repo, "ls-files", "--stage"),
    status: git(repo, "status", "--porcelain=v1", "--untracked-files=all"),
    files: Object.fromEntries(
      ["README.md", "second.txt", "notes.txt"].map((f) => [f, existsSync(join(repo, f)) ? readFileSync(join(repo, f)).toString("base64") : null]),
    ),
  };
}

export default async function (app) {
  const repo = makeRepository(join(app.work, "ops"));
  writeFileSync(join(repo, "second.txt"), "second\n");
  git(repo, "add", "second.txt");
  git(repo, "commit", "-q", "-m", "Second commit");
  const second = git(repo, "rev-parse", "HEAD").trim();
  // Work a hard reset destroys: a staged change and an unstaged one.
  writeFileSync(join(repo, "second.txt"), "second, staged edit\n");
  git(repo, "add", "second.txt");
  writeFileSync(join(repo, "README.md"), "hello, unstaged edit\n");
  writeFileSync(join(repo, "notes.txt"), "untracked notes\n");
  const before = snapshot(repo);

  const sick = makeRepository(join(app.work, "sick"));
  // A branch whose tip object does not exist, and an upstream that resolves to nothing.
  writeFileSync(join(sick, ".git", "refs", "heads", "broken"), "1234567890abcdef1234567890abcdef12345678\n");
  git(sick, "config", "branch.main.remote", "origin");
  git(sick, "config", "branch.main.merge", "refs/heads/gone");

  const palette = (text, expect) => runFromPalette(app, text, expect);
  const open = (folder, name) => openRepository(app, folder, name);

  await app.step("open the repository and switch expert mode on", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await open(repo, "ops");
    await palette("expert mode on", "Turn expert mode on");
    await app.waitUntil("expert mode", () => app.execute("return localStorage.getItem('kovra.expertMode') === 'true';"));
  });

  await app.step("a hard reset previews the commit it leaves unreachable", async () => {
    await palette("Operation: Reset");
    await app.waitFor(app.id("operations-view"));
    await app.click('[data-testid="op-field-mode"] option[value="hard"]');
    await app.type(app.id("op-field-target"), "HEAD~1");
    await app.click(app.id("operation-plan"));
    await app.waitFor(app.id("operation-unreachable"), { text: second.slice(0, 7) });
    await app.waitFor(app.id("operation-risk"), { text: "Destructive" });
    await app.waitFor(app.id("operation-commands"), { text: "reset" });
  });

  await app.step("the reset runs", async () => {
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 30000 });
    if (git(repo, "rev-parse", "HEAD").trim() === second) throw new Error("the reset did not move main");
  });

  await app.step("undo shows what it restores", async () => {
    await app.click(app.id("operation-undo"));
    await app.waitFor(app.id("operation-undo-confirm"), { text: "Checkpoint" });
  });

  await app.step("undo restores tree, index and branch exactly", async () => {
    await app.click(`${app.id("operation-undo-run")}:not([disabled])`);
    await app.waitFor(app.id("operation-undone"), { timeout: 30000 });
    const after = snapshot(repo);
    if (JSON.stringify(after) !== JSON.stringify(before)) {
      throw new Error(`the undo left a different state:\nbefore ${JSON.stringify(before)}\nafter  ${JSON.stringify(after)}`);
    }
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
  });

  // Larger than a checkpoint keeps, so cleaning it loses it for good.
  const big = join(repo, "big.bin");
  const fd = openSync(big, "w");
  ftruncateSync(fd, 33 * 1024 * 1024);
  closeSync(fd);

  await app.step("a clean beyond the checkpoint is refused until the loss is accepted", async () => {
    await palette("Operation: Clean untracked files");
    await app.waitFor(app.id("op-field-includeIgnored"));
    await app.click(app.id("operation-plan"));
    await app.waitFor(app.id("operation-accept-loss"));
    if ((await app.attribute(app.id("operation-run"), "disabled")) === null) {
      throw new Error("Run was enabled before the loss was accepted");
    }
  });

  await app.step("accepting the loss lets the clean run", async () => {
    await app.click('[data-testid="operation-accept-loss"] input');
    await app.waitFor(app.id("operation-preconditions"), { text: "their loss was accepted" });
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null);
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 30000 });
    if (existsSync(big)) throw new Error("big.bin is still there");
    await app.click(app.id("operation-close"));
  });

  await app.step("the doctor finds the planted missing object", async () => {
    await open(sick, "sick");
    await palette("Repository doctor");
    await app.click(app.id("doctor-scan"));
    // Named as the user knows the branch, not by its full ref name.
    await app.waitFor(app.id("doctor-finding"), { text: "broken", timeout: 30000 });
    const findings = await app.execute("return [...document.querySelectorAll('[data-testid=doctor-finding]')].map((f) => f.textContent).join('\\n');");
    if (findings.includes("refs/heads/")) throw new Error(`a finding names a full ref: ${findings}`);
  });

  await app.step("a repair runs with a checkpoint", async () => {
    await app.click(`${app.id("doctor-repair")}[data-recipe="invalid-upstream-repair"]`);
    // The recipe is read before Run is offered.
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("repair-run"), "disabled")) === null);
    await app.click(app.id("repair-run"));
    await app.waitFor(app.id("repair-checkpoint"), { timeout: 30000 });
    // `git config --get` fails when the key is gone.
    let merge = null;
    try {
      merge = git(sick, "config", "--get", "branch.main.merge").trim();
    } catch {
      merge = null;
    }
    if (merge) throw new Error(`the upstream is still set: ${merge}`);
    await app.click(app.id("repair-close"));
    await app.waitGone(app.id("repair-dialog"));
  });

  await app.driver.click(await app.waitFor(app.id("repo-tab"), { text: "ops" }));
  await visitSafetyScreens(app, palette);
}

/** Every safety screen opens from the palette and answers without an error. */
export async function visitSafetyScreens(app, palette) {
  const screens = [
    ["Operation history", "journal-view", "journal-row"],
    ["Checkpoints", "checkpoints-view", "capsule-row"],
    ["Flight recorder", "flight-view", "flight-event"],
    ["Lost work", "lostwork-view", null],
    ["Intent", "intent-view", "intent-entry"],
    ["Commit composer", "composer-view", null],
    ["Policies", "policies-view", null],
    ["Settings", "settings-view", null],
    ["Git identities", "identities-view", null],
  ];
  for (const [title, view, row] of screens) {
    await app.step(`the ${title.toLowerCase()} screen`, async () => {
      await palette(title);
      await app.waitFor(app.id(view));
      if (row) await app.waitFor(app.id(row));
      await new Promise((r) => setTimeout(r, 300));
      const errors = await app.execute(
        `return [...document.querySelectorAll('[data-testid="${view}"] [data-testid="error-panel"]')].map((e) => e.textContent);`,
      );
      if (errors.length) throw new Error(`${title} shows an error: ${errors.join(" | ")}`);
    });
  }
}
