import { spawn } from "node:child_process";
import { runScenario, Skip, SKIP } from "../harness.mjs";

// The command line the in-program benchmarks share: --program is required,
// every other option has a default; a missing program prints the usage.
// `--busy N` runs N CPU-bound jobs beside the program for the whole run, the
// way a build or a second program loads a user's machine; `load` names it.
export function benchOptions(usage, defaults) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 ? args[at + 1] : fallback;
  };
  const program = option("program");
  if (!program) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  const chosen = { program };
  for (const [name, fallback] of Object.entries(defaults)) chosen[name] = option(name, fallback);
  chosen.busy = Math.max(0, Number(option("busy", "0")) || 0);
  chosen.load = chosen.busy ? `busy: ${chosen.busy} CPU-bound job(s) running beside it` : "quiet";
  return chosen;
}

// Runs `body` against the real program as a scenario does; a machine that
// cannot run the program ends the benchmark as skipped.
// The `busy` jobs of the options run until the body ends, whatever way it ends.
export async function inProgram(config, body) {
  const jobs = Array.from({ length: config.busy ?? 0 }, () =>
    spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }),
  );
  const stopJobs = () => jobs.forEach((job) => job.exitCode === null && job.kill("SIGKILL"));
  process.once("exit", stopJobs);
  try {
    await runScenario(config, body);
  } catch (error) {
    if (error instanceof Skip) {
      console.log(`skipped: ${error.message}`);
      process.exit(SKIP);
    }
    throw error;
  } finally {
    stopJobs();
  }
}

// A time to one decimal place, as the benchmarks print them; null stays null.
export const round = (v) => (v == null ? null : Math.round(v * 10) / 10);

// The middle of `values` (the upper one of an even count); null for none.
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : null;
};

// Adds the repository at `path` through the start screen, as a user does,
// once the program is ready.
export async function addRepository(app, path) {
  await app.waitFor('[data-testid="app"][data-phase="ready"]');
  await app.click(app.id("catalogue-add"));
  await app.type(app.id("add-path"), path);
  await app.click(app.id("add-submit"));
}

// Adds the repository at `path` and opens the one listed as `name`.
export async function openRepository(app, path, name) {
  await addRepository(app, path);
  await app.click(app.id("catalogue-row"), { text: name });
  await app.click(app.id("details-open"));
}
