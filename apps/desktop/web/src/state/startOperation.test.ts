// When the screens hear that a run of the confirmation flow has ended.
import { describe, expect, it, vi } from "vitest";
import { OperationFlow } from "./operationFlow";
import { fakeClient, kvr, tx } from "./operationFlow.fixtures";
import { onOperationSettled } from "./startOperation";

const request = { requestId: "req-0", repositoryId: "repo-1", type: "discard", intent: "discard" };

describe("onOperationSettled", () => {
  it.each([
    ["a run that succeeded", {}, "result"],
    ["a run that was cancelled", { execute: vi.fn(async () => tx({ status: "cancelled" })) }, "cancelled"],
    ["a run that failed", { execute: vi.fn(async () => Promise.reject(kvr("KVR-OPERATION-0001"))) }, "failed"],
  ])("tells once after %s", async (_name, over, phase) => {
    const flow = new OperationFlow(fakeClient(over).client);
    const heard = vi.fn();
    onOperationSettled(heard, flow);
    await flow.start(request);
    expect(heard).not.toHaveBeenCalled();
    await flow.run();
    expect(flow.getState().phase).toBe(phase);
    expect(heard.mock.calls).toEqual([["repo-1"]]);
    flow.reset();
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("stays silent when the flow closes before anything ran, and tells again after an undo", async () => {
    const flow = new OperationFlow(fakeClient().client);
    const heard = vi.fn();
    const off = onOperationSettled(heard, flow);
    await flow.start(request);
    await flow.cancel();
    flow.reset();
    expect(heard).not.toHaveBeenCalled();

    await flow.start(request);
    await flow.run();
    flow.askUndo();
    await flow.confirmUndo();
    expect(flow.getState().phase).toBe("undone");
    expect(heard).toHaveBeenCalledTimes(2);

    off();
    await flow.start(request);
    await flow.run();
    expect(heard).toHaveBeenCalledTimes(2);
  });
});
