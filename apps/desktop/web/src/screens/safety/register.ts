import { Activity, Archive, Compass, GitCommitVertical, History, LifeBuoy, Stethoscope } from "lucide-react";
import { registerPaletteActions, registerRepositoryView } from "../../registry";
import { DoctorView } from "./DoctorView";
import { CheckpointsView } from "./CheckpointsView";
import { ComposerView } from "./ComposerView";
import { FlightView } from "./FlightView";
import { IntentView } from "./IntentView";
import { JournalView } from "./JournalView";
import { LostWorkView } from "./LostWorkView";
import type { RepositoryView } from "../../registry";

const views: RepositoryView[] = [
  { id: "journal", titleKey: "operations.safety.journal", icon: History, group: "safety", order: 1200, component: JournalView },
  { id: "checkpoints", titleKey: "operations.safety.checkpoints", icon: Archive, group: "safety", order: 1210, component: CheckpointsView },
  { id: "flight", titleKey: "operations.safety.flight", icon: Activity, group: "safety", order: 1220, component: FlightView },
  { id: "lostwork", titleKey: "operations.safety.lostWork", icon: LifeBuoy, group: "safety", order: 1230, component: LostWorkView },
  { id: "doctor", titleKey: "operations.safety.doctor", icon: Stethoscope, group: "safety", order: 1240, component: DoctorView },
  { id: "intent", titleKey: "operations.safety.intent", icon: Compass, group: "safety", order: 1250, component: IntentView },
  { id: "composer", titleKey: "operations.safety.composer", icon: GitCommitVertical, group: "work", order: 1260, component: ComposerView },
];
for (const view of views) {
  registerRepositoryView(view);
  registerPaletteActions({
    id: `safety.${view.id}`,
    section: "operations.palette.section",
    titleKey: view.titleKey,
    icon: view.icon,
    when: (c) => c.repository !== null,
    run: (c) => c.openRepositoryView(c.repository!.id, view.id),
  });
}

