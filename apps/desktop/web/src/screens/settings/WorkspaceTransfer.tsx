// Export and import of the portable workspace: settings, the repository
// list, change sets and local policies. The export is saved to a file the
// user picks or copied to the clipboard; the import reads a file the user
// picks and reports what it took in.
import { useEffect, useRef, useState } from "react";
import { exportWorkspace, importWorkspace, type WorkspaceImportSummary } from "../../bridge/commands/tools";
import { copyText } from "../../components/copyText";
import { ErrorPanel } from "../../components/ErrorPanel";
import { saveTextFile } from "../../components/saveFile";
import { counted, t, type TextKey } from "../../texts";

const COUNTS = [
  "repositories",
  "settings",
  "changeSets",
  "changeSetRepositories",
  "localPolicies",
  "skippedExcluded",
  "skippedInvalidValue",
  "skippedLockedByPolicy",
] as const;

/** The import summary as lines of words, leaving out what is zero. */
export function importSummaryLines(summary: WorkspaceImportSummary): string[] {
  return COUNTS.filter((k) => typeof summary[k] === "number" && summary[k] > 0).map((k) =>
    counted(`reach.workspace.count.${k}` as TextKey, summary[k]),
  );
}

const WORKSPACE_FILE = "workspace-export.json";

function readText(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

export function WorkspaceTransfer({ onImported }: { onImported(): void }) {
  const [note, setNote] = useState<string | null>(null);
  const [noteDetail, setNoteDetail] = useState<string | null>(null);
  const [summary, setSummary] = useState<WorkspaceImportSummary | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const doExport = async (to: "file" | "clipboard") => {
    setError(null);
    setSummary(null);
    setNote(null);
    setNoteDetail(null);
    try {
      const text = JSON.stringify(await exportWorkspace(), null, 2);
      if (to === "file") {
        const ended = saveTextFile(WORKSPACE_FILE, text);
        setNote(t("reach.workspace.saving"));
        const end = await ended;
        if (!mounted.current) return;
        // The engine's own words for a failed write ("Load request cancelled")
        // would mislead; they stay in the note's tooltip for a support request.
        setNoteDetail(end.state === "failed" ? end.message ?? null : null);
        const name = end.fileName ?? WORKSPACE_FILE;
        // A dismissed dialog needs no word: the user chose it.
        setNote(
          end.state === "saved"
            ? t("reach.workspace.saved", { name })
            : end.state === "failed"
            ? t("reach.workspace.saveFailed", { name })
            : null,
        );
      } else {
        setNote((await copyText(text)) ? t("reach.workspace.exported") : t("reach.workspace.exportFailed"));
      }
    } catch (e) {
      setError(e);
    }
  };
  const doImport = async (chosen: File | undefined) => {
    if (!chosen) return;
    setError(null);
    setNote(null);
    setNoteDetail(null);
    setSummary(null);
    let document: unknown;
    try {
      document = JSON.parse(await readText(chosen));
    } catch {
      setNote(t("reach.workspace.notJson"));
      return;
    }
    setBusy(true);
    try {
      setSummary(await importWorkspace(document));
      onImported();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
      if (file.current) file.current.value = "";
    }
  };
  return (
    <section data-testid="workspace-transfer">
      <h3>{t("reach.workspace.title")}</h3>
      <p className="muted">{t("reach.workspace.explain")}</p>
      <div className="toolbar">
        <button onClick={() => void doExport("file")} data-testid="workspace-save">
          {t("reach.workspace.save")}
        </button>
        <button onClick={() => void doExport("clipboard")} data-testid="workspace-export">
          {t("reach.workspace.export")}
        </button>
        <label className="button">
          {busy ? t("reach.workspace.importing") : t("reach.workspace.import")}
          <input
            ref={file}
            type="file"
            accept="application/json,.json"
            hidden
            disabled={busy}
            onChange={(e) => void doImport(e.target.files?.[0])}
            data-testid="workspace-import-file"
          />
        </label>
      </div>
      {note && (
        <p data-testid="workspace-note" title={noteDetail ?? undefined}>
          {note}
        </p>
      )}
      {error !== null && <ErrorPanel failure={error} />}
      {summary && (
        <div data-testid="workspace-imported">
          <p>{t("reach.workspace.imported")}</p>
          <ul>
            {importSummaryLines(summary).map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
