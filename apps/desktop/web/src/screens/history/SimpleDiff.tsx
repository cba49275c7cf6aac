// A plain, read-only view of one file's diff for the history screens.
// The working-tree screens bring a shared diff component; once it lands in
// src/components this file is the one place to swap for it (same input:
// a FileDiff as the diff commands answer).
import hljs from "highlight.js/lib/common";
import { useMemo } from "react";
import type { FileDiff } from "../../bridge/commands/history";
import { t } from "../../texts";

function highlight(content: string, language: string | null | undefined): string | null {
  if (!language || !hljs.getLanguage(language)) return null;
  try {
    return hljs.highlight(content, { language, ignoreIllegals: true }).value;
  } catch {
    return null;
  }
}

export function SimpleDiff({ diff }: { diff: FileDiff }) {
  const language = diff.language?.toLowerCase();
  const hunks = diff.hunks ?? [];
  const body = useMemo(
    () =>
      hunks.map((hunk) => (
        <tbody key={hunk.id}>
          <tr className="diff-hunk">
            <td colSpan={3}>{hunk.header}</td>
          </tr>
          {hunk.lines
            .filter((line) => line.kind !== "hunk-header")
            .map((line, i) => {
              const html = highlight(line.content, language);
              return (
                <tr key={i} className={`diff-line ${line.kind}`} data-kind={line.kind}>
                  <td className="line-no">{line.oldLineNo ?? ""}</td>
                  <td className="line-no">{line.newLineNo ?? ""}</td>
                  {html !== null ? (
                    <td className="code" dangerouslySetInnerHTML={{ __html: html }} />
                  ) : (
                    <td className="code">{line.content}</td>
                  )}
                </tr>
              );
            })}
        </tbody>
      )),
    [hunks, language],
  );
  if (diff.isBinary) return <p className="muted">{t("history.diff.binary")}</p>;
  if (diff.tooLarge) return <p className="muted">{t("history.diff.tooLarge")}</p>;
  if (hunks.length === 0) return <p className="muted">{t("history.diff.empty")}</p>;
  return (
    <table className="simple-diff" data-testid="commit-diff">
      {body}
    </table>
  );
}
