// Work done outside the program shows in the view that is open, without a
// click: a file edited in the working folder reaches the open Stashes view
// (which then offers to stash it), a stash made in a terminal is listed
// there, a branch made in a terminal joins the open Branches list, and a
// commit made in a terminal appears at the top of the open History. The
// time from the change on disk to the screen is printed for each.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, makeRepository } from "../harness.mjs";

// What a user would accept as "at once", with room for a loaded machine: the
// wait ends as soon as the screen shows the change.
const FOLLOW_LIMIT_MS = 15000;

export default async function (app) {
  const repo = makeRepository(join(app.work, "outside"));
  const openView = async (title) => app.driver.click(await app.waitFor(".view-nav .nav-item", { text: title }));
  /** Makes `change` on disk, then waits for `shown` with no input to the program. */
  const follows = async (what, change, shown) => {
    const started = Date.now();
    change();
    await app.waitUntil(what, shown, FOLLOW_LIMIT_MS);
    console.log(`    ${what}: ${Date.now() - started} ms after the change on disk`);
  };
  const present = (css, text) => async () => (await app.driver.findWithText(css, text)) !== null;

  await app.step("open the repository's Stashes view with nothing to stash", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "outside" });
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("workspace"));
    await openView("Stashes");
    await app.waitFor(app.id("stash-view"), { text: "There are no changes to stash." });
  });

  await app.step("a file edited in the working folder is offered for a stash", async () => {
    await follows(
      "the edit in the open Stashes view",
      () => writeFileSync(join(repo, "README.md"), "hello\nedited in another editor\n"),
      present(app.id("stash-create"), "Stash the changes"),
    );
    if (await app.driver.findWithText(app.id("stash-view"), "There are no changes to stash.")) {
      throw new Error("the view still says there is nothing to stash");
    }
  });

  await app.step("a stash made in a terminal is listed", async () => {
    await follows(
      "the terminal's stash in the open Stashes view",
      () => git(repo, "stash", "push", "-q", "-m", "parked from the terminal"),
      present(app.id("stash-row"), "parked from the terminal"),
    );
    await app.waitFor(app.id("stash-view"), { text: "There are no changes to stash." });
  });

  await app.step("a branch made in a terminal joins the open Branches list", async () => {
    await openView("Branches and tags");
    await app.waitFor(`${app.id("ref-row")}[data-name="main"]`);
    await follows(
      "the terminal's branch in the open Branches list",
      () => git(repo, "branch", "made-outside"),
      present(`${app.id("ref-row")}[data-name="made-outside"]`, ""),
    );
  });

  await app.step("a commit made in a terminal tops the open History", async () => {
    await openView("History");
    await app.waitFor(app.id("history-row"), { text: "First commit" });
    await follows(
      "the terminal's commit in the open History",
      () => {
        writeFileSync(join(repo, "notes.txt"), "written elsewhere\n");
        git(repo, "add", "notes.txt");
        git(repo, "commit", "-q", "-m", "Committed from a terminal");
      },
      async () =>
        (await app.execute(
          "return document.querySelector('[data-testid=history-row]')?.textContent ?? '';",
        )).includes("Committed from a terminal"),
    );
  });
}
