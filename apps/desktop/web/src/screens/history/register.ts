import { Archive, GitBranch, GitCommitVertical, History, ScrollText, Search, SearchCode, Split } from "lucide-react";
import { registerPaletteActions, registerRepositoryView } from "../../registry";
import { HistoryView } from "./HistoryView";
import { RefsView } from "./RefsView";
import { BisectView } from "./BisectView";
import { BlameView } from "./BlameView";
import { LfsView } from "./LfsView";
import { ReflogView } from "./ReflogView";
import { SearchView } from "./SearchView";

registerRepositoryView({ id: "history", titleKey: "history.title", icon: History, group: "history", order: 20, component: HistoryView });
registerRepositoryView({ id: "refs", titleKey: "history.refs", icon: GitBranch, group: "history", order: 30, component: RefsView });
registerRepositoryView({ id: "history-search", titleKey: "history.search", icon: Search, group: "history", order: 40, component: SearchView });
registerRepositoryView({ id: "blame", titleKey: "history.blame", icon: ScrollText, group: "history", order: 41, component: BlameView });
registerRepositoryView({ id: "bisect", titleKey: "history.bisect", icon: Split, group: "history", order: 42, component: BisectView });
registerRepositoryView({ id: "reflog", titleKey: "history.reflog", icon: GitCommitVertical, group: "history", order: 43, component: ReflogView });
registerRepositoryView({ id: "lfs", titleKey: "history.lfs", icon: Archive, group: "history", order: 44, component: LfsView });

for (const [id, titleKey] of [
  ["history", "history.title"],
  ["refs", "history.refs"],
  ["history-search", "history.search"],
  ["blame", "history.blame"],
  ["bisect", "history.bisect"],
] as const) {
  registerPaletteActions({
    id: `history.open.${id}`,
    section: "common.palette.section.navigate",
    titleKey,
    icon: id === "history-search" ? SearchCode : History,
    when: (context) => context.repository !== null,
    run: (context) => context.openRepositoryView(context.repository!.id, id),
  });
}
