import { Eye, EyeOff, FolderGit2, FolderPlus, GitBranchPlus, List, Plus, RefreshCw, ScanSearch, Trash2 } from "lucide-react";
import { registerPaletteActions, registerPaletteSource } from "../../registry";
import { repositoryName, useCatalogue } from "../../state/catalogue";
import { t } from "../../texts";
import { openRepository, setMonitoring, showCatalogue, useCatalogueDialogs } from "./actions";

const dialog = (name: "add" | "clone" | "create" | "scan") => () => {
  showCatalogue();
  useCatalogueDialogs.getState().openDialog(name);
};

registerPaletteActions(
  { id: "catalogue.show", section: "common.palette.section.navigate", titleKey: "common.tabs.home", icon: List, run: showCatalogue },
  { id: "catalogue.add", section: "common.palette.section.catalogue", titleKey: "catalogue.add", icon: FolderPlus, run: dialog("add") },
  { id: "catalogue.clone", section: "common.palette.section.catalogue", titleKey: "catalogue.clone", icon: GitBranchPlus, keywords: ["clone"], run: dialog("clone") },
  { id: "catalogue.create", section: "common.palette.section.catalogue", titleKey: "catalogue.create", icon: Plus, keywords: ["new", "init"], run: dialog("create") },
  { id: "catalogue.scan", section: "common.palette.section.catalogue", titleKey: "catalogue.scan", icon: ScanSearch, keywords: ["discover", "find"], run: dialog("scan") },
  { id: "catalogue.reload", section: "common.palette.section.catalogue", titleKey: "catalogue.reload", icon: RefreshCw, run: () => useCatalogue.getState().load() },
);

// One entry per catalogued repository.
registerPaletteSource(() =>
  useCatalogue.getState().repositories.map((repository) => ({
    id: `open.${repository.id}`,
    section: "common.palette.section.open" as const,
    title: repositoryName(repository),
    keywords: [repository.pathAlias],
    icon: FolderGit2,
    run: () => void openRepository(repository.id),
  })),
);

// Watching and removal for the repository in view: the active tab's, else
// the one selected in the catalogue.
registerPaletteSource((context) => {
  const { repositories, selectedId } = useCatalogue.getState();
  const repository = context.repository ?? repositories.find((r) => r.id === selectedId);
  if (!repository) return [];
  const name = repositoryName(repository);
  return [
    {
      id: "catalogue.monitoring",
      section: "common.palette.section.catalogue" as const,
      title: t(repository.monitoringEnabled ? "catalogue.monitoring.stop" : "catalogue.monitoring.start", { name }),
      keywords: ["watch", "monitor"],
      icon: repository.monitoringEnabled ? EyeOff : Eye,
      run: () => setMonitoring(repository.id, !repository.monitoringEnabled),
    },
    {
      id: "catalogue.remove",
      section: "common.palette.section.catalogue" as const,
      title: t("catalogue.remove.named", { name }),
      keywords: ["delete", "forget"],
      icon: Trash2,
      run: () => useCatalogueDialogs.getState().confirmRemove(repository.id),
    },
  ];
});
