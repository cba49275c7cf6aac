// The repository doctor: scan, findings grouped by root cause with their
// severity, the plain and technical reports, the Safe Mode banner, guarded
// repairs (each confirmed against its recipe first) and maintenance tasks.
import { useState, type ReactNode } from "react";
import { ErrorPanel } from "../../components/ErrorPanel";
import { Modal } from "../../components/Modal";
import { WorkCancelled, WorkProgress } from "../../components/WorkProgress";
import type { Repository } from "../../bridge/commands/catalogue";
import {
  doctorCancel,
  doctorExport,
  doctorScan,
  getOperation,
  repairRecipe,
  repairRun,
  runMaintenance,
  type OperationTransaction,
  type Row,
} from "../../bridge/commands/operations";
import type { HealthReport } from "../../bridge/commands/tools";
import type { KvrError } from "../../bridge/client";
import { cancelledAnswer, isCancelled, useCancellableWork } from "../../state/cancellableWork";
import { useHealth } from "../../state/health";
import { counted, t } from "../../texts";
import { relativeTime } from "../../texts/daily";
import { readableName } from "../../texts/names";
import { maintenanceChange } from "../../state/directChanges";
import { operationFlow } from "../../state/startOperation";
import { repaired, scanned, useMaintenance, useRepairRuns, useStoredCheck } from "../../state/doctor";
import { str } from "../../texts/format";
import { withRefNames } from "../../texts/refNames";

interface Group {
  id: string;
  rootCause: string;
  severity: string;
  findings: Row[];
  recommendedRecipeId?: string | null;
}

interface PendingRepair {
  group: Group;
  recipe: Row | null;
  error: unknown;
  busy: boolean;
  run: Row | null;
  checkpointId: string | null;
  operation: OperationTransaction | null;
  // The answer of a run stopped between its steps: it names what ran.
  cancelled?: KvrError | null;
}

export function DoctorView({ repository }: { repository: Repository }) {
  const [scannedReport, setReport] = useState<Row | null>(null);
  const [actionError, setError] = useState<unknown>(null);
  // The scan under way (its kind names it on screen); null when none is.
  const [scanning, setScanning] = useState<"scan" | "deep" | null>(null);
  const busy = scanning !== null;
  const [scanCancelled, setScanCancelled] = useState(false);
  // Scans and repairs are stopped by one command, each under its own id.
  const scanWork = useCancellableWork(doctorCancel);
  const repairWork = useCancellableWork(doctorCancel);
  const [exported, setExported] = useState<Row | null>(null);
  const [repair, setRepair] = useState<PendingRepair | null>(null);
  const maintenance = useMaintenance(repository.id);
  const repairs = useRepairRuns(repository.id);
  // What the doctor stored from its last check shows at once; a scan only
  // runs when the user asks for one, and its report then stands.
  const storedCheck = useStoredCheck(repository.id);
  const report = scannedReport ?? (storedCheck.data?.last as unknown as Row | null | undefined) ?? null;
  const storedFindings = storedCheck.data?.findings ?? [];
  const stored = storedCheck.error !== null ? "none" : storedCheck.data === null ? "loading" : storedCheck.data.last ? "report" : "none";
  const error = actionError ?? storedCheck.error;

  const scan = async (deep: boolean) => {
    setScanning(deep ? "deep" : "scan");
    setError(null);
    setScanCancelled(false);
    const requestId = scanWork.start();
    try {
      const fresh = await doctorScan(repository.id, deep, requestId);
      setReport(fresh);
      useHealth.getState().put(repository.id, fresh as unknown as HealthReport);
      scanned(repository.id);
    } catch (e) {
      // A stopped scan kept nothing: the report on screen is still the last one.
      if (isCancelled(e)) setScanCancelled(true);
      else setError(e);
    } finally {
      scanWork.finish();
      setScanning(null);
    }
  };
  const exportReport = async (kind: "plain" | "technical") => {
    try {
      setExported(await doctorExport(repository.id, kind, true));
    } catch (e) {
      setError(e);
    }
  };
  const askRepair = async (group: Group) => {
    setRepair({ group, recipe: null, error: null, busy: true, run: null, checkpointId: null, operation: null });
    try {
      const recipe = await repairRecipe(repository.id, group.recommendedRecipeId!);
      setRepair({ group, recipe, error: null, busy: false, run: null, checkpointId: null, operation: null });
    } catch (e) {
      setRepair({ group, recipe: null, error: e, busy: false, run: null, checkpointId: null, operation: null });
    }
  };
  const runRepair = async () => {
    if (!repair || repair.busy) return;
    setRepair({ ...repair, busy: true, cancelled: null });
    const requestId = repairWork.start();
    try {
      const run = await repairRun(repository.id, repair.group.id, repair.group.recommendedRecipeId!, requestId);
      const op = typeof run.operationId === "string" ? await getOperation(run.operationId).catch(() => null) : null;
      setRepair({ ...repair, busy: false, run, checkpointId: op?.checkpointId ?? null, operation: op });
      void scan(false);
      repaired(repository.id);
    } catch (e) {
      const stopped = cancelledAnswer(e);
      if (stopped) {
        // Steps that ran were put back; the findings and the run list changed.
        setRepair({ ...repair, busy: false, cancelled: stopped });
        void scan(false);
        repaired(repository.id);
      } else {
        setRepair({ ...repair, busy: false, error: e });
      }
    } finally {
      repairWork.finish();
    }
  };

  const groups = (report?.groups as Group[] | undefined) ?? [];
  // Findings stored without a report to group them (an older scan) are
  // listed on their own.
  const loose = groups.length === 0 && !report ? storedFindings : [];
  const steps = (repair?.recipe?.steps as Row[] | undefined) ?? [];
  return (
    <div className="details safety" data-testid="doctor-view">
      <h2>{t("operations.safety.doctor")}</h2>
      {report?.safeMode === true && (
        <p className="banner warning" data-testid="safe-mode-banner">
          {t("operations.safety.safeMode")} {str(report.safeModeReason)}
        </p>
      )}
      <div className="toolbar">
        <button className="primary" disabled={busy} onClick={() => void scan(false)} data-testid="doctor-scan">
          {t("operations.safety.scan")}
        </button>
        <button disabled={busy} onClick={() => void scan(true)} data-testid="doctor-deep-scan">
          {t("operations.safety.deepScan")}
        </button>
        {/* A report describes the last check: there is none before the first. */}
        <button disabled={busy || !report} onClick={() => void exportReport("plain")} data-testid="doctor-plain">
          {t("operations.safety.plain")}
        </button>
        <button disabled={busy || !report} onClick={() => void exportReport("technical")} data-testid="doctor-technical">
          {t("operations.safety.technical")}
        </button>
      </div>
      {scanning && (
        <WorkProgress
          testId="doctor-scanning"
          data={{ "data-kind": scanning }}
          work={scanWork}
          cancelTestId="doctor-scan-cancel"
        >
          {t(scanning === "deep" ? "operations.safety.deepScanning" : "operations.safety.scanning")}
        </WorkProgress>
      )}
      {scanCancelled && !scanning && (
        <WorkCancelled testId="doctor-scan-cancelled">{t("operations.safety.scanCancelled")}</WorkCancelled>
      )}
      {error !== null && <ErrorPanel failure={error} />}
      {stored === "none" && !report && (
        <p className="muted" data-testid="doctor-never">
          {t("reach.doctor.noScan")}
        </p>
      )}
      {report && (
        <p data-testid="doctor-status" data-status={str(report.status)}>
          <span className={`health-badge health-${str(report.status)}`}>{readableName("health", str(report.status))}</span>{" "}
          <span className="muted">{t("reach.health.checkedAt", { when: relativeTime(str(report.lastScanAt)) })}</span>
        </p>
      )}
      {loose.length > 0 && (
        <section data-testid="doctor-stored-findings">
          <h3>{t("reach.doctor.stored")}</h3>
          <ul>
            {loose.map((f) => (
              <li key={str(f.id)} data-testid="doctor-finding">
                <span className={`badge severity-${str(f.severity)}`}>{readableName("severity", str(f.severity))}</span>{" "}
                <strong>{withRefNames(str(f.title))}</strong>: {withRefNames(str(f.summary))}
              </li>
            ))}
          </ul>
        </section>
      )}
      {groups.map((g) => (
        <section key={g.id} className={`finding-group severity-${g.severity}`} data-testid="doctor-group">
          <h3>
            <span className={`badge severity-${g.severity}`}>{readableName("severity", g.severity)}</span> {withRefNames(g.rootCause)}
          </h3>
          <ul>
            {g.findings.map((f) => (
              <li key={str(f.id)} data-testid="doctor-finding">
                <strong>{withRefNames(str(f.title))}</strong>: {withRefNames(str(f.summary))}
                <div className="muted">{withRefNames(str(f.impact))}</div>
              </li>
            ))}
          </ul>
          {g.recommendedRecipeId && (
            <button onClick={() => void askRepair(g)} data-testid="doctor-repair" data-recipe={g.recommendedRecipeId}>
              {t("operations.safety.repair")}
            </button>
          )}
        </section>
      ))}
      {exported && (
        <section data-testid="doctor-report">
          <h3>{t("operations.safety.report")}</h3>
          {/* The file's name says what it is; where the program keeps it (a
              folder named by the repository's internal id) only on hover. */}
          <p title={str(exported.path)} data-testid="doctor-report-file">
            {t("operations.safety.reportSaved", { name: str(exported.path).split("/").pop() ?? "" })}
          </p>
          <pre className="mono">{str(exported.preview)}</pre>
        </section>
      )}
      <section>
        <h3>{t("operations.safety.maintenance")}</h3>
        {maintenance.error !== null && <ErrorPanel failure={maintenance.error} />}
        <ul>
          {(maintenance.data ?? []).map((m) => (
            <li key={str(m.id)}>
              <strong>{str(m.title)}</strong>: <span data-testid="maintenance-description">{withCommands(str(m.description))}</span>{" "}
              <button
                onClick={() =>
                  operationFlow.startDirect(maintenanceChange(repository.id, m, (id) => runMaintenance(repository.id, id)))
                }
                data-testid="maintenance-run"
              >
                {t("operations.safety.run")}
              </button>
            </li>
          ))}
        </ul>
      </section>
      <section data-testid="doctor-repairs">
        <h3>{t("reach.doctor.repairs")}</h3>
        {repairs.error !== null && <ErrorPanel failure={repairs.error} />}
        {repairs.data?.length === 0 && <p className="muted">{t("reach.doctor.noRepairs")}</p>}
        <ul>
          {(repairs.data ?? []).map((r) => (
            <li key={r.id} data-testid="doctor-repair-run" data-result={r.result}>
              {relativeTime(r.startedAt)} ·{" "}
              {t("reach.doctor.repairRow", { recipe: readableRecipe(r.recipeId), result: readableName("repairResult", r.result) })}
              {(r.remainingFindingIds?.length ?? 0) > 0 && (
                <span className="muted"> · {counted("reach.doctor.remaining", r.remainingFindingIds!.length)}</span>
              )}
            </li>
          ))}
        </ul>
      </section>
      {repair && (
        <Modal title={t("operations.safety.repair")} onClose={() => setRepair(null)} wide testId="repair-dialog">
          {repair.recipe && (
            <>
              <p>
                <strong>{str(repair.recipe.title)}</strong>: {str(repair.recipe.summary)}
              </p>
              <p>{t("operations.safety.repairConfirm", { recipe: str(repair.recipe.title) || readableRecipe(str(repair.recipe.id)) })}</p>
              <p className="muted">
                {readableName("capsuleType", str(repair.recipe.checkpointPolicy) === "light" ? "light-checkpoint" : str(repair.recipe.checkpointPolicy))}
              </p>
              <ol>
                {steps.map((s, i) => (
                  <li key={i}>{str(s.redactedCommand ?? s.description ?? s.stepType ?? s)}</li>
                ))}
              </ol>
            </>
          )}
          {repair.busy && repair.recipe && (
            <WorkProgress
              testId="repair-running"
              work={repairWork}
              cancelTestId="repair-cancel"
            >
              {t("operations.safety.repairing", { recipe: str(repair.recipe.title) || readableRecipe(str(repair.recipe.id)) })}
            </WorkProgress>
          )}
          {repair.cancelled && (
            <WorkCancelled testId="repair-cancelled">
              {repair.cancelled.whatHappened} {repair.cancelled.whatRemainsSafe}
            </WorkCancelled>
          )}
          {repair.error !== null && <ErrorPanel failure={repair.error} />}
          {repair.run ? (
            <div data-testid="repair-result">
              <p data-result={str(repair.run.result)}>{readableName("repairResult", str(repair.run.result))}</p>
              {repair.checkpointId && <p data-testid="repair-checkpoint">{t("reach.doctor.checkpointTaken")}</p>}
              <footer className="modal-actions">
                {repair.operation && (
                  <button
                    onClick={() => {
                      const op = repair.operation!;
                      setRepair(null);
                      void operationFlow.openUndo(op);
                    }}
                    data-testid="repair-undo"
                  >
                    {t("operations.flow.undo")}
                  </button>
                )}
                <button className="primary" onClick={() => setRepair(null)} data-testid="repair-close">
                  {t("operations.flow.close")}
                </button>
              </footer>
            </div>
          ) : (
            <footer className="modal-actions">
              <button onClick={() => setRepair(null)}>{t("common.action.cancel")}</button>
              <button className="primary" disabled={repair.busy || !repair.recipe} onClick={() => void runRepair()} data-testid="repair-run">
                {t("operations.safety.run")}
              </button>
            </footer>
          )}
        </Modal>
      )}
    </div>
  );
}

/** A recipe id ("repair-index-rebuild") as words ("Index rebuild"). */
function readableRecipe(id: string): string {
  const words = id.replace(/^repair-/, "").replace(/-/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** A task's description with the Git commands it quotes between backticks set as code, not shown with the backticks. */
export function withCommands(text: string): ReactNode[] {
  const parts = text.split("`");
  // A stray backtick pairs with nothing: the text stays as it is.
  if (parts.length % 2 === 0) return [text];
  return parts.map((part, i) => (i % 2 === 1 && part ? <code key={i}>{part}</code> : part));
}
