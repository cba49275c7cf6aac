// The start-up handshake with the native side. The page pings the core
// until it answers, subscribes to the events, loads the catalogue and then
// reports `launch_ready` exactly once, also when a step before failed, so
// that the main window appears and shows the error instead of staying hidden
// behind the splash.

import { CommandFailure, toFailure } from "./client";

export const PING_RETRY_DELAYS_MS: readonly number[] = [100, 250, 500, 1000, 1500, 2000];
export const SUBSCRIPTION_TIMEOUT_MS = 5000;

export interface HandshakeSteps {
  ping(): Promise<unknown>;
  subscribe(): Promise<unknown>;
  loadCatalogue(): Promise<unknown>;
  ready(): Promise<unknown>;
  sleep(ms: number): Promise<void>;
  /** The text of the failure when the subscriptions do not answer in time. */
  subscriptionTimeoutText: string;
}

export interface HandshakeOutcome {
  failure: CommandFailure | null;
  elapsedMs: number | null;
}

async function pingUntilAnswered(steps: HandshakeSteps): Promise<void> {
  // The only call that is retried: the core may still be starting.
  for (let attempt = 0; ; attempt++) {
    try {
      await steps.ping();
      return;
    } catch (raw) {
      if (attempt >= PING_RETRY_DELAYS_MS.length) throw toFailure("core_ping", raw);
      await steps.sleep(PING_RETRY_DELAYS_MS[attempt]);
    }
  }
}

async function subscribeWithin(steps: HandshakeSteps): Promise<void> {
  let subscribed = false;
  const subscriptions = steps.subscribe().then(() => {
    subscribed = true;
  });
  await Promise.race([subscriptions, steps.sleep(SUBSCRIPTION_TIMEOUT_MS)]);
  if (!subscribed) throw new CommandFailure("listen", null, steps.subscriptionTimeoutText);
}

export async function runHandshake(steps: HandshakeSteps): Promise<HandshakeOutcome> {
  let failure: CommandFailure | null = null;
  try {
    await pingUntilAnswered(steps);
    await subscribeWithin(steps);
    await steps.loadCatalogue();
  } catch (raw) {
    failure = toFailure("start", raw);
  }
  let elapsedMs: number | null = null;
  try {
    const answer = await steps.ready();
    elapsedMs = typeof answer === "number" ? answer : null;
  } catch (raw) {
    failure = failure ?? toFailure("launch_ready", raw);
  }
  return { failure, elapsedMs };
}
