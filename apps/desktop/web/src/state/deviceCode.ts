// A device-code sign-in as the user sees it: a code to type on a page, a
// wait while the page is approved, then success, refusal or expiry. The same
// flow serves the cloud account and the provider connections; each gives its
// own start, poll and cancel.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { Json } from "../bridge/commands/accounts";

export interface DeviceCodeStart {
  userCode: string;
  verificationUri: string;
  /** Seconds the code stays valid, if the service said. */
  expiresIn: number | null;
  /** Seconds between polls. */
  interval: number;
}

export type PollOutcome = { status: "pending"; slowDown?: boolean } | { status: "approved"; answer: Json } | { status: "denied" } | { status: "expired" };

export interface DeviceCodeDriver {
  start(): Promise<DeviceCodeStart>;
  poll(): Promise<PollOutcome>;
  cancel(): Promise<unknown>;
}

export type DeviceCodeState =
  | { phase: "idle" }
  | { phase: "starting" }
  | { phase: "waiting"; start: DeviceCodeStart; expiresAt: number | null }
  | { phase: "approved"; answer: Json }
  | { phase: "denied" }
  | { phase: "expired" }
  | { phase: "cancelled" }
  | { phase: "failed"; error: unknown };

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** Reads a number of seconds from any of `keys`. */
function seconds(answer: Json, keys: string[]): number | null {
  for (const k of keys) {
    const v = answer[k];
    if (typeof v === "number" && Number.isFinite(v) && v > 0) return v;
  }
  return null;
}

/** The start answer of either service, in one shape. */
export function readStart(answer: Json): DeviceCodeStart {
  const userCode = typeof answer.userCode === "string" ? answer.userCode : "";
  const verificationUri =
    typeof answer.verificationUri === "string"
      ? answer.verificationUri
      : typeof answer.verificationUrl === "string"
        ? answer.verificationUrl
        : "";
  return {
    userCode,
    verificationUri,
    expiresIn: seconds(answer, ["expiresInSecs", "expiresIn"]),
    interval: seconds(answer, ["intervalSecs", "interval"]) ?? 5,
  };
}

/** A poll answer of either service, in one shape; anything unknown keeps waiting. */
export function readPoll(answer: Json): PollOutcome {
  const status = typeof answer.status === "string" ? answer.status : "";
  if (status === "approved" || status === "connected" || status === "complete") return { status: "approved", answer };
  if (status === "denied") return { status: "denied" };
  if (status === "expired") return { status: "expired" };
  return { status: "pending", slowDown: answer.slowDown === true };
}

export class DeviceCodeFlow {
  /** The sign-in as the panel draws it. */
  readonly store: StoreApi<DeviceCodeState> = createStore<DeviceCodeState>(() => ({ phase: "idle" }));
  private disposed = false;
  private timer: unknown = null;
  private generation = 0;
  private interval = 5;

  constructor(
    private readonly driver: DeviceCodeDriver,
    private readonly clock: Clock = realClock,
  ) {}

  get state(): DeviceCodeState {
    return this.store.getState();
  }

  subscribe(fn: (s: DeviceCodeState) => void): () => void {
    // A disposed flow tells nobody: its panel is gone.
    return this.store.subscribe((s) => {
      if (!this.disposed) fn(s);
    });
  }

  private set(state: DeviceCodeState): void {
    this.store.setState(state, true);
  }

  async begin(): Promise<void> {
    this.stopTimer();
    const gen = ++this.generation;
    this.set({ phase: "starting" });
    try {
      const start = await this.driver.start();
      if (gen !== this.generation) return;
      if (!start.userCode || !start.verificationUri) throw new Error("the sign-in answer carried no code or page");
      this.interval = start.interval;
      const expiresAt = start.expiresIn === null ? null : this.clock.now() + start.expiresIn * 1000;
      this.set({ phase: "waiting", start, expiresAt });
      this.schedule(gen);
    } catch (error) {
      if (gen === this.generation) this.set({ phase: "failed", error });
    }
  }

  /** Seconds left before the code expires, or null when unknown. */
  remaining(): number | null {
    if (this.state.phase !== "waiting" || this.state.expiresAt === null) return null;
    return Math.max(0, Math.ceil((this.state.expiresAt - this.clock.now()) / 1000));
  }

  private schedule(gen: number): void {
    this.timer = this.clock.setTimeout(() => void this.tick(gen), this.interval * 1000);
  }

  private async tick(gen: number): Promise<void> {
    this.timer = null;
    if (gen !== this.generation || this.state.phase !== "waiting") return;
    if (this.state.expiresAt !== null && this.clock.now() >= this.state.expiresAt) {
      this.generation++;
      this.set({ phase: "expired" });
      void this.driver.cancel().catch(() => undefined);
      return;
    }
    let outcome: PollOutcome;
    try {
      outcome = await this.driver.poll();
    } catch (error) {
      if (gen === this.generation) this.set({ phase: "failed", error });
      return;
    }
    if (gen !== this.generation) return;
    if (outcome.status === "pending") {
      if (outcome.slowDown) this.interval += 5;
      this.schedule(gen);
    } else if (outcome.status === "approved") {
      this.set({ phase: "approved", answer: outcome.answer });
    } else {
      this.set({ phase: outcome.status });
    }
  }

  /** Stops waiting; a poll already on its way is ignored when it answers. */
  async cancel(): Promise<void> {
    if (this.state.phase !== "waiting" && this.state.phase !== "starting") return;
    this.generation++;
    this.stopTimer();
    this.set({ phase: "cancelled" });
    try {
      await this.driver.cancel();
    } catch {
      // The attempt is dropped here either way; the service lets it expire.
    }
  }

  dispose(): void {
    this.generation++;
    this.stopTimer();
    this.disposed = true;
  }

  private stopTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
