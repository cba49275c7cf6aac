// What a planned operation will do, before it runs: its risk, the refs and
// commits it moves, the files it overwrites or deletes, and its way back.
import type { OperationPreview } from "../../bridge/commands/operations";
import { policyHitKind } from "../../state/operationFlow";
import { describeRefMovement } from "../../state/refMovements";
import { t, type TextKey } from "../../texts";
import { displayName } from "../../texts/displayName";
import { FullDetails } from "../FullDetails";
import { List } from "./ItemList";
import { RISK_COLOUR, short } from "./previewWords";

export function PreviewDetails({ preview, expert }: { preview: OperationPreview; expert: boolean }) {
  const rb = preview.rollbackPlan;
  return (
    <div className="operation-preview" data-testid="operation-preview">
      <p
        className={`risk risk-${preview.riskLevel}`}
        style={{ borderLeft: `4px solid ${RISK_COLOUR[preview.riskLevel]}`, paddingLeft: 8, color: RISK_COLOUR[preview.riskLevel] }}
        data-testid="operation-risk"
      >
        <strong>{t("operations.flow.risk")}: </strong>
        {t(`operations.risk.${preview.riskLevel}` as TextKey)}
      </p>
      <p data-testid="operation-summary">{preview.summary}</p>
      <section>
        <h3>{t("operations.flow.consequences")}</h3>
        <p>
          {t("operations.flow.workingTree")}: {preview.workingTreeImplication}
        </p>
        {preview.remoteImplication && (
          <p>
            {t("operations.flow.remote")}: {preview.remoteImplication}
          </p>
        )}
      </section>
      {preview.commitsUnreachable.length > 0 && (
        <section data-testid="operation-unreachable">
          <h3>{t("operations.flow.unreachable")}</h3>
          <ul>
            {preview.commitsUnreachable.map((c) => (
              <li key={c.oid}>
                <span className="mono">{short(c.oid)}</span> {c.subject}
                {c.reachableElsewhere ? ` ${t("operations.flow.reachableElsewhere")}` : ""}
              </li>
            ))}
          </ul>
        </section>
      )}
      <List
        title={t("operations.flow.rewritten")}
        items={preview.commitsRewritten.map((c) => `${short(c.before)} → ${/^[0-9a-f]{40,64}$/.test(c.after) ? short(c.after) : c.after} ${c.subject}`)}
      />
      <List title={t("operations.flow.filesOverwritten")} items={preview.filesOverwritten.map(displayName)} />
      <List title={t("operations.flow.filesDeleted")} items={preview.filesDeleted.map(displayName)} testId="operation-deleted" />
      <List title={t("operations.flow.filesConflicted")} items={preview.filesConflicted.map(displayName)} />
      {preview.preconditions.length > 0 && (
        <section data-testid="operation-preconditions">
          <h3>{t("operations.flow.preconditions")}</h3>
          <ul>
            {preview.preconditions.map((p, i) => (
              <li key={i} className={p.satisfied ? "ok" : "not-ok"}>
                {p.satisfied ? "✓" : "✗"} {p.description} (
                {p.satisfied ? t("operations.flow.satisfied") : t("operations.flow.unsatisfied")})
              </li>
            ))}
          </ul>
        </section>
      )}
      {preview.refMovements.length > 0 && (
        <section data-testid="operation-refs">
          <h3>{t("operations.flow.refMovements")}</h3>
          <ul>
            {preview.refMovements.map((m, i) => (
              <li key={i} className="mono">
                {describeRefMovement(preview.refsWithoutAfter, m)}
              </li>
            ))}
          </ul>
          <FullDetails testId="operation-refs-details">
            {preview.refMovements.map((m, i) => (
              <div key={i}>{describeRefMovement(preview.refsWithoutAfter, m, { full: true })}</div>
            ))}
          </FullDetails>
        </section>
      )}
      {expert && <List title={t("operations.flow.commands")} items={preview.exactCommands} testId="operation-commands" commands />}
      {preview.checkpointScope && (
        <section>
          <h3>{t("operations.flow.checkpoint")}</h3>
          <p>{preview.checkpointScope}</p>
        </section>
      )}
      <section data-testid="operation-rollback">
        <h3>{t("operations.flow.rollback")}</h3>
        {!rb.available && <p className="warning">{t("operations.flow.notUndoable")}</p>}
        {rb.steps.length > 0 && (
          <ol>
            {rb.steps.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        )}
        {rb.limitations && <p>{t("operations.flow.limitations", { text: rb.limitations })}</p>}
      </section>
      {preview.providerPolicyWarnings.length > 0 && (
        <section data-testid="operation-policy">
          <h3>{t("operations.flow.policy")}</h3>
          <ul>
            {preview.providerPolicyWarnings.map((w, i) => {
              const kind = policyHitKind(preview, i);
              return (
                <li key={i} className={`policy-${kind}`}>
                  <strong>{t(`operations.flow.policy.${kind}` as TextKey)}: </strong>
                  {w}
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {preview.alternatives && preview.alternatives.length > 0 && (
        // A few sentences, read whole: not a list of names to scroll through.
        <section data-testid="operation-alternatives">
          <h3>{t("operations.flow.alternatives")}</h3>
          <ul>
            {preview.alternatives.map((a, i) => (
              <li key={i}>
                <strong>{a.label}</strong>: {a.description}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
