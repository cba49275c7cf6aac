#!/usr/bin/env node
// Runs the end-to-end scenarios in ./scenarios against the real program.
//   node tests/e2e/run.mjs --program build/apps/desktop/kovra --artifacts DIR [--only NAME]
// Exit status: 0 all passed, 1 a step failed, 77 the machine cannot run them
// (no virtual display or WebDriver service).
import { readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { missingTools, runScenario, Skip, SKIP } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : undefined;
};
const program = option("program");
const artifacts = resolve(option("artifacts") ?? "e2e-artifacts");
const only = option("only");
if (!program) {
  console.error("usage: run.mjs --program PATH [--artifacts DIR] [--only NAME]");
  process.exit(2);
}

const scenarios = readdirSync(join(here, "scenarios"))
  .filter((f) => f.endsWith(".mjs"))
  .map((f) => f.replace(/\.mjs$/, ""))
  .filter((name) => !only || name === only)
  .sort();
// A name that matches nothing (a renamed scenario the build still lists) is
// a failure, never a pass or a skip with nothing run.
if (scenarios.length === 0) {
  console.error(`no scenario is named ${only ?? "anything"} in ${join(here, "scenarios")}`);
  process.exit(1);
}

const missing = missingTools();
if (missing.length) {
  console.log(`skipped: this machine has no ${missing.join(", ")}`);
  process.exit(SKIP);
}

let failed = 0;
let skipped = 0;
for (const name of scenarios) {
  const module = await import(pathToFileURL(join(here, "scenarios", `${name}.mjs`)).href);
  const started = Date.now();
  console.log(`scenario ${name}`);
  // A scenario may start services of its own (`setup`, answering the
  // environment the program needs and a `close`) and ask for a keyring.
  let services = null;
  try {
    services = module.setup ? await module.setup() : null;
    await runScenario(
      {
        program: resolve(program),
        artifacts: join(artifacts, name),
        name,
        env: { ...(module.env ?? {}), ...(services?.env ?? {}) },
        secretService: module.secretService === true,
        screen: module.screen,
      },
      (app) => module.default(app, services),
    );
    console.log(`passed ${name} (${Date.now() - started} ms); screenshots in ${join(artifacts, name)}`);
  } catch (error) {
    if (error instanceof Skip) {
      // One scenario's missing tool (a keyring, say) does not hide the
      // others' results.
      console.log(`skipped ${name}: ${error.message}`);
      skipped++;
      continue;
    }
    failed++;
    console.error(`FAILED ${name}: ${error.stack ?? error}`);
    console.error(`screenshots and the program's log are in ${join(artifacts, name)}`);
  } finally {
    await services?.close?.();
  }
}
process.exit(failed ? 1 : skipped === scenarios.length ? SKIP : 0);
