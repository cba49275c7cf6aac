import { describe, expect, it, vi } from "vitest";
import { runHandshake, SUBSCRIPTION_TIMEOUT_MS, type HandshakeSteps } from "./handshake";

function steps(overrides: Partial<HandshakeSteps> = {}) {
  const slept: number[] = [];
  const base: HandshakeSteps = {
    ping: vi.fn(async () => null),
    subscribe: vi.fn(async () => []),
    loadCatalogue: vi.fn(async () => undefined),
    ready: vi.fn(async () => 420),
    // Retry pauses pass at once; the subscription time-out never fires
    // unless a test lets real (fake-timer) time pass.
    sleep: vi.fn((ms: number) => {
      if (ms === SUBSCRIPTION_TIMEOUT_MS) return new Promise<void>(() => {});
      slept.push(ms);
      return Promise.resolve();
    }),
    subscriptionTimeoutText: "subscriptions timed out",
    ...overrides,
  };
  return { s: base, slept };
}

const never = () => new Promise<never>(() => {});

describe("runHandshake", () => {
  it("runs ping, subscriptions, catalogue and ready in order, once each", async () => {
    const order: string[] = [];
    const { s } = steps({
      ping: async () => order.push("ping"),
      subscribe: async () => order.push("subscribe"),
      loadCatalogue: async () => order.push("catalogue"),
      ready: async () => (order.push("ready"), 120),
    });
    await expect(runHandshake(s)).resolves.toEqual({ failure: null, elapsedMs: 120 });
    expect(order).toEqual(["ping", "subscribe", "catalogue", "ready"]);
  });

  it("retries the ping after 100, 250, 500, 1000, 1500 and 2000 ms and then succeeds", async () => {
    let calls = 0;
    const { s, slept } = steps({
      ping: async () => {
        if (++calls < 7) throw "core not ready";
        return null;
      },
      sleep: (ms) => {
        if (ms === SUBSCRIPTION_TIMEOUT_MS) return new Promise<void>(() => {});
        slept.push(ms);
        return Promise.resolve();
      },
    });
    const outcome = await runHandshake(s);
    expect(outcome.failure).toBeNull();
    expect(calls).toBe(7);
    expect(slept).toEqual([100, 250, 500, 1000, 1500, 2000]);
  });

  it("gives up after the last retry, skips the rest and still reports ready exactly once", async () => {
    const ping = vi.fn(async () => Promise.reject({ code: "KVR-X", summary: "Core down.", whatHappened: "a", whatRemainsSafe: "b", recommendedAction: "c" }));
    const { s } = steps({ ping });
    const outcome = await runHandshake(s);
    expect(ping).toHaveBeenCalledTimes(7);
    expect(s.subscribe).not.toHaveBeenCalled();
    expect(s.loadCatalogue).not.toHaveBeenCalled();
    expect(s.ready).toHaveBeenCalledTimes(1);
    expect(outcome.failure?.kvr?.summary).toBe("Core down.");
  });

  it("fails when the subscriptions do not answer within 5000 ms, and reports ready once", async () => {
    vi.useFakeTimers();
    try {
      const { s } = steps({
        subscribe: never,
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      });
      const pending = runHandshake(s);
      await vi.advanceTimersByTimeAsync(SUBSCRIPTION_TIMEOUT_MS - 1);
      expect(s.ready).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      const outcome = await pending;
      expect(outcome.failure?.message).toBe("subscriptions timed out");
      expect(s.loadCatalogue).not.toHaveBeenCalled();
      expect(s.ready).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the first failure when ready fails too, and shows ready's failure when it is the only one", async () => {
    const first = await runHandshake(
      steps({ loadCatalogue: async () => Promise.reject("no catalogue"), ready: async () => Promise.reject("no window") }).s,
    );
    expect(first.failure?.message).toBe("no catalogue");
    const only = await runHandshake(steps({ ready: async () => Promise.reject("the main window is unavailable") }).s);
    expect(only.failure?.message).toBe("the main window is unavailable");
  });
});
