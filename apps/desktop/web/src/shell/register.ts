// Application-wide palette entries: theme and expert mode.
import { Monitor, Moon, Sun, Wrench } from "lucide-react";
import { registerPaletteActions, registerPaletteSource } from "../registry";
import { useViewState, type Theme } from "../state/viewState";
import { t } from "../texts";

const themes: [Theme, "common.theme.light" | "common.theme.dark" | "common.theme.system", typeof Sun][] = [
  ["light", "common.theme.light", Sun],
  ["dark", "common.theme.dark", Moon],
  ["system", "common.theme.system", Monitor],
];

registerPaletteActions(
  ...themes.map(([theme, key, icon]) => ({
    id: `theme.${theme}`,
    section: "common.palette.section.app" as const,
    title: t("common.theme.use", { name: t(key).toLowerCase() }),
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
      section: "common.palette.section.app",
      titleKey: on ? "common.expert.off" : "common.expert.on",
      icon: Wrench,
      run: () => useViewState.getState().setExpertMode(!on),
    },
  ];
});
