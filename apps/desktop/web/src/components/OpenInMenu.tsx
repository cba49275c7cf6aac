// A small menu of the desktop tools that can open a repository or a file
// (terminal, editor, file manager). It draws the actions it is given.
import { ExternalLink } from "lucide-react";
import { useMenuOpen } from "../hooks/useMenuOpen";
import { t } from "../texts";

export interface OpenInAction {
  id: string;
  label: string;
  run(): void | Promise<void>;
}

export function OpenInMenu({ actions, testId = "open-in", compact = false }: { actions: OpenInAction[]; testId?: string; compact?: boolean }) {
  const { open, setOpen, ref, onKeyDown } = useMenuOpen();
  return (
    <div className="open-in-menu" ref={ref} onKeyDown={onKeyDown}>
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
