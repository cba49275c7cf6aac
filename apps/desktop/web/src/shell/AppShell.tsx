// The frame of the main window: the tab bar with the catalogue and the open
// repositories, the update banner, and the overlays (palette, About,
// notifications, errors, toasts).
import { Bell, Command as CommandIcon, FolderGit2, Home, Monitor, Moon, Sun, X } from "lucide-react";
import { useEffect, useMemo, useRef } from "react";
import { ErrorDialog } from "../components/ErrorDialog";
import { ErrorPanel } from "../components/ErrorPanel";
import { Palette, usePaletteShortcut } from "../components/Palette";
import { ScreenBoundary } from "../components/ScreenBoundary";
import { Toasts } from "../components/Toasts";
import { UpdateBanner } from "../components/UpdateBanner";
import { getScreens, SCREEN_TAB_PREFIX, type PaletteContext } from "../registry";
import { useAppStore } from "../state/app";
import { releaseClosedTabs } from "../state/closedTabs";
import { repositoryName, useCatalogue } from "../state/catalogue";
import { useRepositoryView } from "../state/repositoryView";
import { useViewState, type Theme } from "../state/viewState";
import { installZoomKeys } from "../state/zoom";
import { t } from "../texts";
import { AboutView } from "../screens/about/AboutView";
import { ConfirmationFlowHost } from "../screens/operations/ConfirmationFlow";
import { CatalogueScreen } from "../screens/catalogue/CatalogueScreen";
import { CatalogueDialogs } from "../screens/catalogue/Dialogs";
import { NotificationsPanel } from "../screens/notifications/NotificationsPanel";
import { CloseGuard } from "./CloseGuard";
import { CloudSignInControl } from "./CloudSignInControl";
import { RepositoryTab } from "./RepositoryTab";
import { ScreensMenu } from "./ScreensMenu";
import { TabOverflow } from "./TabOverflow";

const NEXT_THEME: Record<Theme, Theme> = { system: "light", light: "dark", dark: "system" };
const THEME_ICON = { system: Monitor, light: Sun, dark: Moon };

function useAppliedTheme() {
  const theme = useViewState((s) => s.theme);
  useEffect(() => {
    const media = window.matchMedia?.("(prefers-color-scheme: light)");
    const apply = () => {
      const resolved = theme === "system" ? (media?.matches ? "light" : "dark") : theme;
      document.documentElement.dataset.theme = resolved;
    };
    apply();
    media?.addEventListener?.("change", apply);
    return () => media?.removeEventListener?.("change", apply);
  }, [theme]);
  return theme;
}

function StartFailure() {
  const failure = useAppStore((s) => s.startFailure);
  return (
    <div className="start-failure" data-testid="start-failure">
      <h1>{t("common.app.startFailed.title")}</h1>
      <ErrorPanel failure={failure} />
      <p className="muted">{t("common.app.startFailed.note")}</p>
    </div>
  );
}

export function AppShell() {
  usePaletteShortcut();
  useEffect(releaseClosedTabs, []);
  useEffect(() => installZoomKeys(), []);
  const theme = useAppliedTheme();
  const phase = useAppStore((s) => s.phase);
  const notifications = useAppStore((s) => s.notifications.length);
  const expert = useViewState((s) => s.expertMode);
  const { tabs, active } = useViewState((s) => s.openTabs);
  const strip = useRef<HTMLElement>(null);
  const repositories = useCatalogue((s) => s.repositories);
  const loaded = useCatalogue((s) => s.loaded);
  const byId = useMemo(() => new Map(repositories.map((r) => [r.id, r])), [repositories]);
  const screens = useMemo(() => new Map(getScreens().map((s) => [SCREEN_TAB_PREFIX + s.id, s])), []);
  // A tab whose repository left the catalogue closes once the list is known.
  const shownTabs = tabs.filter((id) => screens.has(id) || (loaded && byId.has(id)));
  const activeRepository = active ? byId.get(active) ?? null : null;
  const activeScreen = active ? screens.get(active) ?? null : null;
  const view = useViewState.getState();
  const context: PaletteContext = useMemo(
    () => ({
      repository: activeRepository,
      openRepositoryView(repositoryId, viewId) {
        useRepositoryView.getState().choose(repositoryId, viewId);
        useViewState.getState().openTab(repositoryId);
      },
    }),
    [activeRepository],
  );
  const ThemeIcon = THEME_ICON[theme];

  return (
    <div className="app" data-testid="app" data-phase={phase}>
      <header className="titlebar">
        <span className="brand">{t("common.app.name")}</span>
        <div className="tabs-pinned" role="tablist">
          <button role="tab" aria-selected={!activeRepository && !activeScreen} className={!activeRepository && !activeScreen ? "tab active" : "tab"} onClick={() => view.activateTab(null)} data-testid="tab-home">
            <Home size={14} aria-hidden /> {t("common.tabs.home")}
          </button>
        </div>
        <nav className="tabs" role="tablist" ref={strip}>
          {shownTabs.map((id) => {
            const screen = screens.get(id);
            const name = screen ? t(screen.titleKey) : repositoryName(byId.get(id));
            const Icon = screen ? (screen.icon ?? Home) : FolderGit2;
            return (
              <div key={id} className={id === active ? "tab active" : "tab"} data-testid={screen ? "screen-tab" : "repo-tab"}>
                <button role="tab" aria-selected={id === active} className="tab-label" onClick={() => view.activateTab(id)}>
                  <Icon size={14} aria-hidden /> {name}
                </button>
                <button className="icon-button" aria-label={t("common.tabs.close", { name })} onClick={() => view.closeTab(id)}>
                  <X size={12} />
                </button>
              </div>
            );
          })}
        </nav>
        <TabOverflow
          strip={strip}
          tabs={[
            { id: "", name: t("common.tabs.home") },
            ...shownTabs.map((id) => {
              const screen = screens.get(id);
              return { id, name: screen ? t(screen.titleKey) : repositoryName(byId.get(id)) };
            }),
          ]}
          active={active ?? ""}
          onPick={(id) => view.activateTab(id || null)}
        />
        <div className="spacer" />
        {expert && <span className="badge">{t("common.expert.badge")}</span>}
        <CloudSignInControl />
        <ScreensMenu />
        <button className="icon-button" onClick={() => useAppStore.getState().setPaletteOpen(true)} title={`${t("common.palette.open")} (${t("common.palette.shortcut")})`} aria-label={t("common.palette.open")} data-testid="open-palette">
          <CommandIcon size={16} />
        </button>
        <button className="icon-button" onClick={() => view.setTheme(NEXT_THEME[theme])} title={t("common.theme.title")} aria-label={t("common.theme.title")}>
          <ThemeIcon size={16} />
        </button>
        <button className="icon-button bell" onClick={() => useAppStore.getState().setNotificationsOpen(true)} aria-label={t("notifications.open")} title={t("notifications.title")}>
          <Bell size={16} />
          {notifications > 0 && <span className="count">{notifications}</span>}
        </button>
      </header>
      <UpdateBanner />
      <main className="content">
        {phase === "failed" ? (
          <StartFailure />
        ) : phase === "starting" ? (
          <p className="muted center-note">{t("common.app.starting")}</p>
        ) : activeScreen ? (
          <ScreenBoundary key={active} screen={t(activeScreen.titleKey)}>
            <activeScreen.component />
          </ScreenBoundary>
        ) : activeRepository ? (
          <ScreenBoundary key={activeRepository.id} screen={repositoryName(activeRepository)}>
            <RepositoryTab repository={activeRepository} />
          </ScreenBoundary>
        ) : (
          <ScreenBoundary key="home" screen={t("common.tabs.home")}>
            <CatalogueScreen />
          </ScreenBoundary>
        )}
      </main>
      {/* Each overlay fails on its own, so the tabs stay usable. */}
      <ScreenBoundary screen={t("common.tabs.home")}>
        <CatalogueDialogs />
      </ScreenBoundary>
      <ScreenBoundary screen={t("common.palette.open")}>
        <Palette context={context} />
      </ScreenBoundary>
      <ScreenBoundary screen={t("about.title")}>
        <AboutView />
      </ScreenBoundary>
      <ScreenBoundary screen={t("operations.flow.title")}>
        <ConfirmationFlowHost />
      </ScreenBoundary>
      <ScreenBoundary screen={t("notifications.title")}>
        <NotificationsPanel />
      </ScreenBoundary>
      <ScreenBoundary screen={t("common.close.keep")}>
        <CloseGuard />
      </ScreenBoundary>
      <ErrorDialog />
      <Toasts />
    </div>
  );
}
