// The full ids and ref names behind what a screen names in words: closed
// until asked for, so the screen reads "main" and "1a2b3c4" while the exact
// values stay one click away (to copy into a terminal, say).
import type { ReactNode } from "react";
import { t } from "../texts";

export function FullDetails({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <details className="full-details" data-testid={testId}>
      <summary>{t("common.details")}</summary>
      <div className="mono">{children}</div>
    </details>
  );
}
