// Lost work: what no ref keeps any more, with a deeper search on request.
import { useState } from "react";
import { LoaderCircle } from "lucide-react";
import { ErrorPanel } from "../../components/ErrorPanel";
import type { Repository } from "../../bridge/commands/catalogue";
import { listLostWork } from "../../bridge/commands/operations";
import { t } from "../../texts";
import { startOperation } from "../../state/startOperation";
import { useLoad } from "../../hooks/useLoad";
import { str } from "../../texts/format";

export function LostWorkView({ repository }: { repository: Repository }) {
  const [deep, setDeep] = useState(false);
  const list = useLoad(() => listLostWork(repository.id, deep), [repository.id, deep]);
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
        <p className="work-progress" role="status" data-testid="lostwork-searching" data-deep={deep}>
          <LoaderCircle size={13} className="spin" aria-hidden />
          <span>{t(deep ? "operations.safety.deepSearchingLost" : "operations.safety.searchingLost")}</span>
        </p>
      )}
      {list.error !== null && <ErrorPanel failure={list.error} />}
      {!list.busy && list.data?.length === 0 && <p>{t("operations.safety.empty")}</p>}
      <ul>
        {(list.data ?? []).map((c) => {
          const oid = str(c.oid);
          const name = names[oid] ?? `recovered-${oid.slice(0, 7)}`;
          return (
            <li key={oid} data-testid="lostwork-row">
              <span className="mono">{oid.slice(0, 12)}</span> {str(c.subject)} · {str(c.author)} ·{" "}
              {str(c.committedAt)} · {((c.changedFiles as string[] | undefined) ?? []).length} files
              <input
                aria-label={t("operations.safety.branchName")}
                value={name}
                onChange={(e) => setNames({ ...names, [oid]: e.target.value })}
              />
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
