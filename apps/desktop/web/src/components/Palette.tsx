// The command palette (Ctrl+K): every screen and action registered in the
// registry, found by name.
import { Command } from "cmdk";
import { useEffect, useMemo } from "react";
import { getPaletteActions, type PaletteAction, type PaletteContext } from "../registry";
import { useAppStore } from "../state/app";
import { t, type TextKey } from "../texts";

function titleOf(action: PaletteAction): string {
  return action.title ?? (action.titleKey ? t(action.titleKey) : action.id);
}

export function usePaletteShortcut() {
  useEffect(() => {
    function onKey(e: KeyboardEvent) {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        const { paletteOpen, setPaletteOpen } = useAppStore.getState();
        setPaletteOpen(!paletteOpen);
      }
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

export function Palette({ context }: { context: PaletteContext }) {
  const open = useAppStore((s) => s.paletteOpen);
  const setOpen = useAppStore((s) => s.setPaletteOpen);
  const groups = useMemo(() => {
    if (!open) return [];
    const bySection = new Map<TextKey, PaletteAction[]>();
    for (const action of getPaletteActions(context)) {
      const list = bySection.get(action.section) ?? [];
      list.push(action);
      bySection.set(action.section, list);
    }
    return [...bySection.entries()];
  }, [open, context]);

  return (
    <Command.Dialog
      open={open}
      onOpenChange={setOpen}
      label={t("palette.open")}
      className="palette"
      overlayClassName="palette-overlay"
      contentClassName="palette-content"
      data-testid="palette"
    >
      <Command.Input placeholder={t("palette.placeholder")} data-testid="palette-input" />
      <Command.List>
        <Command.Empty>{t("palette.empty")}</Command.Empty>
        {groups.map(([section, actions]) => (
          <Command.Group key={section} heading={t(section)}>
            {actions.map((action) => {
              const Icon = action.icon;
              return (
                <Command.Item
                  key={action.id}
                  value={`${action.id} ${titleOf(action)}`}
                  keywords={action.keywords}
                  data-testid={`palette-item-${action.id}`}
                  onSelect={() => {
                    setOpen(false);
                    void Promise.resolve(action.run(context)).catch((failure) =>
                      useAppStore.getState().showError(failure, action.id),
                    );
                  }}
                >
                  {Icon ? <Icon size={15} aria-hidden /> : <span className="icon-gap" />}
                  <span>{titleOf(action)}</span>
                  {action.shortcut ? <kbd>{action.shortcut}</kbd> : null}
                </Command.Item>
              );
            })}
          </Command.Group>
        ))}
      </Command.List>
    </Command.Dialog>
  );
}
