import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { PlanOperationRequest } from "../../bridge/commands/operations";
import { OperationFlow } from "../../state/operationFlow";
import { fakeClient, kvr, preview, tx } from "../../state/operationFlow.fixtures";
import { useViewState } from "../../state/viewState";
import { ConfirmationFlowView } from "./ConfirmationFlow";

const request: PlanOperationRequest = { requestId: "r", repositoryId: "repo-1", type: "reset", intent: "reset" };

async function shown(flow: OperationFlow, req = request) {
  render(<ConfirmationFlowView flow={flow} />);
  await act(() => flow.start(req));
}

describe("ConfirmationFlowView", () => {
  it("names the risk, the unreachable commits and, only in expert mode, the git commands", async () => {
    useViewState.setState({ expertMode: false });
    const flow = new OperationFlow(fakeClient().client);
    await shown(flow);
    expect(screen.getByTestId("operation-risk").textContent).toContain("Destructive");
    expect(screen.getByTestId("operation-unreachable").textContent).toContain("second");
    expect(screen.queryByTestId("operation-commands")).toBeNull();
    act(() => useViewState.setState({ expertMode: true }));
    expect(screen.getByTestId("operation-commands").textContent).toContain("git reset --hard HEAD~1");
  });

  it("says a plan cannot be undone before the user confirms it", async () => {
    const { client } = fakeClient({ plan: vi.fn(async () => preview({ rollbackPlan: { available: false, steps: [] } })) });
    await shown(new OperationFlow(client));
    expect(screen.getByTestId("operation-rollback").textContent).toContain("cannot be undone");
  });

  it("keeps Run disabled until the loss is ticked, never ticked by default", async () => {
    const { client } = fakeClient({
      plan: vi.fn(async (r: PlanOperationRequest) =>
        r.parameters?.acceptUnrecoverableLoss
          ? preview()
          : preview({
              preconditions: [{ description: "big.bin. Set acceptUnrecoverableLoss to delete them anyway.", satisfied: false }],
              lossAcceptance: "required",
            }),
      ),
    });
    await shown(new OperationFlow(client), { ...request, type: "clean" });
    const box = screen.getByTestId("operation-accept-loss").querySelector("input")!;
    expect(box.checked).toBe(false);
    expect((screen.getByTestId("operation-run") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      fireEvent.click(box);
    });
    expect((screen.getByTestId("operation-run") as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows a stale refusal with its error and a way to plan again", async () => {
    const { client } = fakeClient({ execute: vi.fn(async () => Promise.reject(kvr("KVR-OPERATION-0003"))) });
    const flow = new OperationFlow(client);
    await shown(flow);
    await act(async () => {
      fireEvent.click(screen.getByTestId("operation-run"));
    });
    expect(screen.getByTestId("operation-failed").getAttribute("data-refusal")).toBe("stale");
    expect(screen.getByTestId("error-panel")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByTestId("operation-replan"));
    });
    expect(screen.getByTestId("operation-flow-body").getAttribute("data-phase")).toBe("confirm");
  });

  it("asks for a reason and a name when a policy requires approval", async () => {
    const { client } = fakeClient({
      plan: vi.fn(async () =>
        preview({
          providerPolicyWarnings: ["Policy approval required: R2, protected"],
          policyHits: [{ warningIndex: 0, kind: "approval-required", ruleId: "R2" }],
        }),
      ),
    });
    await shown(new OperationFlow(client));
    expect(screen.getByTestId("operation-policy").textContent).toContain("Approval required");
    expect((screen.getByTestId("operation-run") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId("override-reason"), { target: { value: "hotfix" } });
    fireEvent.change(screen.getByTestId("override-actor"), { target: { value: "Ada" } });
    expect((screen.getByTestId("operation-run") as HTMLButtonElement).disabled).toBe(false);
  });

  it("puts the focus on Run once the reviewed change can run, so Enter runs it", async () => {
    const { client } = fakeClient();
    await shown(new OperationFlow(client));
    const run = screen.getByTestId("operation-run") as HTMLButtonElement;
    expect(run.disabled).toBe(false);
    expect(document.activeElement).toBe(run);

  });

  it("moves the focus to Close once the change has run, so the dialog's keys still reach it", async () => {
    const { client } = fakeClient();
    const flow = new OperationFlow(client);
    await shown(flow);
    await act(async () => {
      fireEvent.click(screen.getByTestId("operation-run"));
    });
    expect(screen.getByTestId("operation-flow-body").getAttribute("data-phase")).toBe("result");
    expect(document.activeElement).toBe(screen.getByTestId("operation-close"));
  });

  it("leaves the focus off a Run that cannot be pressed", async () => {
    const blocked = fakeClient({ plan: vi.fn(async () => preview({ preconditions: [{ description: "x", satisfied: false }] })) });
    await shown(new OperationFlow(blocked.client));
    const run = screen.getByTestId("operation-run") as HTMLButtonElement;
    expect(run.disabled).toBe(true);
    expect(document.activeElement).not.toBe(run);
  });

  it("offers the merge and the rebase of a diverged pull, each planned as its own change, and says when it could not fetch", async () => {
    const plan = vi.fn(async (r: PlanOperationRequest) =>
      preview({
        operationType: "pull",
        summary: r.parameters?.mode === "ff-only" ? "main and origin/main have diverged: 1 and 1 commits." : `Pull (${r.parameters?.mode}).`,
        preconditions: r.parameters?.mode === "ff-only" ? [{ description: "The branch can fast-forward to its upstream", satisfied: false }] : [],
      }),
    );
    const { client } = fakeClient({ plan });
    const flow = new OperationFlow(client);
    const pull = (mode: string): PlanOperationRequest => ({ requestId: mode, repositoryId: "repo-1", type: "pull", intent: "pull", parameters: { remote: "origin", mode } });
    render(<ConfirmationFlowView flow={flow} />);
    await act(() =>
      flow.start(pull("ff-only"), {
        notice: "Could not fetch from origin.",
        choices: [
          { id: "merge", label: "Merge origin/main", request: pull("merge") },
          { id: "rebase", label: "Rebase onto origin/main", request: pull("rebase") },
        ],
      }),
    );
    expect(screen.getByTestId("operation-summary").textContent).toContain("have diverged: 1 and 1 commits");
    expect(screen.getByTestId("operation-notice").textContent).toBe("Could not fetch from origin.");
    expect((screen.getByTestId("operation-run") as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).not.toBe(screen.getByTestId("operation-run"));
    expect(screen.getByTestId("operation-choice-merge").textContent).toBe("Merge origin/main");
    await act(async () => {
      fireEvent.click(screen.getByTestId("operation-choice-rebase"));
    });
    expect(plan).toHaveBeenLastCalledWith(expect.objectContaining({ type: "pull", parameters: { remote: "origin", mode: "rebase" } }));
    expect(plan.mock.lastCall![0].requestId).not.toBe("rebase");
    // The chosen change is previewed on its own: nothing else is offered with it.
    expect(screen.getByTestId("operation-summary").textContent).toBe("Pull (rebase).");
    expect(screen.queryByTestId("operation-choice-merge")).toBeNull();
    expect(screen.queryByTestId("operation-notice")).toBeNull();
    expect(document.activeElement).toBe(screen.getByTestId("operation-run"));
  });

  it.each([
    ["a Cancel during the last step, then Done", true, "succeeded", true],
    ["no Cancel", false, "succeeded", false],
    ["a Cancel that stopped it", true, "cancelled", false],
  ])("says when the Cancel came too late: %s", async (_case, press, status, said) => {
    let finish: (() => void) | null = null;
    const { client } = fakeClient({
      execute: vi.fn(() => new Promise<ReturnType<typeof tx>>((resolve) => (finish = () => resolve(tx({ status }))))),
    });
    const flow = new OperationFlow(client);
    await shown(flow);
    await act(async () => {
      fireEvent.click(screen.getByTestId("operation-run"));
    });
    if (press) {
      await act(async () => {
        fireEvent.click(screen.getByTestId("operation-cancel-run"));
      });
    }
    await act(async () => finish!());
    expect(screen.queryByTestId("operation-cancel-too-late") !== null).toBe(said);
    if (said) expect(screen.getByTestId("operation-cancel-too-late").textContent).toContain("the change was made");
  });
});
