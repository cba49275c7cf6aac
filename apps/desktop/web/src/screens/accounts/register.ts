import { Bot, Cloud, GitPullRequest, Plug, Share2 } from "lucide-react";
import { registerPaletteActions, registerRepositoryView, registerScreen } from "../../registry";
import { AiScreen } from "./AiScreen";
import { CloudScreen } from "./CloudScreen";
import { ProvidersScreen } from "./ProvidersScreen";
import { PullRequestsView } from "./PullRequestsView";
import { SharingScreen } from "./SharingScreen";

registerScreen({ id: "cloud", titleKey: "accounts.cloud.title", icon: Cloud, order: 1300, component: CloudScreen });
registerScreen({ id: "providers", titleKey: "accounts.providers.title", icon: Plug, order: 1310, component: ProvidersScreen });
registerScreen({ id: "sharing", titleKey: "accounts.sharing.title", icon: Share2, order: 1320, component: SharingScreen });
registerScreen({ id: "ai", titleKey: "accounts.ai.consent", icon: Bot, order: 1330, component: AiScreen });

registerRepositoryView({ id: "pull-requests", titleKey: "accounts.prs.title", icon: GitPullRequest, group: "accounts", order: 1100, component: PullRequestsView });
registerPaletteActions({
  id: "accounts.pull-requests",
  section: "accounts.palette.section",
  titleKey: "accounts.prs.title",
  icon: GitPullRequest,
  when: (c) => c.repository !== null,
  run: (c) => c.openRepositoryView(c.repository!.id, "pull-requests"),
});
