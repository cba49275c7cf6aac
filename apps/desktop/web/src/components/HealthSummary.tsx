// What the doctor last found in a repository, in one line: its verdict, how
// many findings, and how long ago it looked.
import type { HealthReport } from "../bridge/commands/tools";
import { findingCount } from "../state/health";
import { counted, t } from "../texts";
import { relativeTime } from "../texts/daily";
import { readableName } from "../texts/names";

export function HealthSummary({ report }: { report: HealthReport }) {
  return (
    <>
      <span className={`health-badge health-${report.status}`}>{readableName("health", report.status)}</span>{" "}
      <span className="muted">
        {findingCount(report) > 0 && `${counted("reach.health.findings", findingCount(report))} · `}
        {t("reach.health.checkedAt", { when: relativeTime(report.lastScanAt) })}
      </span>
    </>
  );
}
