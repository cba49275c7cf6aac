// The line that says which long work runs, with its spinner and, when the
// work can be stopped, a Cancel button (disabled once asked).
import { LoaderCircle } from "lucide-react";
import type { ReactNode } from "react";
import { t } from "../texts";

/** Work the user may stop, as a cancellable-work hook keeps it: where it is and how to stop it. */
export interface StoppableWork {
  phase: "idle" | "running" | "cancelling";
  cancel: () => void;
}

export function WorkProgress({
  testId,
  children,
  work,
  cancelTestId,
  data,
}: {
  testId: string;
  children: ReactNode;
  work?: StoppableWork;
  cancelTestId?: string;
  data?: Record<`data-${string}`, string | boolean>;
}) {
  const cancelling = work?.phase === "cancelling";
  return (
    <p className="work-progress" role="status" data-testid={testId} {...data}>
      <LoaderCircle size={13} className="spin" aria-hidden />
      <span>{cancelling ? t("common.work.cancelling") : children}</span>
      {work && (
        <button disabled={cancelling} onClick={work.cancel} data-testid={cancelTestId}>
          {t("common.action.cancel")}
        </button>
      )}
    </p>
  );
}

/** What is left of work the user stopped: "Cancelled", and what it did. */
export function WorkCancelled({ testId, children }: { testId: string; children?: ReactNode }) {
  return (
    <p className="muted" role="status" data-testid={testId}>
      <strong>{t("common.work.cancelled")}</strong>
      {children ? <> {children}</> : null}
    </p>
  );
}
