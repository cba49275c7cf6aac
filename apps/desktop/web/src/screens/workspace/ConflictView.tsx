// One conflicted file: its versions side by side and the five ways to
// resolve it. Each resolution quotes the token of the conflict as shown.
import type { ConflictFile, ConflictFileVersion, ConflictResolution } from "../../bridge/commands/workspace";
import { chooseRegion, conflictRegions, type RegionChoice } from "../../state/conflictRegions";
import { conflictText, useDrafts } from "../../state/drafts";
import { counted, t, type TextKey } from "../../texts";
import { displayName } from "../../texts/displayName";

function Version({ titleKey, version }: { titleKey: TextKey; version: ConflictFileVersion }) {
  return (
    <section className="conflict-version">
      <h4>
        {t(titleKey)} {version.oid && <code className="muted">{version.oid.slice(0, 10)}</code>}
      </h4>
      {version.content != null ? (
        <pre>{version.content}</pre>
      ) : (
        <p className="muted">{version.oid ? t("workspace.conflict.notText") : t("workspace.conflict.missing")}</p>
      )}
    </section>
  );
}

const CHOICES: RegionChoice[] = ["ours", "theirs", "both"];

/** Each conflicting region left in the text, its two sides marked, with a choice per region. */
function Regions({ text, busy, onChange }: { text: string; busy: boolean; onChange(text: string): void }) {
  const regions = conflictRegions(text);
  if (regions.length === 0) return null;
  return (
    <section className="conflict-regions" data-testid="conflict-regions">
      <h4>{counted("workspace.conflict.regions", regions.length)}</h4>
      {regions.map((region, index) => (
        <div className="conflict-region" key={`${region.startLine}`} data-testid="conflict-region">
          <div className="conflict-region-head">
            <span>{t("workspace.conflict.region", { number: index + 1, line: region.startLine + 1 })}</span>
            <span className="spacer" />
            {CHOICES.map((choice) => (
              <button key={choice} disabled={busy} data-testid={`region-${choice}`} onClick={() => onChange(chooseRegion(text, index, choice))}>
                {t(`workspace.conflict.keep.${choice}` as TextKey)}
              </button>
            ))}
          </div>
          <pre className="conflict-side ours" aria-label={t("workspace.conflict.ours")}>{region.ours.join("\n") || " "}</pre>
          <pre className="conflict-side theirs" aria-label={t("workspace.conflict.theirs")}>{region.theirs.join("\n") || " "}</pre>
        </div>
      ))}
    </section>
  );
}

const SIMPLE: ConflictResolution["kind"][] = ["use-ours", "use-theirs", "stage-existing", "delete"];

export function ConflictView(props: {
  repoId: string;
  conflict: ConflictFile;
  busy: boolean;
  onResolve(resolution: ConflictResolution): Promise<boolean>;
}) {
  const { conflict, repoId } = props;
  const original = conflict.worktree.content ?? "";
  // The text is a draft kept outside the view: leaving the file, the view or
  // the tab keeps it for this conflict; a new conflict of the file starts from its content.
  const text = useDrafts((d) => conflictText(d, repoId, conflict.path, conflict.stateToken, original));
  const setText = (value: string) =>
    useDrafts.getState().setConflictText(repoId, conflict.path, { stateToken: conflict.stateToken, original, text: value });
  const resolve = async (resolution: ConflictResolution) => {
    if (await props.onResolve(resolution)) useDrafts.getState().clearConflict(repoId, conflict.path);
  };
  const textual = !conflict.isBinary && !conflict.tooLarge;
  return (
    <div className="conflict-view" data-testid="conflict-view">
      <h3>{t("workspace.conflict.title", { path: displayName(conflict.path) })}</h3>
      <div className="resolve-bar">
        {SIMPLE.map((kind) => (
          <button
            key={kind}
            className={kind === "delete" ? "danger" : undefined}
            disabled={props.busy}
            data-testid={`resolve-${kind}`}
            onClick={() => void resolve({ kind } as ConflictResolution)}
          >
            {t(`workspace.resolve.${kind}` as TextKey)}
          </button>
        ))}
      </div>
      {!textual && <p className="diff-notice">{conflict.tooLarge ? t("workspace.tooLarge") : t("workspace.conflict.binary")}</p>}
      {textual && (
        <>
          <div className="conflict-sides">
            <Version titleKey="workspace.conflict.ours" version={conflict.ours} />
            <Version titleKey="workspace.conflict.base" version={conflict.base} />
            <Version titleKey="workspace.conflict.theirs" version={conflict.theirs} />
          </div>
          <Regions text={text} busy={props.busy} onChange={setText} />
          <label className="conflict-editor">
            <span>{t("workspace.resolve.editor")}</span>
            <textarea value={text} onChange={(e) => setText(e.target.value)} spellCheck={false} data-testid="resolve-editor" rows={10} />
          </label>
          <div>
            <button
              className="primary"
              disabled={props.busy}
              data-testid="resolve-write"
              onClick={() => void resolve({ kind: "write", content: text })}
            >
              {t("workspace.resolve.write")}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
