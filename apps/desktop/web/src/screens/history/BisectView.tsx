// Bisect: the search for the commit that brought a fault, good and bad
// marked step by step. The search itself lives in git and its last answer in
// the bisect store, so this view can be left and entered again at any step.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import type { Repository } from "../../bridge/commands/catalogue";
import type { BisectState, BisectVerdict } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { PickList } from "../../components/PickList";
import { WorkProgress } from "../../components/WorkProgress";
import { bisectOf, useBisect, type BisectWork } from "../../state/bisect";
import { useChoiceData } from "../../state/choiceData";
import { useFollowedWorkspace } from "../../state/workspace";
import { t, type TextKey } from "../../texts";
import "./history.css";
import { CommitLink, WithCommit } from "./WithCommit";

const WORK_TEXT: Record<BisectWork, TextKey> = {
  start: "history.bisect.starting",
  verdict: "history.bisect.marking",
  reset: "history.bisect.ending",
  read: "history.bisect.reading",
};

/** Whole seconds since `since`, advancing once a second while work runs. */
function useSecondsSince(since: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (since === null) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [since]);
  return since === null ? 0 : Math.max(0, Math.floor((now - since) / 1000));
}

function VerdictButtons({ busy, onVerdict }: { busy: boolean; onVerdict(v: BisectVerdict): void }) {
  return (
    <div className="button-row">
      <button data-testid="bisect-good-button" disabled={busy} onClick={() => onVerdict("good")}>
        {t("history.bisect.markGood")}
      </button>
      <button data-testid="bisect-bad-button" disabled={busy} onClick={() => onVerdict("bad")}>
        {t("history.bisect.markBad")}
      </button>
      <button data-testid="bisect-skip-button" disabled={busy} onClick={() => onVerdict("skip")}>
        {t("history.bisect.skip")}
      </button>
    </div>
  );
}

export function BisectView({ repository }: { repository: Repository }) {
  const repoId = repository.id;
  const [good, setGood] = useState("");
  const [bad, setBad] = useState("HEAD");
  const [oid, setOid] = useState<string | null>(null);
  const choices = useChoiceData(repository);
  const kept = useBisect(bisectOf(repoId));
  const actions = useBisect.getState();
  const workspace = useFollowedWorkspace(repoId);
  const status = useStore(workspace, (s) => s.status);
  const seconds = useSecondsSince(kept.workSince);

  // The status follows git: once it says no bisect runs, a kept search was
  // ended elsewhere and its buttons would only fail.
  // Only a status read since the view appeared counts: the one kept from
  // before may predate the start of the search.
  const bisecting = status ? status.inProgress?.kind === "bisect" : null;
  const statusAtMount = useRef(status);
  useEffect(() => {
    if (status && status !== statusAtMount.current && !bisecting) useBisect.getState().noBisectInProgress(repoId);
  }, [status, bisecting, repoId]);

  const state: BisectState | null = kept.state;
  const busy = kept.work !== null;
  const found = state?.foundOid ?? null;
  // A bisect moves HEAD without an operation of the program's own, so the
  // status is read again once git answers; until then the one read before
  // says nothing about whether the bisect still runs.
  const [readBefore, setReadBefore] = useState<unknown>(undefined);
  const settle = (work: Promise<void>) =>
    void work.then(() => {
      setReadBefore(workspace.getState().status);
      void workspace.getState().refresh();
    });
  const verdict = (v: BisectVerdict) => settle(actions.verdict(repoId, v));
  const reset = () => settle(actions.reset(repoId));
  const headOid = status?.head.kind === "detached" ? status.head.oid : (status?.headOid ?? null);
  const resumable = !state && bisecting === true && !busy && status !== readBefore;
  // A bisect found running with nothing kept (started in a terminal, or
  // before a restart): its marks and the steps left are read from git once.
  const readOnce = useRef(false);
  useEffect(() => {
    if (!resumable || readOnce.current) return;
    readOnce.current = true;
    void actions.read(repoId);
  }, [resumable, repoId, actions]);

  return (
    <WithCommit repository={repository} oid={oid} setOid={setOid}>
      <h3>{t("history.bisect")}</h3>
      {!state && !resumable && (
        <form
          className="field-row"
          onSubmit={(e) => {
            e.preventDefault();
            settle(actions.start(repoId, good.trim(), bad.trim()));
          }}
        >
          <label>
            {t("history.bisect.good")} <PickList kind="any" data={choices} value={good} onPick={setGood} testId="bisect-good" label={t("history.bisect.good")} />
          </label>
          <label>
            {t("history.bisect.bad")} <PickList kind="any" data={choices} value={bad} onPick={setBad} testId="bisect-bad" label={t("history.bisect.bad")} />
          </label>
          <button className="primary" data-testid="bisect-start" disabled={busy || !good.trim() || !bad.trim()}>
            {t("history.bisect.start")}
          </button>
        </form>
      )}
      {kept.work && (
        <WorkProgress testId="bisect-progress" data={{ "data-work": kept.work }}>
          {t(WORK_TEXT[kept.work], { seconds })}
        </WorkProgress>
      )}
      {kept.failure !== null && <ErrorPanel failure={kept.failure} />}
      {resumable && (
        <section className="bisect-state" data-testid="bisect-resume">
          <p>
            {t("history.bisect.inProgress")}{" "}
            {headOid ? <CommitLink oid={headOid} onOpen={setOid} /> : t("history.bisect.noCurrent")}
          </p>
          <p className="muted">{t("history.bisect.inProgressHint")}</p>
          <VerdictButtons busy={busy} onVerdict={verdict} />
          <div className="button-row">
            <button data-testid="bisect-reset" disabled={busy} onClick={reset}>
              {t("history.bisect.reset")}
            </button>
          </div>
        </section>
      )}
      {state && (
        <section className="bisect-state" data-testid="bisect-state" data-active={state.active} data-found={found ?? ""}>
          {found ? (
            <p data-testid="bisect-found">
              {t("history.bisect.found")} <CommitLink oid={found} onOpen={setOid} />
            </p>
          ) : (
            <>
              <p data-testid="bisect-current" data-oid={state.currentOid ?? ""}>
                {t("history.bisect.current")}{" "}
                {state.currentOid ? <CommitLink oid={state.currentOid} onOpen={setOid} /> : t("history.bisect.noCurrent")}
              </p>
              <p className="muted">{t("history.bisect.remaining", { count: state.remainingEstimate })}</p>
              <VerdictButtons busy={busy} onVerdict={verdict} />
            </>
          )}
          <ol className="bisect-steps">
            {state.steps.map((s, i) => (
              <li key={i}>
                <span className="mono">{s.oid.slice(0, 10)}</span> <span className="badge">{t(`history.bisect.step.${s.verdict}` as TextKey)}</span>
              </li>
            ))}
          </ol>
          <div className="button-row">
            <button data-testid="bisect-reset" disabled={busy} onClick={reset}>
              {t("history.bisect.reset")}
            </button>
          </div>
        </section>
      )}
    </WithCommit>
  );
}
