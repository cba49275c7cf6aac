import { ListChecks } from "lucide-react";
import { registerPaletteActions, registerPaletteSource, registerRepositoryView } from "../../registry";
import { t } from "../../texts";
import { OPERATION_TYPES } from "./operationTypes";
import { OperationsView, typeTitle, useOperationForm } from "./OperationsView";

registerRepositoryView({ id: "operations", titleKey: "operations.view", icon: ListChecks, group: "safety", order: 1100, component: OperationsView });

registerPaletteActions({
  id: "operations.open",
  section: "operations.palette.section",
  titleKey: "operations.palette.open",
  icon: ListChecks,
  when: (c) => c.repository !== null,
  run: (c) => c.openRepositoryView(c.repository!.id, "operations"),
});

// One entry per operation type, so "reset", "stash" or "force push" typed
// in the palette leads straight to its form.
registerPaletteSource((context) =>
  context.repository
    ? OPERATION_TYPES.map((spec) => ({
        id: `operations.start.${spec.type}`,
        section: "operations.palette.section",
        title: t("operations.palette.start", { type: typeTitle(spec.type) }),
        keywords: [spec.type, spec.group],
        run: (c) => {
          useOperationForm.getState().setType(spec.type);
          c.openRepositoryView(c.repository!.id, "operations");
        },
      }))
    : [],
);
