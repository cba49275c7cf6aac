import { X } from "lucide-react";
import { useAppStore } from "../state/app";
import { t } from "../texts";

export function Toasts() {
  const toasts = useAppStore((s) => s.toasts);
  const dismiss = useAppStore((s) => s.dismissToast);
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast ${toast.tone}`} data-testid="toast">
          <span>{toast.text}</span>
          <button className="icon-button" onClick={() => dismiss(toast.id)} aria-label={t("common.toast.dismiss")}>
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
