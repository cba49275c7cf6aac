// A 1024×768 window: the side bar, History's rows and details and the tabs
// fit without cutting a word, the checked-out branch keeps its graph lane
// through two merges, and a bisect started in a terminal shows its marks.
import { git } from "../harness.mjs";
import { fitChecks } from "../fit.mjs";
import { join } from "node:path";

export const screen = "1040x880";

export default async function (app) {
  await fitChecks(app, { width: 1024, height: 768 });

  await app.step("a bisect started in a terminal shows git's marks and the steps left", async () => {
    const repo = join(app.work, "two-merges");
    const first = git(repo, "rev-list", "--max-parents=0", "HEAD").trim();
    git(repo, "bisect", "start", "main", first);
    git(repo, "bisect", "bad");
    const judged = git(repo, "rev-parse", "HEAD").trim();
    // The repository's tab may sit behind the strip's "more" menu.
    if ((await app.driver.findAll(app.id("tabs-more"))).length) await app.click(app.id("tabs-more"));
    await app.click(app.id("repo-tab"), { text: "two-merges" });
    await app.click(".view-nav .nav-item", { text: "Bisect" });
    await app.waitFor(`${app.id("bisect-current")}[data-oid="${judged}"]`);
    const marks = await app.execute(`return document.querySelectorAll('[data-testid="bisect-state"] .bisect-steps li').length;`);
    if (marks !== 3) throw new Error(`the bisect shows ${marks} marks, not git's 3`);
    await app.waitFor(app.id("bisect-state"), { text: "steps left" });
    // Reading it moved nothing: HEAD is where git put it.
    const head = git(repo, "rev-parse", "HEAD").trim();
    if (head !== judged) throw new Error(`HEAD moved to ${head}`);
    git(repo, "bisect", "reset");
  });
}
