// Application-wide palette entries: theme and expert mode.
import { Monitor, Moon, Sun, Wrench } from "lucide-react";
import { registerPaletteActions, registerPaletteSource } from "../registry";
import { useViewState, type Theme } from "../state/viewState";
import { t } from "../texts";

const themes: [Theme, "theme.light" | "theme.dark" | "theme.system", typeof Sun][] = [
  ["light", "theme.light", Sun],
  ["dark", "theme.dark", Moon],
  ["system", "theme.system", Monitor],
];

registerPaletteActions(
  ...themes.map(([theme, key, icon]) => ({
    id: `theme.${theme}`,
    section: "palette.section.app" as const,
    title: t("theme.use", { name: t(key).toLowerCase() }),
    keywords: ["theme", "appearance"],
    icon,
    run: () => useViewState.getState().setTheme(theme),
  })),
);

registerPaletteSource(() => {
  const on = useViewState.getState().expertMode;
  return [
    {
      id: "app.expertMode",
      section: "palette.section.app",
      titleKey: on ? "expert.off" : "expert.on",
      icon: Wrench,
      run: () => useViewState.getState().setExpertMode(!on),
    },
  ];
});
