// Clones and scans in progress, with their progress, result and cancel.
import { Loader2, X } from "lucide-react";
import { ErrorPanel } from "../../components/ErrorPanel";
import { VirtualList } from "../../components/VirtualList";
import type { DiscoveredRepository } from "../../bridge/events";
import { useCatalogue, type Job } from "../../state/catalogue";
import { counted, t, type TextKey } from "../../texts";
import { addFolder } from "./actions";

const STATE_TEXT: Record<string, TextKey> = {
  running: "catalogue.jobs.running",
  succeeded: "catalogue.jobs.succeeded",
  failed: "catalogue.jobs.failed",
  cancelled: "catalogue.jobs.cancelled",
};

// A message that only repeats the phase ("Done" and "done.") is left out.
function sameWords(a?: string, b?: string): boolean {
  const plain = (text?: string) => (text ?? "").trim().replace(/[.…]+$/, "").toLowerCase();
  return plain(a) === plain(b);
}

function FoundList({ found: reported }: { found: DiscoveredRepository[] }) {
  // What was added since the scan finished counts as added too.
  const repositories = useCatalogue((s) => s.repositories);
  const removed = useCatalogue((s) => s.removedPaths);
  const added = new Set(repositories.map((r) => r.pathAlias));
  const found = reported.map((f) => ({
    ...f,
    alreadyAdded: added.has(f.path) || (f.alreadyAdded && !removed.includes(f.path)),
  }));
  const fresh = found.filter((f) => !f.alreadyAdded);
  return (
    <div className="found">
      <div className="found-header">
        <span>{found.length ? counted("catalogue.scan.found", found.length) : t("catalogue.scan.none")}</span>
        {fresh.length > 1 && (
          <button
            onClick={async () => {
              for (const f of fresh) await addFolder(f.path);
            }}
          >
            {t("catalogue.scan.addAll")}
          </button>
        )}
      </div>
      {found.length > 0 && (
        <div className="found-list">
          <VirtualList
            items={found}
            rowHeight={36}
            label={t("catalogue.scan.title")}
            getKey={(f) => f.path}
            onActivate={(f) => !f.alreadyAdded && void addFolder(f.path)}
            renderRow={(f) => (
              <div className="found-row" data-testid="found-row">
                <span className="name">{f.name}</span>
                <span className="path">{f.path}</span>
                {f.isBare && <span className="badge">{t("catalogue.scan.bare")}</span>}
                {f.alreadyAdded ? (
                  <span className="muted">{t("catalogue.scan.alreadyAdded")}</span>
                ) : (
                  <button onClick={() => void addFolder(f.path)} data-testid="found-add">
                    {t("catalogue.scan.addOne")}
                  </button>
                )}
              </div>
            )}
          />
        </div>
      )}
    </div>
  );
}

function JobCard({ job }: { job: Job }) {
  const { cancelJob, dismissJob } = useCatalogue.getState();
  const last = job.last;
  const state = last?.state ?? "running";
  const title = t(job.kind === "clone" ? "catalogue.jobs.clone" : "catalogue.jobs.discover", { name: job.label || job.jobId });
  const percent = last?.percent;
  return (
    <div className={`job ${state}`} data-testid="job" data-state={state}>
      <div className="job-header">
        {state === "running" && <Loader2 size={15} className="spin" aria-hidden />}
        <strong>{title}</strong>
        <span className="job-state" data-testid="job-state">
          {t(STATE_TEXT[state] ?? "catalogue.jobs.running")}
        </span>
        {state === "running" ? (
          <button onClick={() => void cancelJob(job.jobId)} data-testid="job-cancel">
            {t("catalogue.jobs.cancel")}
          </button>
        ) : (
          <button className="icon-button" aria-label={t("catalogue.jobs.dismiss")} onClick={() => dismissJob(job.jobId)}>
            <X size={14} />
          </button>
        )}
      </div>
      {state === "running" && (
        <div className="progress" role="progressbar" aria-valuenow={percent ?? undefined} aria-valuemin={0} aria-valuemax={100}>
          <div className={percent === undefined ? "bar indeterminate" : "bar"} style={percent === undefined ? undefined : { width: `${percent}%` }} />
        </div>
      )}
      {(last?.phase || last?.message) && (
        <p className="job-phase" data-testid="job-phase">
          {[last?.phase, percent !== undefined ? t("catalogue.jobs.percent", { percent }) : null, sameWords(last?.message, last?.phase) ? null : last?.message]
            .filter(Boolean)
            .join(" · ")}
        </p>
      )}
      {state === "failed" && last?.error && <ErrorPanel failure={last.error} />}
      {job.kind === "discover" && state === "succeeded" && <FoundList found={last?.found ?? []} />}
    </div>
  );
}

export function JobsPanel() {
  const jobs = useCatalogue((s) => s.jobs);
  if (jobs.length === 0) return null;
  return (
    <section className="jobs" aria-label={t("catalogue.jobs.title")} data-testid="jobs">
      <h3>{t("catalogue.jobs.title")}</h3>
      {jobs.map((job) => (
        <JobCard key={job.jobId} job={job} />
      ))}
    </section>
  );
}
