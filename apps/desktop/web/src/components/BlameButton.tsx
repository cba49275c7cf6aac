// "Blame" beside a file wherever one is shown: opens the Blame view on it.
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
      {t("history.blame")}
    </button>
  );
}
