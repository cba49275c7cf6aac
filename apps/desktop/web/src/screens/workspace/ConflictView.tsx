// One conflicted file: its versions side by side and the five ways to
// resolve it. Each resolution quotes the token of the conflict as shown.
import type { ConflictFile, ConflictFileVersion, ConflictResolution, OperationInProgress } from "../../bridge/commands/workspace";
import { conflictSides, type ConflictSides } from "../../state/conflictSides";
import { useRefs } from "../../state/refs";
import { chooseRegion, conflictRegions, type RegionChoice } from "../../state/conflictRegions";
import { conflictText, useDrafts } from "../../state/drafts";
import { counted, t, type TextKey } from "../../texts";
import { displayName } from "../../texts/displayName";

// Each side is titled by where it comes from; the id of its content means
// nothing to the user and is not shown.
function Version({ title, version, testId }: { title: string; version: ConflictFileVersion; testId: string }) {
  return (
    <section className="conflict-version" data-testid={testId}>
      <h4>{title}</h4>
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
function Regions({ text, busy, sides, onChange }: { text: string; busy: boolean; sides: ConflictSides; onChange(text: string): void }) {
  const keep: Record<RegionChoice, string> = { ours: sides.keepOurs, theirs: sides.keepTheirs, both: t("workspace.conflict.keep.both") };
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
                {keep[choice]}
              </button>
            ))}
          </div>
          <pre className="conflict-side ours" aria-label={sides.ours}>{region.ours.join("\n") || " "}</pre>
          <pre className="conflict-side theirs" aria-label={sides.theirs}>{region.theirs.join("\n") || " "}</pre>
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
  /** The operation that stopped on the conflict: a rebase names its sides by branch. */
  inProgress?: OperationInProgress | null;
  onResolve(resolution: ConflictResolution): Promise<boolean>;
}) {
  const { conflict, repoId } = props;
  const rebase = props.inProgress?.kind === "rebase";
  const refs = useRefs(rebase ? repoId : null);
  const sides = conflictSides(props.inProgress, refs.data);
  const simpleText: Partial<Record<ConflictResolution["kind"], string>> = { "use-ours": sides.useOurs, "use-theirs": sides.useTheirs };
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
            {simpleText[kind] ?? t(`workspace.resolve.${kind}` as TextKey)}
          </button>
        ))}
      </div>
      {sides.explained && (
        <p className="muted" data-testid="conflict-sides-explained">
          {sides.explained}
        </p>
      )}
      {!textual && <p className="diff-notice">{conflict.tooLarge ? t("workspace.tooLarge") : t("workspace.conflict.binary")}</p>}
      {textual && (
        <>
          <div className="conflict-sides">
            <Version title={sides.ours} version={conflict.ours} testId="conflict-ours" />
            <Version title={t("workspace.conflict.base")} version={conflict.base} testId="conflict-base" />
            <Version title={sides.theirs} version={conflict.theirs} testId="conflict-theirs" />
          </div>
          <Regions text={text} busy={props.busy} sides={sides} onChange={setText} />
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
