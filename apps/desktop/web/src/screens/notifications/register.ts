import { Bell } from "lucide-react";
import { registerPaletteActions } from "../../registry";
import { useAppStore } from "../../state/app";

registerPaletteActions({
  id: "app.notifications",
  section: "common.palette.section.app",
  titleKey: "notifications.open",
  icon: Bell,
  run: () => useAppStore.getState().setNotificationsOpen(true),
});
