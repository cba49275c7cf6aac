import { Info } from "lucide-react";
import { registerPaletteActions } from "../../registry";
import { useAppStore } from "../../state/app";

registerPaletteActions({
  id: "app.about",
  section: "common.palette.section.app",
  titleKey: "about.open",
  icon: Info,
  run: () => useAppStore.getState().setAboutOpen(true),
});
