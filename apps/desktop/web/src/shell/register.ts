// Application-wide palette entries: theme and expert mode.
import { Monitor, Moon, Sun, Wrench } from "lucide-react";
import { registerPaletteActions, registerPaletteSource } from "../registry";
import { useViewState, type Theme } from "../state/viewState";

const themes: [Theme, typeof Sun][] = [
  ["light", Sun],
  ["dark", Moon],
  ["system", Monitor],
];

registerPaletteActions(
  ...themes.map(([theme, icon]) => ({
    id: `theme.${theme}`,
    section: "common.palette.section.app" as const,
    titleKey: `common.theme.use.${theme}` as const,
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
