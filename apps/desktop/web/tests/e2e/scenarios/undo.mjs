// Every kind of change made from a screen is undone from the screen that
// made it, and again from the operation history (or, for the composer, from
// its checkpoint on the Checkpoints screen): afterwards the repository is
// the same, byte for byte, as git sees it before the change — refs, HEAD,
// index entries, every file on disk (untracked and ignored ones too) and
// the stash list.
import { readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { git, makeRepository, runFromPalette } from "../harness.mjs";

function filesUnder(root, dir = root, out = {}) {
  for (const name of readdirSync(dir)) {
    if (dir === root && name === ".git") continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) filesUnder(root, path, out);
    else out[relative(root, path)] = readFileSync(path).toString("base64");
  }
  return out;
}

/** What an undo must bring back, as git and the disk see it. */
export function snapshot(repo) {
  let head;
  try {
    head = `ref: ${git(repo, "symbolic-ref", "HEAD").trim()}`;
  } catch {
    head = git(repo, "rev-parse", "HEAD").trim();
  }
  return {
    // The refs that keep a checkpoint's commits are the program's own
    // bookkeeping, not the user's refs: they stay until the checkpoint expires.
    refs: git(repo, "for-each-ref", "--format=%(refname) %(objectname)")
      .split("\n")
      .filter((line) => !line.startsWith("refs/kovra/checkpoints/"))
      .join("\n"),
    head,
    index: git(repo, "ls-files", "-s"),
    files: Object.entries(filesUnder(repo)).sort(([a], [b]) => a.localeCompare(b)),
    stashes: git(repo, "stash", "list", "--format=%gd %H %s"),
  };
}

function same(before, after, what) {
  const a = JSON.stringify(before);
  const b = JSON.stringify(after);
  if (a === b) return;
  const lines = [];
  for (const key of Object.keys(before)) {
    if (JSON.stringify(before[key]) !== JSON.stringify(after[key])) {
      lines.push(`${key}:\n  before ${JSON.stringify(before[key])}\n  after  ${JSON.stringify(after[key])}`);
    }
  }
  throw new Error(`${what} left the repository different:\n${lines.join("\n")}`);
}

function commitFile(repo, file, content, message) {
  writeFileSync(join(repo, file), content);
  git(repo, "add", file);
  git(repo, "commit", "-q", "-m", message);
  return git(repo, "rev-parse", "HEAD").trim();
}

export default async function (app) {
  const repo = makeRepository(join(app.work, "undo"));
  commitFile(repo, ".gitignore", "*.log\n", "Ignore logs");
  // A commit on a side branch, for the cherry-pick.
  git(repo, "checkout", "-q", "-b", "side");
  const picked = commitFile(repo, "side.txt", "from the side branch\n", "Side change");
  git(repo, "checkout", "-q", "main");
  const reverted = commitFile(repo, "notes.txt", "notes\n", "Add notes");
  // A merged branch to delete, and a commit no ref reaches any more.
  git(repo, "branch", "merged-topic");
  git(repo, "checkout", "-q", "-b", "gone");
  const lost = commitFile(repo, "lost.txt", "work that was lost\n", "Lost work commit");
  git(repo, "checkout", "-q", "main");
  git(repo, "branch", "-q", "-D", "gone");
  // Files every snapshot must keep: an ignored one and an untracked one.
  writeFileSync(join(repo, "debug.log"), "ignored output\n");
  writeFileSync(join(repo, "scratch.txt"), "untracked scratch\n");

  const palette = (text, expect) => runFromPalette(app, text, expect);
  const closeFlow = async () => {
    await app.click(app.id("operation-close"));
    await app.waitGone(app.id("operation-flow"));
  };
  const runShown = async () => {
    await app.waitUntil("Run to be enabled", async () => (await app.attribute(app.id("operation-run"), "disabled")) === null, 30000);
    await app.click(app.id("operation-run"));
    await app.waitFor(`${app.id("operation-status")}[data-status="succeeded"]`, { timeout: 30000 });
  };
  const form = async (title, fields) => {
    await palette(`Operation: ${title}`);
    await app.waitFor(app.id("operations-view"));
    for (const [name, value] of Object.entries(fields)) {
      if (value === true) await app.click(app.id(`op-field-${name}`));
      else await app.type(app.id(`op-field-${name}`), value);
    }
    await app.click(app.id("operation-plan"));
    await runShown();
  };
  /**
   * Presses Undo on the shown result and carries it through: a restore is
   * confirmed from its preview, an inverse operation is planned, previewed
   * and run.
   */
  const undoShown = async () => {
    await app.click(app.id("operation-undo"));
    const kind = await app.waitUntil(
      "the undo's preview",
      async () => {
        if ((await app.driver.findAll(app.id("operation-undo-confirm"))).length) return "restore";
        if ((await app.driver.findAll(app.id("operation-run"))).length) return "operation";
        return null;
      },
      30000,
    );
    if (kind === "restore") {
      await app.waitFor(app.id("restore-checkpoint"), { text: "Checkpoint taken before" });
      const named = await app.text(app.id("restore-checkpoint"));
      if (/\b(cap|chk|op)-[0-9a-f]{8}/.test(named)) throw new Error(`the checkpoint is named by its id: ${named}`);
      await app.screenshot("restore-preview");
      await app.click(`${app.id("operation-undo-run")}:not([disabled])`);
      await app.waitFor(app.id("operation-undone"), { timeout: 30000 });
    } else {
      await app.waitFor(app.id("operation-summary"));
      await app.screenshot("undo-preview");
      await runShown();
    }
    await closeFlow();
  };
  /** Opens the newest journal row of `type` and undoes it from there. */
  const undoFromHistory = async (type) => {
    await palette("Operation history");
    await app.waitFor(`${app.id("journal-row")}[data-type="${type}"]`);
    await app.click(`${app.id("journal-row")}[data-type="${type}"] ${app.id("journal-open")}`);
    await app.waitFor(app.id("operation-result"));
    await undoShown();
  };
  /** Runs `change` twice: undone from its result, then from the history. */
  const both = async (label, type, change, { fromResult = undoShown, fromHistory = undoFromHistory } = {}) => {
    let before;
    await app.step(`${label}: run`, async () => {
      before = snapshot(repo);
      await change();
      if (JSON.stringify(snapshot(repo)) === JSON.stringify(before)) throw new Error(`${label} changed nothing`);
    });
    await app.step(`${label}: undo from the result`, async () => {
      await fromResult();
      same(before, snapshot(repo), `the undo of ${label}`);
    });
    await app.step(`${label}: run again`, async () => {
      await change({ again: true });
      if (JSON.stringify(snapshot(repo)) === JSON.stringify(before)) throw new Error(`${label} changed nothing`);
      if ((await app.driver.findAll(app.id("operation-close"))).length) await closeFlow();
    });
    await app.step(`${label}: undo from the operation history`, async () => {
      await fromHistory(type);
      same(before, snapshot(repo), `the undo of ${label} from the history`);
    });
  };

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("tab-home"));
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: "undo" }));
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("repo-tab"), { text: "undo" });
  });

  await both("create branch", "branch-create", () => form("Create branch", { name: "feature" }));
  await both("delete a merged branch", "branch-delete", () => form("Delete branch", { name: "merged-topic" }));

  writeFileSync(join(repo, "README.md"), "hello, edited\n");
  writeFileSync(join(repo, "draft.txt"), "an untracked draft\n");
  // Staged changes must come back staged: a file staged and then edited
  // again, and a new file only in the index.
  writeFileSync(join(repo, "notes.txt"), "notes\nstaged line\n");
  writeFileSync(join(repo, "staged-new.txt"), "new and staged\n");
  git(repo, "add", "notes.txt", "staged-new.txt");
  writeFileSync(join(repo, "notes.txt"), "notes\nstaged line\nand an unstaged one\n");
  await both("stash", "stash-create", () => form("Stash changes", { message: "wip", includeUntracked: true }));
  git(repo, "checkout", "-q", "--", "README.md");
  git(repo, "rm", "-q", "--cached", "staged-new.txt");
  rmSync(join(repo, "staged-new.txt"));
  git(repo, "checkout", "-q", "HEAD", "--", "notes.txt");
  // The entry the pop takes holds a tracked edit and an untracked file.
  git(repo, "stash", "push", "-q", "--include-untracked", "-m", "saved draft");

  await both("cherry-pick", "cherry-pick", () => form("Cherry-pick", { oids: picked }));
  await both("revert", "revert", () => form("Revert", { oids: reverted }));

  writeFileSync(join(repo, "commit-me.txt"), "staged for a commit\n");
  git(repo, "add", "commit-me.txt");
  await both(
    "commit",
    "commit",
    async () => {
      await palette("Show changes");
      await app.waitFor(app.id("commit-submit"), { text: "(1)", timeout: 30000 });
      await app.type(app.id("commit-message"), "A commit to undo");
      await app.click(app.id("commit-submit"));
      await app.waitFor(app.id("commit-undo"), { timeout: 30000 });
    },
    {
      // The commit box offers the undo beside its result; it opens the flow's own.
      fromResult: async () => {
        await app.click(app.id("commit-undo"));
        await runShown();
        await closeFlow();
      },
    },
  );

  await both("lost-work recovery", "lost-work-recover", async () => {
    await palette("Lost work");
    await app.waitFor(app.id("lostwork-row"), { text: "Lost work commit", timeout: 30000 });
    // The native answer's file count and time read as words.
    const files = await app.text(app.id("lostwork-files"));
    if (!/^\d+ changed files? \(\+\d+ −\d+\)$/.test(files)) throw new Error(`the lost commit's files read "${files}"`);
    if (/\d{4}-\d\d-\d\dT/.test(await app.text(app.id("lostwork-row")))) throw new Error("the lost commit shows a raw time stamp");
    await app.click(`${app.id("lostwork-row")} button`, { text: "Recover" });
    await runShown();
  });

  let composed;
  writeFileSync(join(repo, "README.md"), "hello, composed\n");
  writeFileSync(join(repo, "composed.txt"), "a new file for the composer\n");
  await both(
    "composer apply",
    "composer-apply",
    async () => {
      await palette("Commit composer");
      await app.click(app.id("composer-propose"));
      await app.waitFor(app.id("composer-group"), { timeout: 30000 });
      await app.click(app.id("composer-apply"));
      // The preview names every file each commit takes, untracked ones as such.
      await app.waitFor(app.id("composer-preview-group"), { text: "composed.txt (untracked" });
      composed = await app.execute(
        `return [...document.querySelectorAll('[data-testid="composer-preview-group"] [role="option"]')].map((li) => li.textContent);`,
      );
      await app.screenshot("composer-preview");
      const start = git(repo, "rev-parse", "HEAD").trim();
      await runShown();
      const committed = git(repo, "log", "--name-only", "--format=", `${start}..HEAD`).split("\n").filter(Boolean).sort();
      const listed = composed.map((line) => line.replace(/ \(untracked.*$/, "")).filter((l) => !l.startsWith("then runs")).sort();
      if (JSON.stringify(committed) !== JSON.stringify(listed)) {
        throw new Error(`the composer committed ${committed.join(", ")} but its preview listed ${listed.join(", ")}`);
      }
    },
    {
      // The apply's checkpoint is restored from the Checkpoints screen.
      fromHistory: async () => {
        await palette("Checkpoints");
        await app.click(`${app.id("capsule-row")} ${app.id("capsule-restore")}`);
        await app.waitFor(app.id("restore-refs"), { text: "refs/heads/main" });
        const named = await app.text(app.id("restore-checkpoint"));
        if (!named.includes("Before the commit composer")) throw new Error(`the checkpoint is not named by its change: ${named}`);
        await app.click(`${app.id("operation-undo-run")}:not([disabled])`);
        await app.waitFor(app.id("operation-undone"), { timeout: 30000 });
        await closeFlow();
      },
    },
  );

  // Last: the pop puts back files the stash held untracked.
  await both("stash pop", "stash-apply", () => form("Apply stash", { pop: true }));

  await app.step("a new checkpoint says it has nothing to undo", async () => {
    await palette("Checkpoints");
    const before = snapshot(repo);
    await app.click(app.id("capsule-create"));
    await app.waitFor(app.id("operation-risk"), { text: "Informational" });
    await runShown();
    await app.waitFor(app.id("operation-undo-none"), { text: "nothing to undo" });
    same(before, snapshot(repo), "a new checkpoint");
    await closeFlow();
  });
}
