// The health of the selected repository as the doctor last found it, with a
// quick check when it was never checked or the user wants it fresh.
import { useEffect } from "react";
import { ErrorPanel } from "../../components/ErrorPanel";
import { HealthSummary } from "../../components/HealthSummary";
import { useHealth } from "../../state/health";
import { t } from "../../texts";

export function HealthFact({ repoId }: { repoId: string }) {
  const entry = useHealth((s) => s.byRepo[repoId]);
  useEffect(() => {
    void useHealth.getState().load(repoId);
  }, [repoId]);
  const report = entry?.report;
  return (
    <>
      <dt>{t("reach.health.title")}</dt>
      <dd data-testid="catalogue-health" data-status={report?.status ?? (report === null ? "none" : "")}>
        {report ? (
          <HealthSummary report={report} />
        ) : (
          report === null && <span className="muted">{t("reach.health.none")}</span>
        )}{" "}
        <button disabled={entry?.busy} onClick={() => void useHealth.getState().check(repoId)} data-testid="catalogue-health-check">
          {entry?.busy ? t("reach.health.checking") : t("reach.health.check")}
        </button>
        {entry?.error !== undefined && <ErrorPanel failure={entry.error} />}
      </dd>
    </>
  );
}
