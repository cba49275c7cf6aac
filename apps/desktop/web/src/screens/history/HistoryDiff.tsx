// One file's diff of a commit or a comparison, read-only: the shared diff
// view without line picking. The history's answers carry no media, so a
// binary or oversized file is named rather than shown.
import { useMemo } from "react";
import type { FileDiff } from "../../bridge/commands/history";
import { DiffView } from "../../components/diff/DiffView";
import { DiffCutNotice } from "../../components/diff/DiffCutNotice";
import { Notice } from "../../components/diff/MediaView";
import { t } from "../../texts";

export function HistoryDiff({ diff }: { diff: FileDiff }) {
  // The hunk's own header row already says where it is.
  const hunks = useMemo(
    () => (diff.hunks ?? []).map((h) => ({ ...h, lines: h.lines.filter((l) => l.kind !== "hunk-header") })),
    [diff.hunks],
  );
  if (diff.isBinary) return <Notice text={t("history.diff.binary")} testId="commit-diff-binary" />;
  if (diff.tooLarge) return <Notice text={t("history.diff.tooLarge")} testId="commit-diff-too-large" />;
  if (hunks.length === 0) return <p className="muted">{t("history.diff.empty")}</p>;
  return (
    <>
      <DiffCutNotice shownBytes={diff.shownBytes} totalBytes={diff.totalBytes} />
      <DiffView hunks={hunks} path={diff.path} language={diff.language} mode="unified" testId="commit-diff" bounded />
    </>
  );
}
