// Long work the user may stop (a health scan, a repair, a deep search for
// lost work): the page names each run with a request identifier, sends a
// cancel keyed by it, and reads the cancelled answer as its own outcome,
// never as a failure and never as a finished result.
import { useCallback, useRef, useState } from "react";
import { toFailure, type KvrError } from "../bridge/client";
import { newId } from "../bridge/ids";

/** The code of the answer of work that stopped because it was asked to. */
export const CANCELLED_CODE = "KVR-OPERATION-0010";

/** The structured answer of a call that was cancelled, or null for any other outcome. */
export function cancelledAnswer(failure: unknown): KvrError | null {
  if (failure === null || failure === undefined) return null;
  const kvr = toFailure("", failure).kvr;
  return kvr?.code === CANCELLED_CODE ? kvr : null;
}

export function isCancelled(failure: unknown): boolean {
  return cancelledAnswer(failure) !== null;
}

/** "running" until the work answers; "cancelling" once the user asked it to stop. */
export type WorkPhase = "idle" | "running" | "cancelling";

/**
 * The request identifier of the run under way and its cancel. `start` names
 * a new run; `cancel` asks it to stop (once); `finish` is called when its
 * answer arrived, whatever it was.
 */
export function useCancellableWork(sendCancel: (requestId: string) => Promise<unknown>) {
  const current = useRef<string | null>(null);
  const [phase, setPhase] = useState<WorkPhase>("idle");
  const start = useCallback(() => {
    const id = newId();
    current.current = id;
    setPhase("running");
    return id;
  }, []);
  const cancel = useCallback(() => {
    const id = current.current;
    if (id === null) return;
    setPhase("cancelling");
    // The work answers for itself; a cancel that finds it already finished
    // changes nothing.
    void sendCancel(id).catch(() => undefined);
  }, [sendCancel]);
  const finish = useCallback(() => {
    current.current = null;
    setPhase("idle");
  }, []);
  return { phase, start, cancel, finish };
}
