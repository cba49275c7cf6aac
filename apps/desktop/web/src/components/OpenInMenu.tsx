// A small menu of the desktop tools that can open a repository or a file
// (terminal, editor, file manager). It draws the actions it is given.
import { ExternalLink } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t } from "../texts";

export interface OpenInAction {
  id: string;
  label: string;
  run(): void | Promise<void>;
}

export function OpenInMenu({ actions, testId = "open-in", compact = false }: { actions: OpenInAction[]; testId?: string; compact?: boolean }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && setOpen(false);
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [open]);
  return (
    <div className="open-in-menu" ref={ref} onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <button
        className={compact ? "icon-button" : undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t("reach.openIn.menu")}
        title={t("reach.openIn.menu")}
        onClick={() => setOpen(!open)}
        data-testid={testId}
      >
        <ExternalLink size={14} aria-hidden /> {!compact && t("reach.openIn.menu")}
      </button>
      {open && (
        <div className="open-in-list" role="menu">
          {actions.map((a) => (
            <button
              key={a.id}
              role="menuitem"
              onClick={() => {
                setOpen(false);
                void a.run();
              }}
              data-testid={`${testId}-${a.id}`}
            >
              {a.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
