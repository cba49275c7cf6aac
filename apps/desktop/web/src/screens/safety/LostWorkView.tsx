// Lost work: what no ref keeps any more, with a deeper search on request.
import { useState } from "react";
import { EmptyState } from "../../components/EmptyState";
import { ErrorPanel } from "../../components/ErrorPanel";
import { WorkCancelled, WorkProgress } from "../../components/WorkProgress";
import type { Repository } from "../../bridge/commands/catalogue";
import { lostWorkCancel } from "../../bridge/commands/operations";
import { isCancelled, useCancellableWork } from "../../state/cancellableWork";
import { counted, t } from "../../texts";
import { relativeTime } from "../../texts/daily";
import { startOperation } from "../../state/startOperation";
import { useLostWork } from "../../state/lostWork";
import { str } from "../../texts/format";

export function LostWorkView({ repository }: { repository: Repository }) {
  const [deep, setDeep] = useState(false);
  const search = useCancellableWork(lostWorkCancel);
  const list = useLostWork(repository.id, deep, search);
  const stopped = !list.busy && isCancelled(list.error);
  const [names, setNames] = useState<Record<string, string>>({});
  return (
    <div className="details safety" data-testid="lostwork-view">
      <h2>{t("operations.safety.lostWork")}</h2>
      <label className="checkbox">
        {/* Switching while a search runs would start a second one. */}
        <input
          type="checkbox"
          checked={deep}
          disabled={list.busy}
          onChange={(e) => setDeep(e.target.checked)}
          data-testid="lostwork-deep"
        />
        {t("operations.safety.deepScan")}
      </label>
      {list.busy && (
        <WorkProgress
          testId="lostwork-searching"
          data={{ "data-deep": deep }}
          work={search}
          cancelTestId="lostwork-cancel"
        >
          {t(deep ? "operations.safety.deepSearchingLost" : "operations.safety.searchingLost")}
        </WorkProgress>
      )}
      {stopped && (
        <WorkCancelled testId="lostwork-cancelled">
          {t("operations.safety.searchCancelled")}{" "}
          <button onClick={() => void list.reload()} data-testid="lostwork-retry">
            {t("operations.safety.searchAgain")}
          </button>
        </WorkCancelled>
      )}
      {list.error !== null && !isCancelled(list.error) && <ErrorPanel failure={list.error} />}
      {!list.busy && !stopped && list.data?.length === 0 && (
        <EmptyState
          testId="lostwork-none"
          action={
            !deep && (
              <button onClick={() => setDeep(true)} data-testid="lostwork-deep-search">
                {t("operations.safety.deepScan")}
              </button>
            )
          }
        >
          <strong>{t(deep ? "operations.safety.noLostWorkDeep" : "operations.safety.noLostWork")}</strong> {t("operations.safety.lostWorkAbout")}
        </EmptyState>
      )}
      <ul>
        {(stopped ? [] : (list.data ?? [])).map((c) => {
          const oid = str(c.oid);
          const name = names[oid] ?? `recovered-${oid.slice(0, 7)}`;
          return (
            <li key={oid} data-testid="lostwork-row">
              <span className="mono">{oid.slice(0, 12)}</span> {str(c.subject)} · {str(c.author)} · {relativeTime(str(c.committedAt))} ·{" "}
              <span data-testid="lostwork-files">
                {counted("operations.safety.lostFiles", Number(c.changedFiles) || 0, {
                  additions: Number(c.additions) || 0,
                  deletions: Number(c.deletions) || 0,
                })}
              </span>
              <label className="field-inline">
                {t("operations.safety.branchName")}{" "}
                <input value={name} style={{ width: 260 }} onChange={(e) => setNames({ ...names, [oid]: e.target.value })} />
              </label>
              <button
                onClick={() =>
                  void startOperation({
                    repositoryId: repository.id,
                    type: "lost-work-recover",
                    intent: t("operations.safety.recover"),
                    parameters: { candidateOid: oid, branchName: name },
                  })
                }
              >
                {t("operations.safety.recover")}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
