// Bisect: the search for the commit that brought a fault, good and bad
// marked step by step.
import { useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { historyCommands, type BisectState, type BisectVerdict } from "../../bridge/commands/history";
import { ErrorPanel } from "../../components/ErrorPanel";
import { PickList } from "../../components/PickList";
import { useChoiceData } from "../../state/choiceData";
import { useLatestRequest } from "../../hooks/useLatestRequest";
import { t } from "../../texts";
import "./history.css";
import { CommitLink, WithCommit } from "./WithCommit";

export function BisectView({ repository }: { repository: Repository }) {
  const [good, setGood] = useState("");
  const [bad, setBad] = useState("HEAD");
  const [state, setState] = useState<BisectState | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [oid, setOid] = useState<string | null>(null);

  const choices = useChoiceData(repository);
  const latest = useLatestRequest();
  async function call(work: () => Promise<BisectState | null>) {
    const live = latest.begin();
    setBusy(true);
    setFailure(null);
    try {
      const answer = await work();
      if (live()) setState(answer);
    } catch (raw) {
      if (live()) setFailure(raw);
    } finally {
      if (live()) setBusy(false);
    }
  }
  const verdict = (v: BisectVerdict) => call(() => historyCommands.bisectNext(repository.id, v));
  const found = state?.foundOid ?? null;
  return (
    <WithCommit repository={repository} oid={oid} setOid={setOid}>
      <h3>{t("history.bisect")}</h3>
      {!state && (
        <form
          className="field-row"
          onSubmit={(e) => {
            e.preventDefault();
            void call(() => historyCommands.bisectStart(repository.id, good.trim(), bad.trim()));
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
      {failure !== null && <ErrorPanel failure={failure} />}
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
              <div className="button-row">
                <button data-testid="bisect-good-button" disabled={busy} onClick={() => verdict("good")}>
                  {t("history.bisect.markGood")}
                </button>
                <button data-testid="bisect-bad-button" disabled={busy} onClick={() => verdict("bad")}>
                  {t("history.bisect.markBad")}
                </button>
                <button data-testid="bisect-skip-button" disabled={busy} onClick={() => verdict("skip")}>
                  {t("history.bisect.skip")}
                </button>
              </div>
            </>
          )}
          <ol className="bisect-steps">
            {state.steps.map((s, i) => (
              <li key={i}>
                <span className="mono">{s.oid.slice(0, 10)}</span> <span className="badge">{s.verdict}</span>
              </li>
            ))}
          </ol>
          <div className="button-row">
            <button data-testid="bisect-reset" disabled={busy} onClick={() => call(async () => (await historyCommands.bisectReset(repository.id), null))}>
              {t("history.bisect.reset")}
            </button>
          </div>
        </section>
      )}
    </WithCommit>
  );
}
