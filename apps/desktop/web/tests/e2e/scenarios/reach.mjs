// The ways out of the program and back: a repository opens in a terminal
// and in the file manager from the catalogue, and a changed file in the
// file manager from its diff; the catalogue shows a repository's health and
// the Doctor shows what the last check stored without scanning again; a
// repository never checked is checked once from its Overview; a
// checkpoint taken before a discard is restored from the Checkpoints list,
// bringing the discarded change back; linked worktrees, submodules and a
// sparse checkout are listed and a submodule opens; Ctrl+= and Ctrl+0 zoom the interface
// and the scale is stored; the menu's Preferences opens Settings; About
// makes a support bundle. The desktop's tools are stand-ins on PATH that
// record how they were started.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { git, makeRepository } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

export async function setup() {
  // A remote that asks everyone to sign in and accepts no one.
  const server = createServer((request, response) => {
    response.writeHead(401, { "WWW-Authenticate": 'Basic realm="team"', "Content-Type": "text/plain" });
    response.end("sign in first\n");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const locked = `http://127.0.0.1:${server.address().port}/team/app.git`;
  const bin = mkdtempSync(join(tmpdir(), "kovra-e2e-tools-"));
  const record = join(bin, "started.log");
  for (const tool of ["kgx", "gnome-terminal", "konsole", "xterm", "xdg-open"]) {
    const file = join(bin, tool);
    writeFileSync(file, `#!/bin/sh\nprintf '%s' "${tool}" >> "${record}"\nfor a in "$@"; do printf ' %s' "$a" >> "${record}"; done\necho >> "${record}"\n`);
    chmodSync(file, 0o755);
  }
  return {
    env: { PATH: `${bin}:${process.env.PATH}` },
    record,
    locked,
    close: async () => {
      rmSync(bin, { recursive: true, force: true });
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

export default async function (app, tools) {
  const repo = makeRepository(join(app.work, "project"));
  const started = () => (existsSync(tools.record) ? readFileSync(tools.record, "utf8") : "");
  const view = (title) => app.click(".view-nav .nav-item", { text: title });
  const waitStarted = (what, needle) => app.waitUntil(what, async () => started().includes(needle), 15000);

  await app.step("the catalogue shows a repository never checked, then its health", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "project" });
    await app.waitFor(`${app.id("catalogue-health")}[data-status="none"]`, { text: "Not checked yet" });
    await app.click(app.id("catalogue-health-check"));
    await app.waitFor(`${app.id("catalogue-health")}[data-status="healthy"]`, { text: "Healthy", timeout: 30000 });
    const text = await app.text(app.id("catalogue-health"));
    if (/\d{4}-\d\d-\d\dT|healthy\b/.test(text)) fail(`the health is not in words: ${text}`);
  });

  await app.step("the repository opens in a terminal and in the file manager", async () => {
    await app.click(app.id("details-open-in"));
    await app.screenshot("open-in-menu");
    await app.click(app.id("details-open-in-terminal"));
    await waitStarted("the terminal", `--working-directory ${repo}`);
    await app.click(app.id("details-open-in"));
    await app.click(app.id("details-open-in-file-manager"));
    await waitStarted("the file manager", `xdg-open ${repo}`);
    const first = started().split("\n")[0];
    if (!first.startsWith("kgx ")) fail(`the first terminal tried was not the first one found: ${first}`);
  });

  await app.step("the Doctor shows the stored check without scanning again", async () => {
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("workspace"));
    await view("Repository doctor");
    await app.waitFor(`${app.id("doctor-status")}[data-status="healthy"]`, { text: "Healthy" });
    await app.waitFor(app.id("doctor-repairs"), { text: "No repair has been run here." });
  });

  await app.step("a discarded change comes back from its checkpoint in the list", async () => {
    writeFileSync(join(repo, "README.md"), "hello\nkept only by the checkpoint\n");
    await view("Changes");
    await app.click(app.id("status-file"), { text: "README.md" });
    await app.waitFor(`${app.id("diff-pane")}[data-path="README.md"]`);
    await app.click(app.id("file-open-in"));
    await app.click(app.id("file-open-in-file-manager"));
    await waitStarted("the file's folder", `xdg-open ${repo}`);
    await app.click(app.id("discard-file"));
    await app.waitFor(app.id("operation-summary"), { timeout: 30000 });
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 60000 });
    await app.click(app.id("operation-close"));
    if (git(repo, "status", "--porcelain").trim() !== "") fail("the discard left the change");
    await view("Checkpoints");
    // Named by the change it was taken before and when, as the result named it.
    await app.waitFor(app.id("capsule-row"), { text: "Discard changes ·", timeout: 30000 });
    const row = await app.text(app.id("capsule-row"));
    if (/\b(chk|cap|op)-[0-9a-f]{8}|light-checkpoint|unverified/.test(row)) fail(`the checkpoint is not in words: ${row}`);
    await app.click(`${app.id("capsule-row")} ${app.id("capsule-restore")}`);
    await app.waitFor(app.id("restore-checkpoint"), { text: "Discard" });
    await app.screenshot("checkpoint-restore-preview");
    await app.click(`${app.id("operation-undo-run")}:not([disabled])`);
    await app.waitFor(app.id("operation-undone"), { timeout: 30000 });
    await app.click(app.id("operation-close"));
    if (!readFileSync(join(repo, "README.md"), "utf8").includes("kept only by the checkpoint")) fail("the restore did not bring the change back");
  });

  await app.step("a remote that refuses the user explains how Git would sign in", async () => {
    git(repo, "remote", "add", "locked", tools.locked);
    await app.click(".tab .tab-label", { text: "project" });
    await view("Remotes");
    const row = `${app.id("remote-row")}[data-name="locked"]`;
    await app.click(`${row} ${app.id("remote-test")}`);
    await app.waitFor(`${row} ${app.id("auth-help")}`, { text: "No credential helper is set up", timeout: 30000 });
    await app.screenshot("auth-help");
  });

  await app.step("a fetch the remote refuses explains under the failure how Git would sign in", async () => {
    await view("Changes");
    await app.waitFor(`${app.id("sync-buttons")}[data-remote="locked"]`, { timeout: 30000 });
    await app.click(app.id("sync-fetch"));
    // Whether the refusal comes while planning or while running, the help
    // follows from the kind the program named, in the flow.
    const help = `${app.id("operation-flow")} ${app.id("auth-help")}`;
    await app.waitUntil("the preview or the help", async () => (await app.driver.findAll(`${app.id("operation-summary")}, ${help}`)).length > 0, 30000);
    if ((await app.driver.findAll(help)).length === 0) {
      await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
      await app.click(app.id("operation-run"));
    }
    await app.waitFor(help, { text: "No credential helper is set up", timeout: 60000 });
    await app.screenshot("fetch-auth-help");
    await app.click(`${app.id("operation-flow")} ${app.id("operation-close")}, ${app.id("operation-flow")} ${app.id("operation-cancel")}`);
    await app.waitGone(app.id("operation-flow"));
  });

  await app.step("a clone from a folder on this computer leads to Add existing folder", async () => {
    const other = makeRepository(join(app.work, "elsewhere"));
    await app.click(app.id("tab-home"));
    await app.click(app.id("catalogue-clone"));
    await app.type(app.id("clone-url"), `file://${other}`);
    await app.waitFor(app.id("clone-local"), { text: "Add existing folder" });
    await app.screenshot("clone-local");
    await app.click(app.id("clone-use-add"));
    await app.waitUntil("the folder carried over", async () => (await app.execute('return document.querySelector("[data-testid=add-path]")?.value;')) === other);
    await app.click(app.id("add-submit"));
    await app.waitFor(app.id("catalogue-row"), { text: "elsewhere" });
  });

  await app.step("a repository never checked is checked once from its Overview, and the catalogue shows that check", async () => {
    await app.click(app.id("catalogue-row"), { text: "elsewhere" });
    await app.waitFor(`${app.id("catalogue-health")}[data-status="none"]`, { text: "Not checked yet" });
    await app.click(app.id("details-open"));
    await app.waitFor(".tab.active .tab-label", { text: "elsewhere" });
    await view("Overview");
    await app.waitFor(`${app.id("overview-health")}[data-status="healthy"]`, { text: "Healthy", timeout: 30000 });
    await app.screenshot("overview-health");
    await app.click(app.id("tab-home"));
    await app.click(app.id("catalogue-row"), { text: "elsewhere" });
    await app.waitFor(`${app.id("catalogue-health")}[data-status="healthy"]`, { text: "Healthy" });
  });

  await app.step("linked worktrees, submodules and a sparse checkout are listed, and a submodule opens in its own tab", async () => {
    const library = makeRepository(join(app.work, "library"), "lib.c");
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", library, "lib");
    git(repo, "commit", "-q", "-m", "Add the library");
    git(repo, "worktree", "add", "-q", "-b", "side", join(app.work, "project-side"));
    git(repo, "config", "core.sparseCheckout", "true");
    await app.click(".tab .tab-label", { text: "project" });
    await view("Worktrees and submodules");
    await app.waitFor(`${app.id("clone-states")} [data-state="sparse"]`, { text: "Sparse checkout" });
    await app.waitFor(app.id("worktree-row"), { text: "project-side" });
    const sub = `${app.id("submodule-row")}[data-path="lib"]`;
    await app.waitFor(`${sub}[data-state="clean"]`, { text: "up to date" });
    await app.screenshot("linked");
    await app.click(`${sub} ${app.id("submodule-open")}`);
    await app.waitFor(".tab.active .tab-label", { text: "lib" });
    await app.waitFor(app.id("workspace"));
  });

  await app.step("Ctrl+= zooms the interface and Ctrl+0 goes back, each stored", async () => {
    await app.chord(app.Keys.CONTROL, "=");
    await app.waitFor(app.id("toast"), { text: "Interface scale 110 %" });
    await app.screenshot("zoomed");
    await app.emit("app-menu", "preferences");
    await app.waitFor(".tab.active [role=tab]", { text: "Settings" });
    await app.waitUntil("the stored scale 110", async () => (await app.execute('return document.querySelector("[data-testid=setting-appearance-uiScale]")?.value;')) === "110");
    await app.chord(app.Keys.CONTROL, "0");
    await app.waitFor(app.id("toast"), { text: "Interface scale 100 %" });
    await app.waitUntil("the field to follow", async () => (await app.execute('return document.querySelector("[data-testid=setting-appearance-uiScale]")?.value;')) === "100");
  });

  await app.step("About makes a support bundle and says where it is", async () => {
    await app.click(app.id("screens-menu"));
    await app.click(app.id("screens-menu-about"));
    await app.click(app.id("support-bundle-make"));
    await app.waitFor(app.id("support-bundle-result"), { timeout: 30000 });
    const folder = (await app.text(app.id("support-bundle-path"))).trim();
    if (!existsSync(join(folder, "manifest.json"))) fail(`no bundle at ${folder}`);
    if (!folder.startsWith(app.home)) fail(`the bundle is outside the program's data: ${folder}`);
  });
}
