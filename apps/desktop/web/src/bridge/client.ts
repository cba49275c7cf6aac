// The one command client of the interface. Every call to the native side
// goes through `invoke` (application commands), `shell` (the few shell
// operations the main window may use) or `listen` (events); nothing else
// touches `window.__KOVRA__`.
//
// Command names and their argument shapes are declared in `CommandMap`,
// which the files in ./commands extend, one file per area. Keys are
// camelCase exactly as the native handlers decode them.

import { t } from "../texts";
import type { EventMap, EventName } from "./events";
import type { KvrError } from "./records";
import type { Shape } from "./shape";

export type { KvrError } from "./records";

// Extended by ./commands/*.ts through declaration merging:
//   declare module "../client" { interface CommandMap { name: { args: {...}; result: T } } }
// eslint-disable-next-line @typescript-eslint/no-empty-interface
export interface CommandMap {}
export type CommandName = keyof CommandMap;
type ArgsOf<K extends CommandName> = CommandMap[K] extends { args: infer A } ? A : never;
type ResultOf<K extends CommandName> = CommandMap[K] extends { result: infer R } ? R : never;

/** The shell's own operations that the main window's page may call. */
export interface ShellOperationMap {
  "app.version": { args: Record<string, never>; result: string };
  "dialog.open": { args: { directory?: boolean; title?: string }; result: string | null };
  "window.toggleMaximize": { args: Record<string, never>; result: null };
  "window.startDragging": { args: Record<string, never>; result: null };
  /** While guarded, quitting or closing the main window sends "close-requested" instead. */
  "app.guardClose": { args: { guarded: boolean }; result: null };
  /** Quits (or closes the calling window) without asking: the user already agreed. */
  "app.quit": { args: Record<string, never>; result: null };
  "window.close": { args: Record<string, never>; result: null };
}
export type ShellOperation = keyof ShellOperationMap;

/** What the shell injects as `window.__KOVRA__`. */
export interface RawBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  shell(op: string, args: object): Promise<unknown>;
  listen(name: string, callback: (message: { event: string; payload: unknown }) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __KOVRA__?: RawBridge;
  }
}

/**
 * A refused or failed call. `kvr` holds the structured error when the command
 * answered one; otherwise `message` is the plain text the bridge or the
 * shell gave.
 */
export class CommandFailure extends Error {
  readonly command: string;
  readonly kvr: KvrError | null;

  constructor(command: string, kvr: KvrError | null, text: string) {
    super(kvr ? kvr.summary : text);
    this.name = "CommandFailure";
    this.command = command;
    this.kvr = kvr;
  }
}

export function isKvrError(value: unknown): value is KvrError {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return ["code", "summary", "whatHappened", "whatRemainsSafe", "recommendedAction"].every(
    (key) => typeof v[key] === "string",
  );
}

/** Turns whatever a call rejected with into a `CommandFailure`. */
export function toFailure(command: string, raw: unknown): CommandFailure {
  if (raw instanceof CommandFailure) return raw;
  if (isKvrError(raw)) return new CommandFailure(command, raw, raw.summary);
  if (typeof raw === "string") return new CommandFailure(command, null, raw);
  if (raw instanceof Error) return new CommandFailure(command, null, raw.message);
  let text: string;
  try {
    text = JSON.stringify(raw) ?? String(raw);
  } catch {
    text = String(raw);
  }
  return new CommandFailure(command, null, text);
}

/** The code of the page's own error for an answer of the wrong shape. */
export const ANSWER_SHAPE = "KVR-INTERFACE-0001";

/** The four sentences for an answer to `command` that fails its shape check. */
export function answerShapeError(command: string, problem: string): KvrError {
  return {
    code: ANSWER_SHAPE,
    summary: t("common.error.answerShape.summary"),
    whatHappened: t("common.error.answerShape.whatHappened", { command, problem }),
    whatRemainsSafe: t("common.error.answerShape.whatRemainsSafe"),
    recommendedAction: t("common.error.answerShape.recommendedAction"),
  };
}

// Each command area declares the shapes of its answers next to their types.
const answerShapes = new Map<string, Shape<unknown>>();
export function declareAnswerShapes(shapes: { [K in CommandName]?: Shape<ResultOf<K>> }): void {
  for (const [name, shape] of Object.entries(shapes)) answerShapes.set(name, shape as Shape<unknown>);
}

// The end-to-end tests replace an answer with one of a wrong shape; the seam
// exists only in a page driven by WebDriver, which only a test or developer
// build of the program accepts.
const substitutes = new Map<string, unknown>();
if (typeof window !== "undefined" && typeof navigator !== "undefined" && navigator.webdriver === true) {
  Object.defineProperty(window, "__KOVRA_TEST__", {
    value: Object.freeze({
      replaceNextAnswer(command: string, value: unknown) {
        substitutes.set(command, value);
      },
    }),
  });
}

function checked(name: string, answer: unknown): unknown {
  if (substitutes.has(name)) {
    answer = substitutes.get(name);
    substitutes.delete(name);
  }
  const shape = answerShapes.get(name);
  const wrong = shape?.(answer, "");
  if (wrong) {
    const kvr = answerShapeError(name, wrong);
    throw new CommandFailure(name, kvr, kvr.summary);
  }
  return answer;
}

const UNAVAILABLE = "the command bridge is unavailable";
let override: RawBridge | null | undefined;

/** Replaces the bridge (tests); `undefined` goes back to the real one. */
export function setBridge(bridge: RawBridge | null | undefined): void {
  override = bridge;
}

function bridge(): RawBridge | null {
  if (override !== undefined) return override;
  return typeof window !== "undefined" ? window.__KOVRA__ ?? null : null;
}

export function bridgeAvailable(): boolean {
  return bridge() !== null;
}

/** Calls one application command. Rejects with a `CommandFailure`. */
export async function invoke<K extends CommandName>(name: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
  const b = bridge();
  if (!b) throw new CommandFailure(name, null, UNAVAILABLE);
  let answer: unknown;
  const sent = performance.now();
  try {
    answer = await b.invoke(name, (args ?? {}) as object);
  } catch (raw) {
    throw toFailure(name, raw);
  } finally {
    timed(name, sent);
  }
  return checked(name, answer) as ResultOf<K>;
}

// The latest round trip of each command is kept in the page's performance
// timeline (one entry per command name, so a long session holds no more),
// so what a user waits for after a click can be taken apart into the
// commands it waited on.
function timed(name: string, sent: number) {
  try {
    const entry = `kovra.command.${name}`;
    performance.clearMeasures(entry);
    performance.measure(entry, { start: sent, end: performance.now() });
  } catch {
    // An engine without measures between times only loses the record.
  }
}

/** Calls one of the shell's own operations. Rejects with a `CommandFailure`. */
export async function shell<K extends ShellOperation>(
  op: K,
  args: ShellOperationMap[K]["args"],
): Promise<ShellOperationMap[K]["result"]> {
  const b = bridge();
  if (!b) throw new CommandFailure(op, null, UNAVAILABLE);
  try {
    return (await b.shell(op, args ?? {})) as ShellOperationMap[K]["result"];
  } catch (raw) {
    throw toFailure(op, raw);
  }
}

/** Subscribes to one event; resolves to the function that unsubscribes. */
export async function listen<E extends EventName>(
  name: E,
  handler: (payload: EventMap[E]) => void,
): Promise<() => void> {
  const b = bridge();
  if (!b) throw new CommandFailure(name, null, UNAVAILABLE);
  return b.listen(name, (message) => handler(message.payload as EventMap[E]));
}
