// An open repository: the registered views on the left, the chosen one on
// the right.
import { useEffect, useRef } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import type { Repository } from "../bridge/commands/catalogue";
import { OpenInMenu } from "../components/OpenInMenu";
import { ScreenBoundary } from "../components/ScreenBoundary";
import { getRepositoryViews, groupedRepositoryViews } from "../registry";
import { repositoryTools } from "../state/localTools";
import { useRepositoryView } from "../state/repositoryView";
import { useViewState } from "../state/viewState";
import { t } from "../texts";

// What takes the keys when a view opens: the view itself at once, then its
// list (or a field it marks) once drawn; a view draws its list when its data
// has come, so the search goes on for a short while unless the person has
// put the focus somewhere meanwhile. A text field is never chosen on its
// own: a key meant for the view would land in it as text.
const FOCUS_TARGETS = ["[data-autofocus]", '[role="listbox"]', '[role="grid"]'];
const FOCUS_WAIT_MS = 3000;

/** Whether focus sits where a person has not chosen anything yet: nowhere, on the page, or on a tab or view button. */
function focusIsFree(body: HTMLElement): boolean {
  const at = document.activeElement;
  if (!at || at === document.body || at === body) return true;
  return !body.contains(at) && !!at.closest(".view-nav, .tabs, .tab-more, .screens-menu");
}

/** Moves focus into the view body whenever `key` (the repository and view shown) changes. */
export function useFocusOnOpen(body: { current: HTMLElement | null }, key: string): void {
  useEffect(() => {
    const started = Date.now();
    let frame = 0;
    const look = () => {
      const element = body.current;
      if (!element || !focusIsFree(element)) return;
      for (const css of FOCUS_TARGETS) {
        const target = element.querySelector<HTMLElement>(css);
        if (target && !target.hasAttribute("disabled")) {
          target.focus({ preventScroll: true });
          return;
        }
      }
      if (document.activeElement !== element) element.focus({ preventScroll: true });
      if (Date.now() - started < FOCUS_WAIT_MS) frame = requestAnimationFrame(look);
    };
    frame = requestAnimationFrame(look);
    return () => cancelAnimationFrame(frame);
  }, [body, key]);
}

export function RepositoryTab({ repository }: { repository: Repository }) {
  const views = getRepositoryViews();
  const layout = useViewState((s) => s.layout.repository);
  const chosen = useRepositoryView((s) => s.chosen[repository.id]) ?? views[0]?.id;
  const current = views.find((v) => v.id === chosen) ?? views[0];
  const body = useRef<HTMLDivElement>(null);
  useFocusOnOpen(body, `${repository.id}/${current?.id ?? ""}`);
  if (!current) return <p className="muted center-note">{t("workspace.noViews")}</p>;
  const View = current.component;
  return (
    <PanelGroup direction="horizontal" onLayout={(sizes) => useViewState.getState().setLayout("repository", sizes)}>
      <Panel defaultSize={layout?.[0] ?? 24} minSize={10} maxSize={40}>
        <nav className="view-nav" aria-label={t("workspace.details")}>
          {groupedRepositoryViews().map(({ group, views: members }) => (
            <div key={group} className="nav-group" role="group" aria-labelledby={`nav-group-${group}`} data-testid={`nav-group-${group}`}>
              <div className="nav-group-title" id={`nav-group-${group}`}>
                {t(`workspace.navGroup.${group}`)}
              </div>
              {members.map((v) => {
                const Icon = v.icon;
                return (
                  <button
                    key={v.id}
                    className={v.id === current.id ? "nav-item active" : "nav-item"}
                    aria-current={v.id === current.id}
                    title={t(v.titleKey)}
                    onClick={() => useRepositoryView.getState().choose(repository.id, v.id)}
                  >
                    {Icon && <Icon size={15} aria-hidden />}
                    <span className="nav-label">{t(v.titleKey)}</span>
                  </button>
                );
              })}
            </div>
          ))}
          <OpenInMenu actions={repositoryTools(repository.id)} testId="repository-open-in" />
        </nav>
      </Panel>
      <PanelResizeHandle className="resize-handle" />
      <Panel defaultSize={layout?.[1] ?? 76}>
        <div className="pane view-body" ref={body} tabIndex={-1} data-testid="view-body">
          <ScreenBoundary key={current.id} screen={t(current.titleKey)}>
            <View repository={repository} />
          </ScreenBoundary>
        </div>
      </Panel>
    </PanelGroup>
  );
}
