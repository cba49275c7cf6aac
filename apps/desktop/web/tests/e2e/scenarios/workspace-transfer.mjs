// Moving a workspace: a changed setting and a repository in the list are
// saved to a file from Settings; after the setting is changed back and the
// repository removed, importing that file brings both back and says what it
// took in. Under automation the shell answers its save dialog from the
// environment; the import reads the file through the page's file field.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeRepository } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

export async function setup() {
  const folder = mkdtempSync(join(tmpdir(), "kovra-e2e-transfer-"));
  const target = join(folder, "workspace.json");
  return {
    env: { KOVRA_TEST_SAVE_AS: target },
    target,
    close: async () => rmSync(folder, { recursive: true, force: true }),
  };
}

export default async function (app, services) {
  const { target } = services;
  const repo = makeRepository(join(app.work, "project"));
  const contextLines = app.id("setting-diff-tools-contextLines");
  const selected = () => app.execute("return document.querySelector(arguments[0])?.value;", contextLines);
  const choose = (value) =>
    app.execute(
      `const select = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[1]);
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
      contextLines,
      value,
    );
  const openSettings = async () => {
    await app.click(app.id("screens-menu"));
    await app.click(app.id("screens-menu-settings"));
    await app.waitFor(contextLines);
  };

  await app.step("a repository is in the list", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.waitFor(app.id("catalogue-row"), { text: "project" });
  });

  await app.step("a setting is changed and the workspace saved to a file", async () => {
    await openSettings();
    // The screen scrolls at the window's edge, its text kept to a readable width.
    const frame = await app.execute(
      `const f = document.querySelector("[data-testid=settings-view]").getBoundingClientRect();
       const g = document.querySelector("[data-testid=settings-group]").getBoundingClientRect();
       return { right: Math.round(f.right), window: window.innerWidth, text: Math.round(g.width) };`,
    );
    if (frame.right !== frame.window || frame.text > 880) fail(`the settings frame ends at ${frame.right} of ${frame.window} px with text ${frame.text} px wide`);
    await choose("10");
    await app.waitUntil("the setting to be stored", async () => (await selected()) === "10");
    await app.click(app.id("workspace-save"));
    await app.waitFor(app.id("workspace-note"), { text: "Saved to workspace.json." });
    await app.waitUntil("the saved file", async () => {
      try {
        return "appVersion" in JSON.parse(readFileSync(target, "utf8"));
      } catch {
        return false;
      }
    });
    const saved = readFileSync(target, "utf8");
    if (!saved.includes(repo)) fail("the saved workspace does not list the repository");
  });

  await app.step("the setting is changed back and the repository removed", async () => {
    await choose("3");
    await app.waitUntil("the setting to be stored", async () => (await selected()) === "3");
    await app.click(app.id("tab-home"));
    await app.click(app.id("catalogue-row"), { text: "project" });
    // The details pane can still be settling (its health line arrives on
    // its own), and a click computed before a shift lands beside the
    // button: ask again until the confirmation is there.
    await app.waitUntil("the removal to ask for confirmation", async () => {
      if ((await app.driver.findAll(app.id("remove-confirm"))).length > 0) return true;
      await app.click(app.id("details-remove"));
      return (await app.driver.findAll(app.id("remove-confirm"))).length > 0;
    });
    await app.click(app.id("remove-confirm"));
    await app.waitUntil("the repository to leave the list", async () => !(await app.driver.findWithText(app.id("catalogue-row"), "project")));
    if (!existsSync(join(repo, ".git"))) fail("removing from the list touched the folder");
  });

  await app.step("importing the file brings both back and says what it took in", async () => {
    await openSettings();
    // The field is hidden behind its button; the driver hands it the file.
    await app.execute('document.querySelector("[data-testid=workspace-import-file]").hidden = false;');
    const field = await app.waitFor(app.id("workspace-import-file"));
    await app.driver.sendKeys(field, target);
    const summary = await app.waitFor(app.id("workspace-imported"), { text: "1 repository" });
    const text = await app.driver.textContent(summary);
    if (/undefined|NaN|\breach\./.test(text)) fail(`the summary reads ${JSON.stringify(text)}`);
    await app.waitUntil("the setting to come back", async () => (await selected()) === "10");
    await app.screenshot("import-summary");
    await app.click(app.id("tab-home"));
    await app.waitFor(app.id("catalogue-row"), { text: "project" });
  });
}
