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
