// A bridge for unit tests that answers commands from a table and records
// every call, in order, so a test can check what the screen asked for.
import { vi } from "vitest";
import { setBridge, type RawBridge } from "../bridge/client";

export type CommandHandlers = Record<string, (args: any) => unknown>;

/** Installs the fake bridge; the returned list fills with [command, args] as calls arrive. */
export function answerCommands(handlers: CommandHandlers): [string, any][] {
  const calls: [string, any][] = [];
  const bridge: RawBridge = {
    invoke: vi.fn(async (cmd: string, args: object) => {
      calls.push([cmd, args]);
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    }),
    shell: vi.fn(async () => null),
    listen: vi.fn(async () => () => {}),
  };
  setBridge(bridge);
  return calls;
}

/** Answers the two ref reads (names and ids, then upstreams) for `refs()`, as the native side splits them. */
export function refAnswers(refs: () => readonly { name: string; oid: string; upstream?: string | null }[]): CommandHandlers {
  return {
    repository_ref_names: () => ({ names: refs().map((r) => r.name), oids: refs().map((r) => r.oid) }),
    repository_branch_tracking: () => refs().filter((r) => r.name.startsWith("refs/heads/") && r.upstream),
  };
}
