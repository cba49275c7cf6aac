// A dialog over the window; Escape and the close button close it, focus
// moves into it when it opens.
import { X } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { t } from "../texts";

export function Modal(props: { title: string; onClose(): void; children: ReactNode; wide?: boolean; testId?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const first = ref.current?.querySelector<HTMLElement>("input, button:not(.modal-close), select, textarea");
    (first ?? ref.current)?.focus();
  }, []);
  // Drawn at the top of the page: a dialog opened from a row of a virtual
  // list would otherwise be placed and clipped by the row it came from.
  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        ref={ref}
        className={props.wide ? "modal wide" : "modal"}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        data-testid={props.testId}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            props.onClose();
          }
        }}
      >
        <header className="modal-header">
          <h2>{props.title}</h2>
          <button className="icon-button modal-close" onClick={props.onClose} aria-label={t("common.action.close")}>
            <X size={16} />
          </button>
        </header>
        <div className="modal-body">{props.children}</div>
      </div>
    </div>,
    document.body,
  );
}
