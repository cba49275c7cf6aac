// Runs the real program under a private X server with a fresh home folder
// and drives its main window through WebKitWebDriver. The program only
// accepts automation because the driver starts it with --automation.
//
// A scenario is a module in ./scenarios exporting `default async (app) => {}`;
// `app` offers the helpers below (step, click, type, waitFor, screenshot…).

import { spawn, spawnSync } from "node:child_process";
import { createWriteStream, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Keys, WebDriver } from "./webdriver.mjs";

export const SKIP = 77;

export class Skip extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function onPath(tool) {
  return spawnSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" }).status === 0;
}

/** The tools the harness needs; a missing one skips the tests. */
export function missingTools({ secretService = false } = {}) {
  const tools = ["Xvfb", "WebKitWebDriver", "dbus-run-session", "git"];
  if (secretService) tools.push("gnome-keyring-daemon");
  return tools.filter((tool) => !onPath(tool));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function startXvfb(log, screen = "1600x1000") {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
      detached: true,
    });
    xvfb.stderr.pipe(log, { end: false });
    let display = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not report its display")), 15000);
    xvfb.stdio[3].on("data", (chunk) => {
      display += chunk.toString();
      if (display.includes("\n")) {
        clearTimeout(timer);
        resolve({ process: xvfb, display: `:${display.trim()}` });
      }
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended early (${code})`)));
  });
}

function stopGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // already gone
  }
}

/** The ids of the processes below `root` (read from /proc). */
function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The command name may hold spaces and parentheses; the parent id follows the last ")".
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const queue = [root];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

/** The inodes of the sockets listening on TCP `port` (IPv4 or IPv6). */
function listeningSockets(port) {
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || fields[3] !== "0A") continue;
      if (parseInt(fields[1].split(":").pop(), 16) === port) inodes.add(fields[9]);
    }
  }
  return inodes;
}

/** Whether `root` or a process below it holds one of `inodes`. */
function holdsSocket(root, inodes) {
  for (const pid of [root, ...descendants(root)]) {
    let fds = [];
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        if (target.startsWith("socket:[") && inodes.has(target.slice(8, -1))) return true;
      } catch {
        // closed meanwhile
      }
    }
  }
  return false;
}

/**
 * Waits until the driver started as `child` answers on `port`; false when it
 * ends first (the port was taken) or another process answers there.
 */
async function driverListening(driver, child, port, ms = 30000) {
  const deadline = Date.now() + ms;
  let ended = false;
  child.once("exit", () => (ended = true));
  for (;;) {
    if (ended || child.exitCode !== null) return false;
    try {
      await driver.status();
      return holdsSocket(child.pid, listeningSockets(port));
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer: ${error.message}`);
      await sleep(100);
    }
  }
}

/** The program's application id, whose actions its menu entries are. */
const APPLICATION_ID = "dev.kovra.Desktop";

/** Runs git in `cwd`, failing loudly. */
export function git(cwd, ...args) {
  const result = spawnSync("git", args, {
    cwd,
    encoding: "utf8",
    env: { ...process.env, GIT_AUTHOR_NAME: "Test", GIT_AUTHOR_EMAIL: "test@example.com", GIT_COMMITTER_NAME: "Test", GIT_COMMITTER_EMAIL: "test@example.com" },
  });
  if (result.status !== 0) throw new Error(`git ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout;
}

/** A repository with one commit in `folder`. */
export function makeRepository(folder, file = "README.md") {
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  writeFileSync(join(folder, file), "hello\n");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "First commit");
  return folder;
}

/** The id of `ref` in `repo`. */
export const rev = (repo, ref) => git(repo, "rev-parse", ref).trim();

/** `n` numbered lines ("line 1", ...), the ones `edit` names by number replaced by its text. */
export const numberedLines = (n, edit = {}) =>
  Array.from({ length: n }, (_, i) => edit[i + 1] ?? `line ${i + 1}`).join("\n") + "\n";

/** Writes `content` to `file` in `repo` and commits it alone; returns the commit's id. */
export function commitFile(repo, file, content, message) {
  writeFileSync(join(repo, file), content);
  git(repo, "add", file);
  git(repo, "commit", "-q", "-m", message);
  return rev(repo, "HEAD");
}

/**
 * A bare remote below `work` whose main holds notes.txt of 30 numbered
 * lines, with the user's clone of it ("project") and a colleague's.
 */
export function cloneWithColleague(work) {
  const remote = join(work, "remote.git");
  git(work, "init", "-q", "--bare", "-b", "main", remote);
  const seed = join(work, "seed");
  git(work, "clone", "-q", `file://${remote}`, seed);
  commitFile(seed, "notes.txt", numberedLines(30), "Start the notes");
  git(seed, "push", "-q", "origin", "HEAD:main");
  const repo = join(work, "project");
  git(work, "clone", "-q", `file://${remote}`, repo);
  const colleague = join(work, "colleague");
  git(work, "clone", "-q", `file://${remote}`, colleague);
  return { remote, repo, colleague };
}

/**
 * Starts the program and hands `scenario` an `app` driver. Screenshots and
 * the program's log go to `artifacts`. Throws `Skip` when the machine lacks
 * a tool, any other error when a step fails.
 */
// A scenario may ask for a smaller screen (`screen`, "WIDTHxHEIGHT"): the
// program fits its window into it at start, 16 px narrower and 112 px lower.
/**
 * Runs a command from the palette: types its words and takes the entry that
 * is selected once it reads `expect` (the words themselves by default).
 */
export async function runFromPalette(app, text, expect) {
  await app.chord(app.Keys.CONTROL, "k");
  await app.type("[cmdk-input]", text);
  await app.waitFor('[cmdk-item][data-selected="true"]', { text: expect ?? text });
  await app.chord(app.Keys.ENTER);
}

/** Adds a folder to the catalogue from Home and opens it in a tab of its own. */
export async function openRepository(app, folder, name) {
  await app.click(app.id("tab-home"));
  await app.click(app.id("catalogue-add"));
  await app.type(app.id("add-path"), folder);
  await app.click(app.id("add-submit"));
  await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: name }));
  await app.click(app.id("details-open"));
  await app.waitFor(app.id("repo-tab"), { text: name });
}

export async function runScenario({ program, artifacts, name, env = {}, secretService = false, screen, timeoutMs = 30000 }, scenario) {
  const missing = missingTools({ secretService });
  if (missing.length) throw new Skip(`missing: ${missing.join(", ")}`);
  rmSync(artifacts, { recursive: true, force: true });
  mkdirSync(artifacts, { recursive: true });
  const log = createWriteStream(join(artifacts, "program.log"));
  const home = mkdtempSync(join(tmpdir(), "kovra-e2e-"));
  const work = join(home, "work");
  mkdirSync(work, { recursive: true });
  // A user who commits has an identity; the fresh home gets one.
  writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = Test User\n\temail = test@example.com\n");
  // The keyring keeps its control socket in the runtime folder.
  const runtime = join(home, "run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });

  let xvfb;
  let driverProcess;
  const driver = new WebDriver("");
  let stepNumber = 0;
  try {
    xvfb = await startXvfb(log, screen);
    const childEnv = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_RUNTIME_DIR: secretService ? runtime : undefined,
      DISPLAY: xvfb.display,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      KOVRA_TEST_REPORT: "1",
      ...env,
    };
    for (const key of Object.keys(childEnv)) if (childEnv[key] === undefined) delete childEnv[key];
    // The driver starts the program; both share a private session bus so
    // that the single-instance check sees no other copy. A scenario that
    // keeps secrets gets an unlocked keyring (the Secret Service) on that
    // bus, living in the throw-away home.
    const driverCommand = (port) =>
      secretService
        ? [
            "--",
            "sh",
            "-c",
            'printf "%s" kovra-e2e-keyring | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || exit 3; exec WebKitWebDriver --port="$0"',
            String(port),
          ]
        : ["--", "WebKitWebDriver", `--port=${port}`];
    // The port is free when chosen but not held: a scenario running beside
    // this one may take it first. Then this driver cannot listen and ends,
    // and another port is tried; the driver answering must be this run's.
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      driverProcess = spawn("dbus-run-session", driverCommand(port), {
        env: childEnv,
        cwd: home,
        stdio: ["ignore", "pipe", "pipe"],
        detached: true,
      });
      driverProcess.stdout.pipe(log, { end: false });
      driverProcess.stderr.pipe(log, { end: false });
      driver.baseUrl = `http://127.0.0.1:${port}`;
      if (await driverListening(driver, driverProcess, port)) break;
      stopGroup(driverProcess);
      if (attempt >= 5) throw new Error(`WebKitWebDriver did not start (port ${port}); see program.log`);
    }
    await driver.newSession({
      "webkitgtk:browserOptions": { binary: program, args: ["--automation"] },
    });

    const logText = () => {
      try {
        return readFileSync(join(artifacts, "program.log"), "utf8");
      } catch {
        return "";
      }
    };

    async function waitUntil(what, probe, ms = timeoutMs) {
      const deadline = Date.now() + ms;
      let last;
      for (;;) {
        try {
          const value = await probe();
          if (value) return value;
        } catch (error) {
          last = error;
        }
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
        await sleep(100);
      }
    }

    // A screen that re-renders between finding an element and using it leaves
    // the driver holding a node that no longer exists; look it up again.
    const onFreshElement = async (css, options, use) => {
      for (let attempt = 1; ; attempt++) {
        const element = await app.waitFor(css, options);
        try {
          return await use(element);
        } catch (error) {
          if (attempt >= 5 || !/stale element/i.test(String(error?.message))) throw error;
        }
      }
    };
    const app = {
      driver,
      home,
      work,
      Keys,
      /** CSS for an element by its data-testid. */
      id: (testId) => `[data-testid="${testId}"]`,
      async screenshot(label) {
        const file = join(artifacts, `${String(++stepNumber).padStart(2, "0")}-${label.replace(/[^\w.-]+/g, "-")}.png`);
        writeFileSync(file, await driver.screenshot());
        return file;
      },
      /** Runs one step; a screenshot is saved after it (unless the step ends the program), also when it fails. */
      async step(label, body, { screenshot = true } = {}) {
        process.stdout.write(`  step: ${label}\n`);
        try {
          await body();
        } catch (error) {
          await app.screenshot(`${label}-FAILED`).catch(() => {});
          error.message = `step "${label}" failed: ${error.message}`;
          throw error;
        }
        if (screenshot) await app.screenshot(label);
      },
      waitUntil,
      /** Runs `use` on the element matching `css`, finding it again if the screen re-rendered it. */
      onFresh: onFreshElement,
      /** The first element matching `css` (optionally whose text contains `text`), once it exists. */
      async waitFor(css, { text, timeout } = {}) {
        return waitUntil(text ? `${css} with text "${text}"` : css, () => driver.findWithText(css, text), timeout);
      },
      async waitGone(css, { timeout } = {}) {
        await waitUntil(`${css} to disappear`, async () => (await driver.findAll(css)).length === 0, timeout);
      },
      async click(css, options) {
        return onFreshElement(css, options, async (element) => {
          await driver.click(element);
          return element;
        });
      },
      async type(css, text, { clear = true } = {}) {
        return onFreshElement(css, {}, async (element) => {
          if (clear) await driver.clear(element);
          await driver.sendKeys(element, text);
          return element;
        });
      },
      /** The text content of the first element matching `css`. */
      async text(css) {
        return onFreshElement(css, {}, (element) => driver.textContent(element));
      },
      async attribute(css, name) {
        return onFreshElement(css, {}, (element) => driver.attribute(element, name));
      },
      /** Runs script in the page (the body of a function; `arguments` holds args). */
      execute: (script, ...args) => driver.execute(script, args),
      /** Delivers an event the way the shell does. */
      emit: (event, payload) => driver.execute("window.__KOVRA__.event(arguments[0], arguments[1]);", [event, payload]),
      chord: (...keys) => driver.chord(keys),
      /** The id of the running program's process, or null once it has ended. */
      programPid() {
        const found = descendants(driverProcess.pid).find((pid) => {
          try {
            const state = readFileSync(`/proc/${pid}/stat`, "utf8");
            if (state.slice(state.lastIndexOf(")") + 2).startsWith("Z")) return false;
            return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").includes("--automation");
          } catch {
            return false;
          }
        });
        return found ?? null;
      },
      /**
       * Chooses a menu entry of the program (e.g. "shell:quit", what Ctrl+Q
       * does) through its application actions on the private session bus,
       * the way the menu and its shortcuts reach the shell. WebDriver's keys
       * go to the page only and never reach the window's shortcuts.
       */
      menu(entry) {
        const running = app.programPid();
        if (!running) throw new Error("the program is not running");
        const bus = readFileSync(`/proc/${running}/environ`, "utf8")
          .split("\0")
          .find((v) => v.startsWith("DBUS_SESSION_BUS_ADDRESS="));
        if (!bus) throw new Error("the program has no session bus");
        const path = "/" + APPLICATION_ID.replaceAll(".", "/").replaceAll("-", "_");
        const call = spawnSync(
          "gdbus",
          ["call", "--session", "--dest", APPLICATION_ID, "--object-path", path, "--method", "org.gtk.Actions.Activate",
            "menu", `[<'${entry}'>]`, "{}"],
          { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.slice(bus.indexOf("=") + 1) }, encoding: "utf8" },
        );
        if (call.status !== 0) throw new Error(`choosing ${entry} failed: ${call.stderr}`);
      },
      /**
       * The text the window shows now, as a person reads it: what is drawn
       * (a closed "Details" toggle's content is not), leaving out the exact
       * Git command lines, where full ids and ref names belong.
       */
      async visibleText() {
        return app.execute(`
          const commands = [...document.querySelectorAll("[data-command-line]")];
          const before = commands.map((e) => e.style.display);
          for (const e of commands) e.style.display = "none";
          try {
            return document.body.innerText;
          } finally {
            commands.forEach((e, i) => (e.style.display = before[i]));
          }`);
      },
      /**
       * Fails when the window names a commit by its full id or a branch by its
       * full ref name ("refs/heads/…") outside the exact command lines: things
       * are named as the user knows them.
       */
      async expectPlainNames(where) {
        const text = await app.visibleText();
        const found = text.match(/\b[0-9a-f]{40}(?:[0-9a-f]{24})?\b|refs\/heads\/\S*/);
        if (found) {
          await app.screenshot(`plain-names-${where}`).catch(() => {});
          const at = text.indexOf(found[0]);
          throw new Error(`${where}: the window shows ${JSON.stringify(found[0])} in "${text.slice(Math.max(0, at - 80), at + 80)}"`);
        }
      },
      log: logText,
      async waitForLog(pattern, ms) {
        return waitUntil(`the program to log ${pattern}`, async () => pattern.test(logText()), ms);
      },
    };
    await scenario(app);
  } finally {
    await driver.deleteSession().catch(() => {});
    stopGroup(driverProcess);
    stopGroup(xvfb?.process);
    await sleep(200);
    log.end();
    rmSync(home, { recursive: true, force: true });
  }
  void name;
}
