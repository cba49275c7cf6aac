// Only the newest request of a view may change what it shows: a slow answer
// to an earlier request (another path blamed, another pair of refs compared)
// or one that arrives after the view was closed is dropped.
import { useEffect, useRef } from "react";

export class LatestRequest {
  private ticket = 0;

  /** Starts a request; the function answers whether it is still the newest. */
  begin(): () => boolean {
    const mine = ++this.ticket;
    return () => mine === this.ticket;
  }

  /** Makes every request begun so far stale. */
  drop(): void {
    this.ticket++;
  }
}

/** A `LatestRequest` for the life of the component: leaving the view drops what is in flight. */
export function useLatestRequest(): LatestRequest {
  const ref = useRef<LatestRequest | null>(null);
  if (!ref.current) ref.current = new LatestRequest();
  const latest = ref.current;
  useEffect(() => () => latest.drop(), [latest]);
  return latest;
}
