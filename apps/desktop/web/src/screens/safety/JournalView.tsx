// The history journal of a repository: the operations the program ran, a
// page at a time.
import { When } from "../../components/When";
import { useState } from "react";
import { EmptyState } from "../../components/EmptyState";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useRepositoryView } from "../../state/repositoryView";
import type { Repository } from "../../bridge/commands/catalogue";
import { getOperation } from "../../bridge/commands/operations";
import { t } from "../../texts";
import { readableName } from "../../texts/names";
import { JOURNAL_PAGE as PAGE, useJournalPage } from "../../state/journal";
import { operationFlow, operationTitle } from "../../state/startOperation";
import { capsulesStore } from "../../state/checkpoints";
import { CAPSULE_ID, intentWithoutIds, useOperationName } from "../../state/operationNames";

/** An intent with its checkpoint ids named by the change each was taken before. */
function JournalIntent({ repoId, intent }: { repoId: string; intent: string }) {
  const capsuleId = intent.match(CAPSULE_ID)?.[0] ?? null;
  const capsules = capsulesStore.use(capsuleId ? repoId : null);
  const capsule = capsuleId ? (capsules.data ?? []).find((c) => c.id === capsuleId) : undefined;
  const name = useOperationName(typeof capsule?.operationId === "string" ? capsule.operationId : null);
  return <>{intentWithoutIds(intent, (id) => (id === capsuleId ? name : null))}</>;
}

export function JournalView({ repository }: { repository: Repository }) {
  const [page, setPage] = useState(0);
  // A change that ends adds to the journal: the store reads the shown page again.
  const list = useJournalPage({ repoId: repository.id, page });
  const [error, setError] = useState<unknown>(null);
  // A row opens the operation in the confirmation flow, at its result: what
  // it changed, its steps and checkpoint, and the same Undo as after the run.
  const open = (id: string) =>
    void getOperation(id).then((tx) => tx && operationFlow.openResult(tx), setError);
  return (
    <div className="details safety" data-testid="journal-view">
      <h2>{t("operations.safety.journal")}</h2>
      {[list.error, error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <table className="journal-table">
        <tbody>
          {(list.data ?? []).map((op) => (
            <tr
              key={op.id}
              data-testid="journal-row"
              data-type={op.type}
              tabIndex={0}
              onClick={() => open(op.id)}
              onKeyDown={(e) => e.key === "Enter" && open(op.id)}
            >
              <td>
                <When at={op.startedAt} />
              </td>
              <td>{operationTitle(op.type)}</td>
              <td className={`risk-${op.riskLevel}`}>{readableName("risk", op.riskLevel)}</td>
              <td>{readableName("operationStatus", op.status)}</td>
              <td className="journal-intent">
                <JournalIntent repoId={repository.id} intent={op.intent} />
              </td>
              <td>
                <button onClick={(e) => (e.stopPropagation(), open(op.id))} data-testid="journal-open">
                  {t("operations.safety.open")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {list.data?.length === 0 &&
        (page === 0 ? (
          <EmptyState
            testId="journal-empty"
            action={<button onClick={() => useRepositoryView.getState().choose(repository.id, "changes")}>{t("operations.safety.openChanges")}</button>}
          >
            {t("operations.safety.journalEmpty")}
          </EmptyState>
        ) : (
          <p>{t("operations.safety.empty")}</p>
        ))}
      <div className="toolbar">
        <button disabled={page === 0} onClick={() => setPage(page - 1)}>
          ←
        </button>
        <button disabled={(list.data?.length ?? 0) < PAGE} onClick={() => setPage(page + 1)}>
          {t("operations.safety.more")}
        </button>
      </div>
    </div>
  );
}
