import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DeviceCodeFlow, readPoll, readStart, type Clock, type DeviceCodeDriver, type PollOutcome } from "../../state/deviceCode";
import { DeviceCodeView } from "./DeviceCodeView";

/** A clock the test moves by hand. */
function manualClock() {
  let now = 1_000_000;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let next = 1;
  const clock: Clock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      const id = next++;
      timers.push({ at: now + ms, fn, id });
      return id;
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  async function advance(ms: number) {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    for (const t of due) t.fn();
    // let the poll's promise settle
    for (let i = 0; i < 5; i++) await Promise.resolve();
  }
  return { clock, advance, pending: () => timers.length };
}

function driver(polls: PollOutcome[]) {
  return {
    start: vi.fn<DeviceCodeDriver["start"]>(async () => ({
      userCode: "WDJB-MJHT",
      verificationUri: "https://example.test/device",
      expiresIn: 30,
      interval: 5,
    })),
    poll: vi.fn<DeviceCodeDriver["poll"]>(async () => polls.shift() ?? { status: "pending" as const }),
    cancel: vi.fn(async () => true),
  } satisfies DeviceCodeDriver;
}

describe("DeviceCodeFlow", () => {
  it("waits with the code, polls on the interval and ends approved", async () => {
    const { clock, advance } = manualClock();
    const d = driver([{ status: "pending" }, { status: "approved", answer: { status: "approved" } }]);
    const flow = new DeviceCodeFlow(d, clock);
    await flow.begin();
    expect(flow.state.phase).toBe("waiting");
    expect(flow.remaining()).toBe(30);
    await advance(4_999);
    expect(d.poll).not.toHaveBeenCalled();
    await advance(1);
    expect(flow.state.phase).toBe("waiting");
    await advance(5_000);
    expect(flow.state.phase).toBe("approved");
    expect(d.poll).toHaveBeenCalledTimes(2);
  });

  it("ends expired once the code's lifetime passes, without polling again, and drops the attempt", async () => {
    const { clock, advance, pending } = manualClock();
    const d = driver([]);
    const flow = new DeviceCodeFlow(d, clock);
    await flow.begin();
    for (let i = 0; i < 6; i++) await advance(5_000);
    expect(flow.state.phase).toBe("expired");
    expect(d.poll).toHaveBeenCalledTimes(5);
    expect(d.cancel).toHaveBeenCalled();
    expect(pending()).toBe(0);
  });

  it("cancel stops polling and ignores a poll answered afterwards", async () => {
    const { clock, advance, pending } = manualClock();
    let answer!: (o: PollOutcome) => void;
    const d = driver([]);
    d.poll.mockImplementationOnce(() => new Promise<PollOutcome>((r) => (answer = r)));
    const flow = new DeviceCodeFlow(d, clock);
    await flow.begin();
    await advance(5_000);
    await flow.cancel();
    answer({ status: "approved", answer: {} });
    await advance(0);
    expect(flow.state.phase).toBe("cancelled");
    expect(d.cancel).toHaveBeenCalledTimes(1);
    expect(pending()).toBe(0);
  });

  it("slows down when asked and reports a refusal", async () => {
    const { clock, advance } = manualClock();
    const d = driver([{ status: "pending", slowDown: true }, { status: "denied" }]);
    const flow = new DeviceCodeFlow(d, clock);
    await flow.begin();
    await advance(5_000);
    await advance(5_000);
    expect(d.poll).toHaveBeenCalledTimes(1);
    await advance(5_000);
    expect(flow.state.phase).toBe("denied");
  });

  it("fails when the start answer has no code", async () => {
    const d = driver([]);
    d.start.mockResolvedValueOnce({ userCode: "", verificationUri: "", expiresIn: null, interval: 5 });
    const flow = new DeviceCodeFlow(d, manualClock().clock);
    await flow.begin();
    expect(flow.state.phase).toBe("failed");
  });
});

describe("device-code answers", () => {
  it.each([
    [{ userCode: "A", verificationUri: "u", expiresInSecs: 900, intervalSecs: 5, stateId: "s" }, 900, 5],
    [{ userCode: "A", verificationUri: "u", expiresIn: 600, interval: 3, deviceCode: "d" }, 600, 3],
    [{ userCode: "A", verificationUri: "u" }, null, 5],
  ])("reads the start answers of both services", (answer, expiresIn, interval) => {
    expect(readStart(answer)).toMatchObject({ userCode: "A", verificationUri: "u", expiresIn, interval });
  });

  it.each([
    [{ status: "pending" }, "pending"],
    [{ status: "approved" }, "approved"],
    [{ status: "expired" }, "expired"],
    [{ status: "denied" }, "denied"],
    [{}, "pending"],
  ])("reads poll answer %j as %s", (answer, status) => {
    expect(readPoll(answer).status).toBe(status);
  });
});

describe("DeviceCodeView", () => {
  it("shows the code and countdown while waiting, and cancel ends in the cancelled view", async () => {
    const { clock } = manualClock();
    const d = driver([]);
    const flow = new DeviceCodeFlow(d, clock);
    const openPage = vi.fn();
    const restart = vi.fn();
    render(<DeviceCodeView flow={flow} openPage={openPage} onRestart={restart} />);
    await act(() => flow.begin());
    expect(screen.getByTestId("device-user-code").textContent).toBe("WDJB-MJHT");
    expect(screen.getByText("The code expires in 30 s.")).toBeTruthy();
    fireEvent.click(screen.getByText("Open the page in the browser"));
    expect(openPage).toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByText("Cancel")));
    expect(screen.getByTestId("device-cancelled")).toBeTruthy();
    expect(d.cancel).toHaveBeenCalled();
    fireEvent.click(screen.getByText("Start again"));
    expect(restart).toHaveBeenCalled();
  });

  it("shows the expiry text when the code expires", async () => {
    const { clock, advance } = manualClock();
    const flow = new DeviceCodeFlow(driver([]), clock);
    render(<DeviceCodeView flow={flow} openPage={() => {}} onRestart={() => {}} />);
    await act(() => flow.begin());
    await act(async () => {
      for (let i = 0; i < 7; i++) await advance(5_000);
    });
    expect(screen.getByTestId("device-expired").textContent).toContain("The code expired before it was approved.");
  });
});
