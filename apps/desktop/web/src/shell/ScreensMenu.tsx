// The title bar's menu of every screen that is not a repository's own:
// settings, policies, Git identities, accounts, sharing, AI and About. The
// palette reaches them too; this is the road for whoever does not know it.
import { Info, Menu } from "lucide-react";
import { useMenuOpen } from "../hooks/useMenuOpen";
import { getScreens, openScreen } from "../registry";
import { useAppStore } from "../state/app";
import { t } from "../texts";

export function ScreensMenu() {
  const { open, setOpen, ref, onKeyDown } = useMenuOpen();
  const screens = [...getScreens()].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  return (
    <div className="screens-menu" ref={ref} onKeyDown={onKeyDown}>
      <button
        className="icon-button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t("daily.menu.open")}
        title={t("daily.menu.open")}
        onClick={() => setOpen(!open)}
        data-testid="screens-menu"
      >
        <Menu size={16} />
      </button>
      {open && (
        <div className="screens-menu-list" role="menu">
          {screens.map((screen) => {
            const Icon = screen.icon;
            return (
              <button
                key={screen.id}
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  openScreen(screen.id);
                }}
                data-testid={`screens-menu-${screen.id}`}
              >
                {Icon && <Icon size={14} aria-hidden />} {t(screen.titleKey)}
              </button>
            );
          })}
          <hr />
          <button
            role="menuitem"
            onClick={() => {
              setOpen(false);
              useAppStore.getState().setAboutOpen(true);
            }}
            data-testid="screens-menu-about"
          >
            <Info size={14} aria-hidden /> {t("about.open")}
          </button>
        </div>
      )}
    </div>
  );
}
