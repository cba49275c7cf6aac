import { runScenario, Skip, SKIP } from "../harness.mjs";

// The command line the in-program benchmarks share: --program is required,
// every other option has a default; a missing program prints the usage.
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
  return chosen;
}

// Runs `body` against the real program as a scenario does; a machine that
// cannot run the program ends the benchmark as skipped.
export async function inProgram(config, body) {
  try {
    await runScenario(config, body);
  } catch (error) {
    if (error instanceof Skip) {
      console.log(`skipped: ${error.message}`);
      process.exit(SKIP);
    }
    throw error;
  }
}

// A time to one decimal place, as the benchmarks print them; null stays null.
export const round = (v) => (v == null ? null : Math.round(v * 10) / 10);
