import { Activity, Archive, Compass, GitCommitVertical, History, KeyRound, LifeBuoy, Settings, ShieldCheck, Stethoscope } from "lucide-react";
import { registerPaletteActions, registerRepositoryView, registerScreen } from "../../registry";
import { DoctorView } from "./DoctorView";
import {
  CheckpointsView,
  ComposerView,
  FlightView,
  IdentitiesScreen,
  IntentView,
  JournalView,
  LostWorkView,
  PoliciesScreen,
  SettingsScreen,
} from "./SafetyViews";
import type { RepositoryView } from "../../registry";

const views: RepositoryView[] = [
  { id: "journal", titleKey: "operations.safety.journal", icon: History, order: 300, component: JournalView },
  { id: "checkpoints", titleKey: "operations.safety.checkpoints", icon: Archive, order: 310, component: CheckpointsView },
  { id: "flight", titleKey: "operations.safety.flight", icon: Activity, order: 320, component: FlightView },
  { id: "lostwork", titleKey: "operations.safety.lostWork", icon: LifeBuoy, order: 330, component: LostWorkView },
  { id: "doctor", titleKey: "operations.safety.doctor", icon: Stethoscope, order: 340, component: DoctorView },
  { id: "intent", titleKey: "operations.safety.intent", icon: Compass, order: 350, component: IntentView },
  { id: "composer", titleKey: "operations.safety.composer", icon: GitCommitVertical, order: 360, component: ComposerView },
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

registerScreen({ id: "policies", titleKey: "operations.safety.policies", icon: ShieldCheck, order: 300, component: PoliciesScreen });
registerScreen({ id: "settings", titleKey: "operations.safety.settings", icon: Settings, order: 310, component: SettingsScreen });
registerScreen({ id: "identities", titleKey: "operations.safety.identities", icon: KeyRound, order: 320, component: IdentitiesScreen });

