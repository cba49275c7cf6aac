// The reflog of a repository: where HEAD and the branches have been.
import { When } from "../../components/When";
import { useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { useReflog } from "../../state/reflog";
import { ErrorPanel } from "../../components/ErrorPanel";
import { t } from "../../texts";
import "./history.css";
import { CommitLink, WithCommit } from "./WithCommit";

export function ReflogView({ repository }: { repository: Repository }) {
  const { data: entries, error: failure } = useReflog(repository.id);
  const [oid, setOid] = useState<string | null>(null);
  return (
    <WithCommit repository={repository} oid={oid} setOid={setOid}>
      <h3>{t("history.reflog")}</h3>
      {failure !== null && <ErrorPanel failure={failure} />}
      {entries && entries.length === 0 && <p className="muted">{t("history.reflog.empty")}</p>}
      <table className="ref-table" data-testid="reflog">
        <tbody>
          {entries?.map((e) => (
            <tr key={e.selector + e.oid}>
              <td>
                <CommitLink oid={e.oid} onOpen={setOid} />
              </td>
              <td>
                <span className="badge">{e.action}</span>
              </td>
              <td>{e.message}</td>
              <td className="muted">
                <When at={e.occurredAt} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </WithCommit>
  );
}
