// The line above a diff whose output was larger than the native side reads:
// what is drawn is its beginning, and the sizes say how much is left out.
import { Notice } from "./MediaView";
import { t } from "../../texts";

function size(bytes: number): string {
  if (bytes < 1024 * 1024) return t("diff.kib", { count: (bytes / 1024).toFixed(1) });
  return t("diff.mib", { count: (bytes / 1024 / 1024).toFixed(1) });
}

export function DiffCutNotice({ shownBytes, totalBytes }: { shownBytes?: number; totalBytes?: number }) {
  if (totalBytes === undefined) return null;
  return <Notice text={t("diff.cut", { shown: size(shownBytes ?? 0), total: size(totalBytes) })} testId="diff-cut" />;
}
