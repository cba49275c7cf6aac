import { FolderGit2, FolderPlus, GitBranchPlus, List, Plus, RefreshCw, ScanSearch } from "lucide-react";
import { registerPaletteActions, registerPaletteSource } from "../../registry";
import { repositoryName, useCatalogue } from "../../state/catalogue";
import { openRepository, showCatalogue, useCatalogueDialogs } from "./actions";

const dialog = (name: "add" | "clone" | "create" | "scan") => () => {
  showCatalogue();
  useCatalogueDialogs.getState().openDialog(name);
};

registerPaletteActions(
  { id: "catalogue.show", section: "palette.section.navigate", titleKey: "tabs.home", icon: List, run: showCatalogue },
  { id: "catalogue.add", section: "palette.section.catalogue", titleKey: "catalogue.add", icon: FolderPlus, run: dialog("add") },
  { id: "catalogue.clone", section: "palette.section.catalogue", titleKey: "catalogue.clone", icon: GitBranchPlus, keywords: ["clone"], run: dialog("clone") },
  { id: "catalogue.create", section: "palette.section.catalogue", titleKey: "catalogue.create", icon: Plus, keywords: ["new", "init"], run: dialog("create") },
  { id: "catalogue.scan", section: "palette.section.catalogue", titleKey: "catalogue.scan", icon: ScanSearch, keywords: ["discover", "find"], run: dialog("scan") },
  { id: "catalogue.reload", section: "palette.section.catalogue", titleKey: "catalogue.reload", icon: RefreshCw, run: () => useCatalogue.getState().load() },
);

// One entry per catalogued repository.
registerPaletteSource(() =>
  useCatalogue.getState().repositories.map((repository) => ({
    id: `open.${repository.id}`,
    section: "palette.section.open" as const,
    title: repositoryName(repository),
    keywords: [repository.pathAlias],
    icon: FolderGit2,
    run: () => void openRepository(repository.id),
  })),
);
