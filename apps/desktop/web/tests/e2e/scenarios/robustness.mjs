// Answers of the wrong shape in the real program: one the bridge checks
// becomes the error panel in place of what it would have shown, and one
// that passes its check yet breaks a screen while it is drawn is caught by
// that screen's boundary; in both cases the rest of the window keeps
// working and the next good answer is shown again.
import { join } from "node:path";
import { makeRepository } from "../harness.mjs";

function fail(message) {
  throw new Error(message);
}

export default async function (app) {
  const repo = makeRepository(join(app.work, "sturdy"));
  const nav = (text) => app.click(".view-nav .nav-item", { text });

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "sturdy" });
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
    const seam = await app.execute("return typeof window.__KOVRA_TEST__?.replaceNextAnswer;");
    if (seam !== "function") fail("the page driven by WebDriver has no test seam");
  });

  await app.step("a status answer of the wrong shape shows the error panel", async () => {
    await app.execute(
      "window.__KOVRA_TEST__.replaceNextAnswer('repository_status', { head: { kind: 'branch', ref: 'refs/heads/main' }, staged: 'all of them' });",
    );
    await app.click(app.id("workspace-refresh"));
    await app.waitFor('[data-testid="workspace"] [data-testid="error-panel"]');
    const happened = await app.text(app.id("error-what-happened"));
    if (!happened.includes("repository_status") || !happened.includes("staged is not a list")) fail(`the panel says "${happened}"`);
    await app.waitFor(".error-code", { text: "KVR-INTERFACE-0001" });
    await app.screenshot("status-error-panel");
    // The last good status is still listed and the window answers.
    await app.waitFor('[data-testid="status-list"], [data-testid="workspace"] .list-empty');
    await app.click(app.id("tab-home"));
    await app.waitFor(app.id("catalogue-row"), { text: "sturdy" });
  });

  await app.step("the next good answer replaces the panel", async () => {
    await app.click(app.id("repo-tab") + " .tab-label");
    await app.click(app.id("workspace-refresh"));
    await app.waitGone('[data-testid="workspace"] [data-testid="error-panel"]');
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
  });

  await app.step("a reflog answer of the wrong shape shows the error panel in its view", async () => {
    await app.execute("window.__KOVRA_TEST__.replaceNextAnswer('repository_reflog', { entries: 'none' });");
    await nav("Reflog");
    await app.waitFor(".error-code", { text: "KVR-INTERFACE-0001" });
    const happened = await app.text(app.id("error-what-happened"));
    if (!happened.includes("repository_reflog") || !happened.includes("is not a list")) fail(`the panel says "${happened}"`);
  });

  await app.step("an answer that breaks a screen while it is drawn stays inside it", async () => {
    // Every answer is checked at the bridge, so the link passes its check
    // and only fails when the screen reads it again to draw it.
    await app.execute(`
      let reads = 0;
      const link = { repositoryId: "r", connectionId: "c", providerRepositoryId: "1", namespace: "octo", name: "hello", linkedAt: "t" };
      Object.defineProperty(link, "remoteName", {
        enumerable: true,
        get() {
          if (reads++ > 0) throw new Error("the remote name cannot be read");
          return "origin";
        },
      });
      window.__KOVRA_TEST__.replaceNextAnswer("provider_repository_links", [link]);
    `);
    await nav("Pull requests");
    await app.waitFor(app.id("screen-failed"));
    await app.waitFor(app.id("error-summary"), { text: "This part of the window stopped drawing." });
    const happened = await app.text(app.id("error-what-happened"));
    if (!happened.startsWith("Drawing Pull requests failed:")) fail(`the panel says "${happened}"`);
    await app.screenshot("pull-requests-failed");
    // The tab's other views and the tabs themselves still work.
    await nav("Changes");
    await app.waitFor(app.id("workspace-branch"), { text: "main" });
    await nav("Reflog");
    await app.waitFor('[data-testid="reflog"] tr', { text: "First commit" });
  });
}
