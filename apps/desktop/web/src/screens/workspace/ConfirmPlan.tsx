// The confirmation of a planned operation: what the preview says will
// happen, then Confirm or Cancel. Kept small on purpose; the full operation
// flow replaces it.
import type { OperationPreview } from "../../bridge/commands/workspace";
import { Modal } from "../../components/Modal";
import { t, type TextKey } from "../../texts";

function list(titleKey: TextKey, items: string[], testId: string) {
  if (!items.length) return null;
  return (
    <>
      <dt>{t(titleKey)}</dt>
      <dd>
        <ul className="plain-list" data-testid={testId}>
          {items.map((item) => (
            <li key={item} className="path">{item}</li>
          ))}
        </ul>
      </dd>
    </>
  );
}

export function ConfirmPlan(props: {
  title: string;
  preview: OperationPreview;
  busy: boolean;
  onConfirm(): void;
  onCancel(): void;
}) {
  const p = props.preview;
  return (
    <Modal title={t("workspace.confirm.title", { title: props.title })} onClose={props.onCancel} wide testId="confirm-plan">
      <p data-testid="confirm-summary">{p.summary}</p>
      <p className={`risk risk-${p.riskLevel}`}>{t("workspace.confirm.risk", { level: p.riskLevel })}</p>
      <dl className="facts">
        {list("workspace.confirm.filesOverwritten", p.filesOverwritten ?? [], "confirm-overwritten")}
        {list("workspace.confirm.filesDeleted", p.filesDeleted ?? [], "confirm-deleted")}
        {list("workspace.confirm.filesConflicted", p.filesConflicted ?? [], "confirm-conflicted")}
        {p.workingTreeImplication && (
          <>
            <dt>{t("workspace.confirm.workingTree")}</dt>
            <dd>{p.workingTreeImplication}</dd>
          </>
        )}
        {p.checkpointScope && (
          <>
            <dt>{t("workspace.confirm.checkpoint")}</dt>
            <dd>{p.checkpointScope}</dd>
          </>
        )}
        {list("workspace.confirm.commands", p.exactCommands ?? [], "confirm-commands")}
      </dl>
      <div className="modal-actions">
        <button onClick={props.onCancel}>{t("workspace.confirm.cancel")}</button>
        <button className="primary" onClick={props.onConfirm} disabled={props.busy} data-testid="confirm-run">
          {t("workspace.confirm.run")}
        </button>
      </div>
    </Modal>
  );
}
