// Whether closing the window now would lose something: a change still
// running in a repository, or a draft typed and not used. The native shell
// asks the page before it quits or closes the main window only while the
// page holds the guard, so the page keeps it in step with what it holds.

import type { FlowPhase } from "./operationFlow";
import { isRunningPhase } from "./operationFlow";
import { unsavedDrafts, useDrafts } from "./drafts";

export type CloseAction = "quit" | "close-window";

export interface CloseRisks {
  operationRunning: boolean;
  drafts: number;
}

export function atRisk(risks: CloseRisks): boolean {
  return risks.operationRunning || risks.drafts > 0;
}

/** What any flow with phases offers the guard. */
export interface WatchedFlow {
  getState(): { phase: FlowPhase };
  subscribe(listener: () => void): () => void;
}

export function closeRisks(flow: WatchedFlow): CloseRisks {
  return { operationRunning: isRunningPhase(flow.getState().phase), drafts: unsavedDrafts(useDrafts.getState()) };
}

/**
 * Tells the shell (through `send`) each time the guard changes, starting
 * with its present value. A failed send is ignored: the shell then simply
 * closes without asking, as it did before.
 */
export function watchCloseGuard(flow: WatchedFlow, send: (guarded: boolean) => Promise<unknown>): () => void {
  let sent: boolean | null = null;
  const update = () => {
    const guarded = atRisk(closeRisks(flow));
    if (guarded === sent) return;
    sent = guarded;
    send(guarded).catch(() => {});
  };
  update();
  const offFlow = flow.subscribe(update);
  const offDrafts = useDrafts.subscribe(update);
  return () => {
    offFlow();
    offDrafts();
  };
}
