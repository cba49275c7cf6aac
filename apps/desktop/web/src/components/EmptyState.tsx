// A screen with nothing to show yet: what the screen is for, and the first
// thing to do there (a list that is empty says nothing on its own).
import type { ReactNode } from "react";

export function EmptyState({ testId, children, action }: { testId: string; children: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty-state" data-testid={testId}>
      <p>{children}</p>
      {action}
    </div>
  );
}
