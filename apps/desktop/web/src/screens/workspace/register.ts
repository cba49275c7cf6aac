import { Info } from "lucide-react";
import { registerRepositoryView } from "../../registry";
import { OverviewView } from "./OverviewView";

registerRepositoryView({ id: "overview", titleKey: "workspace.overview", icon: Info, order: 1000, component: OverviewView });
