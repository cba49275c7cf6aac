// The safety screens of a repository (history journal, checkpoints, flight
// recorder, lost work, intent, commit composer) and the application-wide
// ones (policies, settings, identities). Each lists what its commands
// answer and acts through them; every change to the repository that the
// planner knows goes through the confirmation flow.
import { Fragment, useEffect, useState } from "react";
import { LoaderCircle } from "lucide-react";
import { ErrorPanel } from "../../components/ErrorPanel";
import { VirtualList } from "../../components/VirtualList";
import type { Repository } from "../../bridge/commands/catalogue";
import {
  applyCommitGroups,
  createCapsule,
  flightState,
  getOperation,
  getSettings,
  listCapsules,
  listCheckpoints,
  listFlight,
  listIdentities,
  listLostWork,
  listOperations,
  listPolicies,
  listPolicyOverrides,
  proposeCommits,
  resolveIntent,
  setCapsulePinned,
  writeSetting,
  type Row,
} from "../../bridge/commands/operations";
import { loadStatus } from "../../bridge/commands/workspace";
import { useCatalogue } from "../../state/catalogue";
import { localTime } from "../../state/undoRoute";
import { useViewState } from "../../state/viewState";
import { takeSettings } from "../../state/appearance";
import { setZoom, useZoom } from "../../state/zoom";
import { t } from "../../texts";
import { hasReadableName, readableList, readableName, readableScope } from "../../texts/names";
import { PreviewDetails } from "../../components/operation/PreviewDetails";
import { capsuleCreateChange, composerChange } from "../../state/directChanges";
import { onOperationSettled, operationFlow, operationTitle, startOperation } from "../../state/startOperation";
import { choiceTitle, groupTitle, readableKey, settingKind, settingTitle } from "../../state/settingKinds";
import { formatBytes, str, useLoad } from "../../hooks/useLoad";
import { WorkspaceTransfer } from "./WorkspaceTransfer";

const PAGE = 50;
// App screens fill the whole window below the tabs: keep them readable.
const APP_SCREEN = { padding: 16, maxWidth: 880, overflow: "auto" } as const;

export function JournalView({ repository }: { repository: Repository }) {
  const [page, setPage] = useState(0);
  const list = useLoad(() => listOperations(repository.id, PAGE, page * PAGE), [repository.id, page]);
  const [error, setError] = useState<unknown>(null);
  // A row opens the operation in the confirmation flow, at its result: what
  // it changed, its steps and checkpoint, and the same Undo as after the run.
  const open = (id: string) =>
    void getOperation(id).then((tx) => tx && operationFlow.openResult(tx), setError);
  useEffect(() => onOperationSettled((id) => id === repository.id && void list.reload()), [repository.id, list.reload]);
  return (
    <div className="details safety" data-testid="journal-view">
      <h2>{t("operations.safety.journal")}</h2>
      {[list.error, error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <table>
        <tbody>
          {(list.data ?? []).map((op) => (
            <tr
              key={op.id}
              data-testid="journal-row"
              data-type={op.type}
              tabIndex={0}
              onClick={() => open(op.id)}
              onKeyDown={(e) => e.key === "Enter" && open(op.id)}
            >
              <td>{localTime(op.startedAt)}</td>
              <td>{operationTitle(op.type)}</td>
              <td className={`risk-${op.riskLevel}`}>{readableName("risk", op.riskLevel)}</td>
              <td>{readableName("operationStatus", op.status)}</td>
              <td>{op.intent}</td>
              <td>
                <button onClick={(e) => (e.stopPropagation(), open(op.id))} data-testid="journal-open">
                  {t("operations.safety.open")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {list.data?.length === 0 && <p>{t("operations.safety.empty")}</p>}
      <div className="toolbar">
        <button disabled={page === 0} onClick={() => setPage(page - 1)}>
          ←
        </button>
        <button disabled={(list.data?.length ?? 0) < PAGE} onClick={() => setPage(page + 1)}>
          {t("operations.safety.more")}
        </button>
      </div>
    </div>
  );
}

/**
 * The restore of a capsule, named by the change it was taken before (or its
 * label) and its local time, with the refs and files it puts back.
 */
async function openCapsuleRestore(repositoryId: string, capsule: Row): Promise<void> {
  const operationId = typeof capsule.operationId === "string" ? capsule.operationId : null;
  const op = operationId ? await getOperation(operationId).catch(() => null) : null;
  const name = op
    ? `${operationTitle(op.type)} · ${localTime(op.startedAt)}`
    : `${checkpointLabel(str(capsule.label))} · ${localTime(str(capsule.createdAt))}`;
  const refs = op
    ? op.affectedRefs.map((m) => ({ ref: m.ref, before: m.after ?? null, after: m.before ?? null }))
    : typeof capsule.headOid === "string"
      ? [{ ref: typeof capsule.headRef === "string" ? capsule.headRef : "HEAD", before: null, after: capsule.headOid }]
      : [];
  operationFlow.startRestore({
    request: { repositoryId, capsuleId: str(capsule.id), domains: ["complete"] },
    preview: { checkpoint: name, refs, files: op?.affectedPaths ?? [], domains: ["complete"] },
  });
}

/**
 * A checkpoint's label as a person reads it: the ones the program takes
 * itself carry the operation's id ("pre-caution op-…"), which says nothing
 * to the user.
 */
export function checkpointLabel(label: string): string {
  const taken = /^pre-([a-z-]+) \S+$/.exec(label);
  if (!taken) return label;
  return taken[1] === "restore" ? t("reach.checkpoint.beforeRestore") : t("reach.checkpoint.beforeChange");
}

/** The restore of a light checkpoint, named by its change (or label) and local time. */
async function openCheckpointRestore(repositoryId: string, checkpoint: Row): Promise<void> {
  // A checkpoint is a light capsule: its capsule names the change it was
  // taken before, which names it better than its label.
  const capsuleId = typeof checkpoint.capsuleId === "string" ? checkpoint.capsuleId : str(checkpoint.id);
  const capsule = (await listCapsules(repositoryId).catch(() => [] as Row[])).find((c) => c.id === capsuleId);
  if (capsule && typeof capsule.operationId === "string") return openCapsuleRestore(repositoryId, capsule);
  operationFlow.startRestore({
    request: { repositoryId, checkpointId: str(checkpoint.id), domains: ["complete"] },
    preview: {
      checkpoint: `${checkpointLabel(str(checkpoint.label))} · ${localTime(str(checkpoint.createdAt))}`,
      refs: [],
      files: [],
      domains: ["complete"],
    },
  });
}

export function CheckpointsView({ repository }: { repository: Repository }) {
  const capsules = useLoad(() => listCapsules(repository.id), [repository.id]);
  const checkpoints = useLoad(() => listCheckpoints(repository.id), [repository.id]);
  const [error, setError] = useState<unknown>(null);
  const reload = () => Promise.all([capsules.reload(), checkpoints.reload()]);
  useEffect(
    () => onOperationSettled((id) => id === repository.id && void Promise.all([capsules.reload(), checkpoints.reload()])),
    [repository.id, capsules.reload, checkpoints.reload],
  );
  return (
    <div className="details safety" data-testid="checkpoints-view">
      <h2>{t("operations.safety.checkpoints")}</h2>
      <div className="toolbar">
        <button
          onClick={() =>
            operationFlow.startDirect(
              capsuleCreateChange(repository.id, t("operations.safety.create"), () =>
                createCapsule(repository.id, "standard", t("operations.safety.create")),
              ),
            )
          }
          data-testid="capsule-create"
        >
          {t("operations.safety.create")}
        </button>
      </div>
      {[capsules.error, checkpoints.error, error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <VirtualList
        items={capsules.data ?? []}
        rowHeight={34}
        getKey={(c) => str(c.id)}
        label={t("operations.safety.checkpoints")}
        testId="capsule-list"
        maxVisibleRows={12}
        renderRow={(c) => (
          <div className="safety-line" data-testid="capsule-row">
            <span>{localTime(str(c.createdAt))}</span>
            <span>{checkpointLabel(str(c.label))}</span>
            <span>{readableName("capsuleType", str(c.type))}</span>
            <span>{formatBytes(c.sizeBytes)}</span>
            <span>{readableList("capsuleDomain", c.domains as string[] | undefined)}</span>
            <span>{readableName("capsuleIntegrity", str(c.integrity))}</span>
            <span>
              <button onClick={() => void setCapsulePinned(repository.id, str(c.id), c.pinned !== true).then(reload, setError)}>
                {c.pinned === true ? t("operations.safety.unpin") : t("operations.safety.pin")}
              </button>
              <button onClick={() => void openCapsuleRestore(repository.id, c).catch(setError)} data-testid="capsule-restore">
                {t("operations.safety.restore")}
              </button>
            </span>
          </div>
        )}
      />
      <VirtualList
        /* A light checkpoint is a capsule too; only one the capsule list lacks is listed again. */
        items={(checkpoints.data ?? []).filter((c) => !(capsules.data ?? []).some((k) => k.id === c.id))}
        rowHeight={30}
        getKey={(c) => str(c.id)}
        label={t("operations.safety.checkpoints")}
        testId="checkpoint-list"
        maxVisibleRows={12}
        renderRow={(c) => (
          <span className="safety-text" data-testid="checkpoint-row">
            {localTime(str(c.createdAt))} · {checkpointLabel(str(c.label))} · {readableScope(str(c.scope))} · {formatBytes(c.sizeBytes)}{" "}
            <button onClick={() => void openCheckpointRestore(repository.id, c).catch(setError)} data-testid="checkpoint-restore">
              {t("reach.checkpoint.restore")}
            </button>
          </span>
        )}
      />
    </div>
  );
}

export function FlightView({ repository }: { repository: Repository }) {
  const state = useLoad(() => flightState(repository.id), [repository.id]);
  const events = useLoad(() => listFlight(repository.id, 200), [repository.id]);
  useEffect(() => onOperationSettled((id) => id === repository.id && void events.reload()), [repository.id, events.reload]);
  // A flight event's refs come back as the event recorded them before it.
  const restore = (e: Row) => {
    const moved = (e.refMovements as { ref: string; before?: string | null; after?: string | null }[] | undefined) ?? [];
    operationFlow.startRestore({
      request: { repositoryId: repository.id, flightEventId: str(e.id), domains: ["refs"] },
      preview: {
        checkpoint: `${str(e.title)} · ${localTime(str(e.timestamp))}`,
        refs: moved.map((m) => ({ ref: m.ref, before: m.after ?? null, after: m.before ?? null })),
        files: [],
        domains: ["refs"],
      },
      flight: true,
    });
  };
  return (
    <div className="details safety" data-testid="flight-view">
      <h2>{t("operations.safety.flight")}</h2>
      {state.data && (
        <p>
          {state.data.recording === true ? "●" : "○"} {str(state.data.eventCount)} · {localTime(str(state.data.lastEventAt))}{" "}
          {str(state.data.watcherError)}
        </p>
      )}
      {[state.error, events.error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <VirtualList
        items={events.data ?? []}
        rowHeight={30}
        getKey={(e) => str(e.id)}
        label={t("operations.safety.flight")}
        testId="flight-events"
        maxVisibleRows={20}
        renderRow={(e) => (
          <div className="safety-text" data-testid="flight-event" data-origin={str(e.origin)}>
            <span className="muted">{localTime(str(e.timestamp))}</span> <strong>{str(e.title)}</strong> ({str(e.origin)}){" "}
            {str(e.detail)}
            {((e.restorableDomains as string[] | undefined) ?? []).includes("refs") && (
              <button onClick={() => restore(e)}>{t("operations.safety.restoreRefs")}</button>
            )}
          </div>
        )}
      />
    </div>
  );
}

export function LostWorkView({ repository }: { repository: Repository }) {
  const [deep, setDeep] = useState(false);
  const list = useLoad(() => listLostWork(repository.id, deep), [repository.id, deep]);
  const [names, setNames] = useState<Record<string, string>>({});
  return (
    <div className="details safety" data-testid="lostwork-view">
      <h2>{t("operations.safety.lostWork")}</h2>
      <label className="checkbox">
        {/* Switching while a search runs would start a second one. */}
        <input
          type="checkbox"
          checked={deep}
          disabled={list.busy}
          onChange={(e) => setDeep(e.target.checked)}
          data-testid="lostwork-deep"
        />
        {t("operations.safety.deepScan")}
      </label>
      {list.busy && (
        <p className="work-progress" role="status" data-testid="lostwork-searching" data-deep={deep}>
          <LoaderCircle size={13} className="spin" aria-hidden />
          <span>{t(deep ? "operations.safety.deepSearchingLost" : "operations.safety.searchingLost")}</span>
        </p>
      )}
      {list.error !== null && <ErrorPanel failure={list.error} />}
      {!list.busy && list.data?.length === 0 && <p>{t("operations.safety.empty")}</p>}
      <ul>
        {(list.data ?? []).map((c) => {
          const oid = str(c.oid);
          const name = names[oid] ?? `recovered-${oid.slice(0, 7)}`;
          return (
            <li key={oid} data-testid="lostwork-row">
              <span className="mono">{oid.slice(0, 12)}</span> {str(c.subject)} · {str(c.author)} ·{" "}
              {str(c.committedAt)} · {((c.changedFiles as string[] | undefined) ?? []).length} files
              <input
                aria-label={t("operations.safety.branchName")}
                value={name}
                onChange={(e) => setNames({ ...names, [oid]: e.target.value })}
              />
              <button
                onClick={() =>
                  void startOperation({
                    repositoryId: repository.id,
                    type: "lost-work-recover",
                    intent: t("operations.safety.recover"),
                    parameters: { candidateOid: oid, branchName: name },
                  })
                }
              >
                {t("operations.safety.recover")}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function IntentView({ repository }: { repository: Repository }) {
  const [text, setText] = useState("");
  const [resolution, setResolution] = useState<Row | null | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const preview = resolution?.preview as Parameters<typeof PreviewDetails>[0]["preview"] | undefined;
  const expert = useViewState((v) => v.expertMode);
  return (
    <div className="details safety" data-testid="intent-view">
      <h2>{t("operations.safety.intent")}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setError(null);
          resolveIntent(repository.id, text).then(setResolution, setError);
        }}
      >
        <input value={text} onChange={(e) => setText(e.target.value)} placeholder={t("operations.safety.intentPlaceholder")} />
        <button type="submit" className="primary" disabled={!text.trim()}>
          {t("operations.safety.resolve")}
        </button>
      </form>
      {error !== null && <ErrorPanel failure={error} />}
      {resolution === null && <p>{t("operations.safety.empty")}</p>}
      {resolution && (
        <section>
          <p>{str(resolution.plainLanguageExplanation)}</p>
          {preview && <PreviewDetails preview={preview} expert={expert} />}
          {preview && (
            <button
              className="primary"
              onClick={() =>
                void startOperation({
                  repositoryId: repository.id,
                  type: preview.operationType,
                  intent: text,
                  parameters: (resolution.parameters as Record<string, string> | undefined) ?? {},
                })
              }
            >
              {t("operations.form.plan")}
            </button>
          )}
        </section>
      )}
    </div>
  );
}

export function ComposerView({ repository }: { repository: Repository }) {
  const [groups, setGroups] = useState<Row[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => onOperationSettled((id) => id === repository.id && setGroups(null)), [repository.id]);
  // The apply is reviewed like every change: the preview lists each commit
  // with exactly its files (untracked ones named as such), a checkpoint
  // comes first, and the result offers Undo.
  const review = async () => {
    setError(null);
    try {
      const status = await loadStatus(repository.id);
      operationFlow.startDirect(
        composerChange({
          repositoryId: repository.id,
          branch: status.head.kind === "branch" ? status.head.ref : "HEAD",
          headOid: status.headOid ?? null,
          groups: groups ?? [],
          untracked: new Set(status.untracked.map((f) => f.path)),
          client: {
            createCheckpoint: (label) => createCapsule(repository.id, "standard", label),
            apply: (accepted) => applyCommitGroups(repository.id, accepted),
          },
        }),
      );
    } catch (e) {
      setError(e);
    }
  };
  return (
    <div className="details safety" data-testid="composer-view">
      <h2>{t("operations.safety.composer")}</h2>
      <button onClick={() => proposeCommits(repository.id).then(setGroups, setError)} data-testid="composer-propose">
        {t("operations.safety.propose")}
      </button>
      {error !== null && <ErrorPanel failure={error} />}
      {(groups ?? []).map((g, i) => (
        <section key={str(g.id)} data-testid="composer-group">
          <p>{str(g.purpose)}</p>
          <input
            value={str(g.suggestedMessage)}
            onChange={(e) => setGroups(groups!.map((x, j) => (j === i ? { ...x, suggestedMessage: e.target.value } : x)))}
          />
          <ul className="mono">
            {((g.filePaths as string[] | undefined) ?? []).map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
        </section>
      ))}
      {groups && groups.length > 0 && (
        <button className="primary" onClick={() => void review()} data-testid="composer-apply">
          {t("operations.safety.apply")}
        </button>
      )}
    </div>
  );
}

/** What a built-in rule does in words; a rule this screen has no words for shows the engine's own description. */
export function policyRuleText(id: string, description: string): string {
  return hasReadableName("policyRule", id) ? readableName("policyRule", id) : description;
}

export function PoliciesScreen() {
  const policies = useLoad(() => listPolicies() as Promise<{ catalogue?: Row[]; stored?: Row[] }>, []);
  const overrides = useLoad(listPolicyOverrides, []);
  return (
    <div className="details safety" style={APP_SCREEN} data-testid="policies-view">
      <h2>{t("operations.safety.policies")}</h2>
      {[policies.error, overrides.error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <h3>{t("operations.safety.builtIn")}</h3>
      <table>
        <tbody>
          {(policies.data?.catalogue ?? []).map((p) => (
            <tr key={str(p.id)} data-testid="policy-rule">
              <td>{policyRuleText(str(p.id), str(p.description))}</td>
              <td>{readableName("policyEffect", str(p.defaultEffect))}</td>
              <td className="muted">
                {p.evaluated === false ? t("operations.safety.ruleNotChecked") : t("operations.safety.ruleChecked")}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3>{t("operations.safety.stored")}</h3>
      {(policies.data?.stored ?? []).length === 0 && <p>{t("operations.safety.empty")}</p>}
      <ul>
        {(policies.data?.stored ?? []).map((p) => (
          <li key={str(p.id)}>
            <strong>{str(p.name)}</strong> · {str(p.scope)} · {str(p.source)}
            {p.locked === true && <span className="muted"> · {t("operations.safety.locked")}</span>}
          </li>
        ))}
      </ul>
      <h3>{t("operations.safety.overrides")}</h3>
      <ul>
        {(overrides.data ?? []).map((o) => (
          <li key={str(o.id)}>
            {localTime(str(o.createdAt))} · {policyRuleText(str(o.policyName), str(o.policyName))} · {str(o.actor)}:{" "}
            {str(o.reason)}
          </li>
        ))}
      </ul>
    </div>
  );
}

interface SettingGroup {
  id: string;
  entries: { key: string; value: string; source: string; lockedByPolicy: boolean }[];
}

export function SettingsScreen() {
  const settings = useLoad(getSettings, []);
  // What Settings holds applies at once: motion, contrast, new diffs.
  useEffect(() => {
    if (settings.data) takeSettings(settings.data);
  }, [settings.data]);
  // The zoom keys change the stored scale; the field follows.
  const zoom = useZoom((z) => z.percent);
  useEffect(() => {
    if (zoom !== null) void settings.reload();
  }, [zoom, settings.reload]);
  const [error, setError] = useState<unknown>(null);
  const expert = useViewState((v) => v.expertMode);
  const setExpert = useViewState((v) => v.setExpertMode);
  const groups = (settings.data as SettingGroup[] | null) ?? [];
  return (
    <div className="details safety" style={APP_SCREEN} data-testid="settings-view">
      <h2>{t("operations.safety.settings")}</h2>
      <label className="checkbox">
        <input type="checkbox" checked={expert} onChange={(e) => setExpert(e.target.checked)} data-testid="expert-mode" />
        {t("operations.safety.expertMode")}: {t("operations.safety.expertOn")}
      </label>
      {[settings.error, error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      {groups.map((g) => (
        <section key={g.id} data-testid="settings-group">
          <h3>{groupTitle(g.id)}</h3>
          {g.entries.map((e) => (
            <SettingRow
              key={`${g.id}/${e.key}`}
              group={g.id}
              entry={e}
              write={(value) =>
                // The interface scale is applied by the shell, which also stores it.
                (g.id === "appearance" && e.key === "uiScale" ? applyZoom(value) : writeSetting(g.id, e.key, value)).then(
                  settings.reload,
                  setError,
                )
              }
            />
          ))}
        </section>
      ))}
      <WorkspaceTransfer onImported={() => void Promise.all([settings.reload(), useCatalogue.getState().load()])} />
    </div>
  );
}

/** Applies a typed scale at once; the shell refuses one out of its range and says why. */
function applyZoom(value: string): Promise<void> {
  return setZoom(Number.parseInt(value.trim(), 10));
}

/** One setting: a switch, a choice or a text field, disabled with the reason when the organisation locks it. */
function SettingRow({ group, entry, write }: { group: string; entry: SettingGroup["entries"][number]; write(value: string): Promise<void> }) {
  const [edit, setEdit] = useState<string | null>(null);
  const kind = settingKind(group, entry.key, entry.value);
  const title = settingTitle(group, entry.key);
  const locked = entry.lockedByPolicy;
  const id = `setting-${group}-${entry.key}`;
  let control;
  if (kind.kind === "switch") {
    control = (
      <label className="checkbox">
        <input type="checkbox" role="switch" checked={entry.value === "true"} disabled={locked} data-testid={id} onChange={(ev) => void write(ev.target.checked ? "true" : "false")} />
        {title}
      </label>
    );
  } else if (kind.kind === "choice") {
    control = (
      <label className="field">
        <span>{title}</span>
        <select value={entry.value} disabled={locked} data-testid={id} onChange={(ev) => void write(ev.target.value)}>
          {(kind.options.includes(entry.value) ? kind.options : [entry.value, ...kind.options]).map((o) => (
            <option key={o} value={o}>
              {choiceTitle(o)}
            </option>
          ))}
        </select>
      </label>
    );
  } else {
    control = (
      <label className="field">
        <span>{title}</span>
        <input value={edit ?? entry.value} disabled={locked} data-testid={id} onChange={(ev) => setEdit(ev.target.value)} />
      </label>
    );
  }
  return (
    <div className="setting-row" data-locked={locked ? "true" : undefined}>
      {control}
      {locked ? (
        <span className="muted" data-testid="setting-locked">
          {t("settings.lockedBy")}
        </span>
      ) : (
        kind.kind === "text" &&
        edit !== null &&
        edit !== entry.value && <button onClick={() => void write(edit).then(() => setEdit(null))}>{t("operations.safety.save")}</button>
      )}
    </div>
  );
}

/** A value of an identity record as a reader says it: a nested record by its label. */
function plainValue(v: unknown): string {
  if (v === null || v === undefined || v === "") return "—";
  if (typeof v === "boolean") return v ? t("operations.identities.yes") : t("operations.identities.no");
  if (Array.isArray(v)) return v.map(plainValue).join(", ") || "—";
  if (typeof v === "object") {
    const r = v as Record<string, unknown>;
    for (const k of ["targetLabel", "label", "name"]) if (typeof r[k] === "string" && r[k]) return r[k] as string;
    return Object.entries(r)
      .map(([k, x]) => `${readableKey(k)}: ${plainValue(x)}`)
      .join("; ");
  }
  return String(v);
}

export function IdentitiesScreen() {
  const list = useLoad(listIdentities, []);
  return (
    <div className="details safety" style={APP_SCREEN} data-testid="identities-view">
      <h2>{t("operations.safety.identities")}</h2>
      {list.error !== null && <ErrorPanel failure={list.error} />}
      {list.data !== null &&
        (["profiles", "credentials", "signing"] as const).map((part) => {
          const items = ((list.data as Record<string, unknown> | null)?.[part] ?? []) as Row[];
          return (
            <section key={part} data-testid={`identities-${part}`}>
              <h3>{t(`operations.identities.${part}`)}</h3>
              {items.length === 0 ? (
                <p className="muted">{t("operations.safety.empty")}</p>
              ) : (
                items.map((item, i) => (
                  <dl key={str(item.id) || i} className="fields" style={{ display: "grid", gridTemplateColumns: "max-content 1fr", gap: "2px 12px" }}>
                    {Object.entries(item)
                      .filter(([k]) => k !== "id")
                      .map(([k, v]) => (
                        <Fragment key={k}>
                          <dt className="muted">{readableKey(k)}</dt>
                          <dd style={{ margin: 0 }}>{plainValue(v)}</dd>
                        </Fragment>
                      ))}
                  </dl>
                ))
              )}
            </section>
          );
        })}
    </div>
  );
}
