// File names that could disguise themselves: a right-to-left override that
// makes "untracked-<RLO>gnp.js" read as "untracked-sj.png", a newline and a
// tab. Each shows escaped, the way git's status quotes it, in the status
// list, in the file's details and under "Files deleted" of the Clean
// confirmation; and the file the screen names is the file that is there.
// Branch names beyond plain ASCII (a quote, an umlaut) among enough others
// to make the refs a large answer reach the Branches view and the branch
// picker as they are.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git } from "../harness.mjs";

const RLO = "\u202E";
const DISGUISED = `untracked-${RLO}gnp.js`;
const NEWLINE = "line\nbreak.txt";
const TAB = "tab\there.txt";

const ODD_BRANCHES = ['a-quo"te', "a-gr\u00fcn"];

const SHOWN = {
  [DISGUISED]: '"untracked-\\u202Egnp.js"',
  [NEWLINE]: '"line\\nbreak.txt"',
  [TAB]: '"tab\\there.txt"',
};

function fail(message) {
  throw new Error(message);
}

function prepare(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  git(folder, "config", "user.name", "Names Tester");
  git(folder, "config", "user.email", "tester@example.com");
  writeFileSync(join(folder, TAB), "tab one\n");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "A tracked file with a tab in its name");
  const creates = [...ODD_BRANCHES, ...Array.from({ length: 2000 }, (_, i) => `many/b${String(i).padStart(4, "0")}`)]
    .map((name) => `create refs/heads/${name} HEAD\n`)
    .join("");
  const made = spawnSync("git", ["update-ref", "--stdin"], { cwd: folder, input: creates, encoding: "utf8" });
  if (made.status !== 0) fail(`git update-ref failed: ${made.stderr}`);
  writeFileSync(join(folder, TAB), "tab two\n");
  writeFileSync(join(folder, DISGUISED), "not a picture\n");
  writeFileSync(join(folder, NEWLINE), "two lines of name\n");
  return folder;
}

/** No bidirectional control, newline or tab reaches the screen's text. */
function assertNothingHidden(text, where) {
  if (/[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C\n\t]/.test(text)) fail(`${where} shows a raw control: ${JSON.stringify(text)}`);
}

export default async function (app) {
  const repo = prepare(join(app.work, "names"));
  const palette = async (text) => {
    await app.chord(app.Keys.CONTROL, "k");
    await app.type("[cmdk-input]", text);
    await app.waitFor('[cmdk-item][data-selected="true"]', { text });
    await app.chord(app.Keys.ENTER);
  };
  // The status rows' text, keyed by the exact path each row stands for.
  const statusRows = () =>
    app.execute(`return Object.fromEntries([...document.querySelectorAll('[data-testid="status-file"]')]
      .map((e) => [e.getAttribute("data-path"), e.querySelector(".file-name").textContent]));`);

  await app.step("open the repository", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.click(app.id("catalogue-row"), { text: "names" });
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("workspace"));
  });

  await app.step("the status shows each name escaped", async () => {
    const rows = await app.waitUntil("all three files in the status", async () => {
      const seen = await statusRows();
      return Object.keys(SHOWN).every((name) => name in seen) ? seen : null;
    });
    for (const [name, shown] of Object.entries(SHOWN)) {
      if (rows[name] !== shown) fail(`the status shows ${JSON.stringify(name)} as ${JSON.stringify(rows[name])}, not ${shown}`);
      assertNothingHidden(rows[name], "the status");
    }
    if (Object.values(rows).some((text) => text.includes("sj.png"))) fail("the override still reorders the name");
  });

  await app.step("the details of the file name it escaped", async () => {
    await app.execute(
      `[...document.querySelectorAll('[data-testid="status-file"]')].find((e) => e.getAttribute("data-path") === arguments[0]).click();`,
      TAB,
    );
    const shown = await app.waitUntil("the diff of the tab file", async () => {
      const text = await app.execute(`const e = document.querySelector('[data-testid="diff-path"]'); return e ? e.textContent : null;`);
      return text === SHOWN[TAB] ? text : null;
    });
    assertNothingHidden(shown, "the details");
    await app.waitFor('[data-testid="diff-line"][data-kind="add"]', { text: "tab two" });
  });

  await app.step("the Clean confirmation lists the files it deletes escaped", async () => {
    await palette("Operation: Clean untracked files");
    await app.waitFor(app.id("op-field-includeIgnored"));
    await app.click(app.id("operation-plan"));
    await app.waitFor(app.id("operation-deleted"));
    const items = await app.execute(
      `return [...document.querySelectorAll('[data-testid="operation-deleted"] [role="option"]')].map((e) => e.textContent);`,
    );
    const expected = [SHOWN[DISGUISED], SHOWN[NEWLINE]].sort();
    if (JSON.stringify([...items].sort()) !== JSON.stringify(expected)) {
      fail(`"Files deleted" lists ${JSON.stringify(items)}, not ${JSON.stringify(expected)}`);
    }
    items.forEach((item) => assertNothingHidden(item, '"Files deleted"'));
  });

  await app.step("nothing was deleted before Run", async () => {
    await app.click(app.id("operation-cancel"));
    await app.waitGone(app.id("operation-flow"));
    for (const name of [DISGUISED, NEWLINE]) if (!existsSync(join(repo, name))) fail(`${JSON.stringify(name)} is gone`);
  });

  await app.step("branch names with a quote and an umlaut show whole among 2,000 branches", async () => {
    const names = (row) =>
      app.execute(`return [...document.querySelectorAll('[data-testid="${row}"]')].map((e) => e.getAttribute("data-name"));`);
    await app.click(".view-nav .nav-item", { text: "Branches and tags" });
    await app.waitUntil("the odd names in the Branches view", async () => {
      const shown = await names("ref-row");
      return ODD_BRANCHES.every((name) => shown.includes(name)) ? shown : null;
    });
    await app.click(".view-nav .nav-item", { text: "Changes" });
    await app.click(app.id("workspace-branch"));
    await app.waitUntil("the odd names in the branch picker", async () => {
      const shown = await names("picker-row");
      return ODD_BRANCHES.every((name) => shown.includes(name)) ? shown : null;
    });
    await app.execute(`document.querySelector(".modal-close").click()`);
  });
}
