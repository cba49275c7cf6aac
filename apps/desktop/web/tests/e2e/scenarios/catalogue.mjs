// Start-up, adding and cloning repositories, the About view and a failure
// explained in four sentences.
import { rmSync } from "node:fs";
import { join } from "node:path";
import { git, makeRepository } from "../harness.mjs";

// Cloning from a folder on this machine is refused unless allowed.
export const env = { KOVRA_ALLOW_LOCAL_CLONE_SOURCE: "1" };

export default async function (app) {
  const first = makeRepository(join(app.work, "alpha"));
  const bare = join(app.work, "origin", "beta.git");
  git(app.work, "clone", "-q", "--bare", makeRepository(join(app.work, "beta-source")), bare);
  const clones = join(app.work, "clones");
  makeRepository(join(clones, ".keep-parent")); // the clone's parent folder exists

  await app.step("main window shows after the handshake", async () => {
    // The shell logs this once it has shown the main window and closed the splash.
    await app.waitForLog(/launch completed in \d+ ms/);
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.waitFor(app.id("catalogue-empty"));
  });

  await app.step("add a repository through the catalogue", async () => {
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), first);
    await app.click(app.id("add-submit"));
    await app.waitFor(app.id("catalogue-row"), { text: "alpha" });
    await app.waitGone(app.id("add-dialog"));
  });

  await app.step("clone from a local bare repository with progress", async () => {
    await app.click(app.id("catalogue-clone"));
    await app.type(app.id("clone-url"), bare);
    await app.type(app.id("clone-parent"), clones);
    // A local clone can finish between two polls: record every state the
    // job's card shows.
    await app.execute(`
      window.__jobStates = [];
      new MutationObserver(() => {
        for (const job of document.querySelectorAll('[data-testid="job"]')) {
          const state = job.getAttribute("data-state") + (job.querySelector('[role="progressbar"]') ? "+bar" : "");
          if (window.__jobStates.at(-1) !== state) window.__jobStates.push(state);
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true });`);
    await app.click(app.id("clone-submit"));
    await app.waitFor(app.id("job"), { text: "Cloning beta" });
    await app.screenshot("clone-started");
    await app.waitFor('[data-testid="job"][data-state="succeeded"]', { timeout: 60000 });
    const states = await app.execute("return window.__jobStates;");
    if (!states.includes("running+bar") || states.at(-1) !== "succeeded") {
      throw new Error(`the clone's progress was not shown as running then succeeded: ${states.join(", ")}`);
    }
    await app.waitFor(app.id("catalogue-row"), { text: "beta" });
  });

  await app.step("create a repository and open the clone in a tab", async () => {
    await app.click(app.id("catalogue-create"));
    await app.type(app.id("create-parent"), app.work);
    await app.type(app.id("create-name"), "gamma");
    await app.click(app.id("create-submit"));
    await app.waitFor(app.id("catalogue-row"), { text: "gamma" });
    await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: "beta" }));
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("repo-tab"), { text: "beta" });
    // A repository tab opens on its first view; the overview comes last.
    await app.driver.click(await app.waitFor(".nav-item", { text: "Overview" }));
    await app.waitFor(app.id("repository-overview"), { text: "beta" });
  });

  await app.step("scan a folder and add a repository it found", async () => {
    await app.click(app.id("tab-home"));
    await app.click(app.id("catalogue-scan"));
    await app.type(app.id("scan-root"), app.work);
    await app.click(app.id("scan-submit"));
    await app.waitFor('[data-testid="job"][data-state="succeeded"]', { text: "Scanning" });
    const found = await app.waitFor(app.id("found-row"), { text: "beta-source" });
    await app.execute("arguments[0].querySelector('[data-testid=found-add]').click();", { "element-6066-11e4-a52e-4f735466cecf": found });
    await app.waitFor(app.id("catalogue-row"), { text: "beta-source" });
    await app.waitUntil("the found entry to show it was added", async () =>
      (await app.execute("return arguments[0].textContent;", { "element-6066-11e4-a52e-4f735466cecf": found })).includes("Already in the list"),
    );
  });

  await app.step("the dark theme applies from the palette", async () => {
    await app.click(app.id("tab-home"));
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", "dark");
    await app.waitFor('[cmdk-item][data-selected="true"]', { text: "dark theme" });
    await app.chord(app.Keys.ENTER);
    await app.waitUntil("the dark theme", () => app.execute("return document.documentElement.dataset.theme === 'dark';"));
  });

  await app.step("the About view opens from the menu event", async () => {
    await app.emit("app-menu", "about");
    const version = await app.text(app.id("about-version"));
    if (!/^Version \d+\.\d+\.\d+/.test(version)) throw new Error(`unexpected version line "${version}"`);
    await app.waitFor(app.id("about-licences"), { text: "react" });
  });

  await app.step("the palette reaches the catalogue actions", async () => {
    await app.chord(app.Keys.ESCAPE);
    await app.waitGone(app.id("about"));
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", "scan");
    await app.waitFor('[cmdk-item][data-selected="true"]', { text: "Scan a folder" });
    await app.chord(app.Keys.ENTER);
    await app.waitFor(app.id("scan-dialog"));
    await app.chord(app.Keys.ESCAPE);
    await app.waitGone(app.id("scan-dialog"));
  });

  await app.step("opening a repository whose folder was deleted explains the failure", async () => {
    rmSync(first, { recursive: true, force: true });
    const row = await app.waitFor(app.id("catalogue-row"), { text: "alpha" });
    await app.driver.click(row);
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("error-dialog"));
    for (const part of ["error-summary", "error-what-happened", "error-what-remains-safe", "error-recommended-action"]) {
      const text = (await app.text(app.id(part))).trim();
      if (!text) throw new Error(`the error's ${part} is empty`);
    }
  });

  await app.step("remove the missing repository from the catalogue", async () => {
    await app.chord(app.Keys.ESCAPE);
    await app.waitGone(app.id("error-dialog"));
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", "remove alpha");
    await app.waitFor('[cmdk-item][data-selected="true"]', { text: "Remove alpha from the list" });
    await app.chord(app.Keys.ENTER);
    await app.click(app.id("remove-confirm"));
    await app.waitUntil("alpha to leave the list", async () => !(await app.driver.findWithText(app.id("catalogue-row"), "alpha")));
    // The earlier scan's result no longer calls it added.
    const found = await app.waitFor(app.id("found-row"), { text: "work/alpha" });
    await app.waitUntil("alpha to be offered again", async () =>
      (await app.execute("return arguments[0].querySelector('[data-testid=found-add]') !== null;", { "element-6066-11e4-a52e-4f735466cecf": found })),
    );
  });
}
