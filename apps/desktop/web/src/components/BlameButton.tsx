// "Blame" beside a file wherever one is shown: opens the Blame view on it.
import { ScrollText } from "lucide-react";
import { openBlame } from "../state/blameRequest";
import { t } from "../texts";

export function BlameButton({ repositoryId, path, revision = "", className = "link muted" }: { repositoryId: string; path: string; revision?: string; className?: string }) {
  return (
    <button
      type="button"
      className={className}
      tabIndex={-1}
      data-testid="blame-open"
      title={t("history.blame.openTitle")}
      onClick={(e) => {
        e.stopPropagation();
        openBlame(repositoryId, path, revision);
      }}
    >
      <ScrollText size={13} aria-hidden className="action-icon" />
      <span className="action-label">{t("history.blame")}</span>
    </button>
  );
}
