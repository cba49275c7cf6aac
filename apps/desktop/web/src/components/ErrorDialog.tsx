import { useAppStore } from "../state/app";
import { t } from "../texts";
import { ErrorPanel } from "./ErrorPanel";
import { Modal } from "./Modal";

/** The failure of the last action the user started, until dismissed. */
export function ErrorDialog() {
  const failure = useAppStore((s) => s.shownError);
  const dismiss = useAppStore((s) => s.dismissError);
  if (!failure) return null;
  return (
    <Modal title={t("common.error.title")} onClose={dismiss} testId="error-dialog">
      <ErrorPanel failure={failure} />
      <div className="modal-actions">
        <button className="primary" onClick={dismiss}>
          {t("common.error.dismiss")}
        </button>
      </div>
    </Modal>
  );
}
