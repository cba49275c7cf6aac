import { Download } from "lucide-react";
import { useAppStore } from "../state/app";
import { t } from "../texts";

export function UpdateBanner() {
  const update = useAppStore((s) => s.update);
  const { installUpdate, clearUpdate } = useAppStore.getState();
  if (!update) return null;
  const { info, phase, progress } = update;
  let status: string | null = null;
  if (phase === "installing") {
    if (progress?.total) status = t("common.update.progress", { percent: Math.floor((progress.downloaded * 100) / progress.total) });
    else if (progress) status = t("common.update.progressBytes", { downloaded: progress.downloaded });
    else status = t("common.update.installing");
  }
  return (
    <div className="update-banner" role="status" data-testid="update-banner">
      <Download size={16} aria-hidden />
      <span>
        {t("common.update.available", { version: info.version, current: info.currentVersion })}
        {info.mandatory ? " " + t("common.update.mandatory") : ""}
      </span>
      {status ? (
        <span className="update-status">{status}</span>
      ) : (
        <>
          <button className="primary" onClick={() => void installUpdate()}>
            {t("common.update.install")}
          </button>
          {!info.mandatory && <button onClick={clearUpdate}>{t("common.update.dismiss")}</button>}
        </>
      )}
    </div>
  );
}
