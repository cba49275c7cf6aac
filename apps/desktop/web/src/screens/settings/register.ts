import { KeyRound, Settings, ShieldCheck } from "lucide-react";
import { registerScreen } from "../../registry";
import { IdentitiesScreen } from "./IdentitiesScreen";
import { PoliciesScreen } from "./PoliciesScreen";
import { SettingsScreen } from "./SettingsScreen";

registerScreen({ id: "policies", titleKey: "settings.policies.title", icon: ShieldCheck, order: 1200, component: PoliciesScreen });
registerScreen({ id: "settings", titleKey: "settings.title", icon: Settings, order: 1210, component: SettingsScreen });
registerScreen({ id: "identities", titleKey: "settings.identities.title", icon: KeyRound, order: 1220, component: IdentitiesScreen });
