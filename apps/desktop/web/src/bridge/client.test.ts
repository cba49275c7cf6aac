import { afterEach, describe, expect, it, vi } from "vitest";
import "./commands/catalogue";
import "./commands/core";
import { CommandFailure, invoke, listen, setBridge, shell, toFailure, type RawBridge } from "./client";

const kvr = {
  code: "KVR-REPO-NOT-FOUND",
  summary: "The repository folder is missing.",
  whatHappened: "The folder was moved or deleted.",
  whatRemainsSafe: "Nothing was changed.",
  recommendedAction: "Remove the entry or restore the folder.",
};

function fakeBridge(overrides: Partial<RawBridge> = {}): RawBridge {
  return {
    invoke: vi.fn(async () => null),
    shell: vi.fn(async () => null),
    listen: vi.fn(async () => () => {}),
    ...overrides,
  };
}

afterEach(() => setBridge(undefined));

describe("invoke", () => {
  it("sends the command name and its camelCase arguments unchanged and answers the result", async () => {
    const bridge = fakeBridge({ invoke: vi.fn(async () => true) });
    setBridge(bridge);
    await expect(invoke("provisioning_cancel", { jobId: "j1" })).resolves.toBe(true);
    expect(bridge.invoke).toHaveBeenCalledWith("provisioning_cancel", { jobId: "j1" });
  });

  it.each([
    ["a structured error keeps its four sentences", kvr, kvr.summary, kvr],
    ["a plain refusal is kept as text", "Command nope not found", "Command nope not found", null],
    ["an unexpected value is shown as its JSON", { odd: 1 }, '{"odd":1}', null],
    ["an object missing a sentence is not taken as structured", { ...kvr, whatRemainsSafe: 3 }, null, null],
  ])("rejects with a CommandFailure: %s", async (_name, raw, message, structured) => {
    setBridge(fakeBridge({ invoke: vi.fn(async () => Promise.reject(raw)) }));
    const failure = await invoke("catalogue_list", {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandFailure);
    const f = failure as CommandFailure;
    expect(f.command).toBe("catalogue_list");
    expect(f.kvr).toEqual(structured);
    if (message !== null) expect(f.message).toBe(message);
  });

  it("does not retry a failed command", async () => {
    const bridge = fakeBridge({ invoke: vi.fn(async () => Promise.reject("busy")) });
    setBridge(bridge);
    await expect(invoke("catalogue_list", {})).rejects.toBeInstanceOf(CommandFailure);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it("refuses with a plain failure when there is no bridge", async () => {
    setBridge(null);
    const failure = (await invoke("core_ping", {}).catch((e) => e)) as CommandFailure;
    expect(failure.kvr).toBeNull();
    expect(failure.message).toBe("the command bridge is unavailable");
  });
});

describe("shell and listen", () => {
  it("calls shell operations by name and turns their refusals into failures", async () => {
    const bridge = fakeBridge({ shell: vi.fn(async () => Promise.reject("shell operation x is not permitted")) });
    setBridge(bridge);
    const failure = (await shell("app.version", {}).catch((e) => e)) as CommandFailure;
    expect(bridge.shell).toHaveBeenCalledWith("app.version", {});
    expect(failure.message).toBe("shell operation x is not permitted");
  });

  it("hands listeners the payload of the event", async () => {
    let deliver: ((m: { event: string; payload: unknown }) => void) | undefined;
    setBridge(fakeBridge({ listen: vi.fn(async (_n: string, cb) => ((deliver = cb), () => {})) }));
    const seen: unknown[] = [];
    await listen("repository-changed", (p) => seen.push(p));
    deliver?.({ event: "repository-changed", payload: { repositoryId: "r1", reason: "watcher" } });
    expect(seen).toEqual([{ repositoryId: "r1", reason: "watcher" }]);
  });
});

describe("toFailure", () => {
  it("keeps an existing failure and reads the message of an Error", () => {
    const existing = new CommandFailure("a", null, "x");
    expect(toFailure("b", existing)).toBe(existing);
    expect(toFailure("b", new Error("boom")).message).toBe("boom");
  });
});
