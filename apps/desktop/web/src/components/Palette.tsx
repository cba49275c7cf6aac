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

/**
 * Ranks an entry for the typed text by its title (the first keyword) before
 * its other keywords: a title that starts with the text, then a word of the
 * title that does, then the text anywhere in the title, then in a keyword.
 * Scattered letters do not match: they bring unrelated entries to the top.
 */
export function paletteScore(search: string, keywords: readonly string[] = []): number {
  const needle = search.trim().toLowerCase();
  if (!needle) return 1;
  const [title = "", ...rest] = keywords.map((k) => k.toLowerCase());
  if (title.startsWith(needle)) return 1;
  if (title.split(/[\s/._-]+/).some((word) => word.startsWith(needle))) return 0.9;
  if (title.includes(needle)) return 0.8;
  return rest.some((k) => k.includes(needle)) ? 0.6 : 0;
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
      label={t("common.palette.open")}
      className="palette"
      filter={(_value, search, keywords) => paletteScore(search, keywords)}
      overlayClassName="palette-overlay"
      contentClassName="palette-content"
      data-testid="palette"
    >
      <Command.Input placeholder={t("common.palette.placeholder")} data-testid="palette-input" />
      <Command.List>
        <Command.Empty>{t("common.palette.empty")}</Command.Empty>
        {groups.map(([section, actions]) => (
          <Command.Group key={section} heading={t(section)}>
            {actions.map((action) => {
              const Icon = action.icon;
              return (
                <Command.Item
                  key={action.id}
                  value={action.id}
                  keywords={[titleOf(action), ...(action.keywords ?? [])]}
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
