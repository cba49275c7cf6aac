// The owner's controls of one share, from the share as the service last
// described it: rules edited as rows, settings as fields, and grants,
// branches and findings picked from their lists. Every change goes through
// the service's preview first.
import { useState } from "react";
import { sharing, type Json } from "../../bridge/commands/accounts";
import { t } from "../../texts";
import { useShareDetail } from "../../state/sharing";
import { newId } from "../../bridge/ids";
import { ActionButton } from "../../components/ActionButton";
import { Fields, Loaded } from "../../components/Fields";
import { PreviewConfirm } from "./PreviewConfirm";
import { fieldText } from "../../texts/readableFields";
import {
  acknowledgeable,
  acknowledgeRequest,
  branchesOf,
  grantsOf,
  ruleRows,
  rulesRequest,
  settingsChanged,
  settingsForm,
  settingsRequest,
  type RuleRow,
  type SettingsForm,
} from "../../state/shareControls";
import { textOf as s } from "../../texts/format";

function RulesEditor({ ids, detail }: { ids: Record<string, string>; detail: Json }) {
  const [rows, setRows] = useState<RuleRow[]>(() => ruleRows(detail));
  const set = (i: number, patch: Partial<RuleRow>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <fieldset data-testid="share-rules-editor">
      <legend>{t("accounts.sharing.rulesTitle")}</legend>
      {rows.map((r, i) => (
        <div key={i} className="field-row" data-testid="share-rule">
          <select value={r.kind} onChange={(e) => set(i, { kind: e.target.value as RuleRow["kind"] })} aria-label={t("accounts.sharing.ruleKind")}>
            <option value="include">{t("accounts.sharing.ruleInclude")}</option>
            <option value="exclude">{t("accounts.sharing.ruleExclude")}</option>
          </select>
          <input value={r.path} onChange={(e) => set(i, { path: e.target.value })} aria-label={t("accounts.sharing.rulePath")} data-testid="share-rule-path" />
          <label className="checkbox">
            <input type="checkbox" checked={r.isDir} onChange={(e) => set(i, { isDir: e.target.checked })} />
            {t("accounts.sharing.ruleFolder")}
          </label>
          <button onClick={() => setRows(rows.filter((_, j) => j !== i))}>{t("accounts.sharing.ruleRemove")}</button>
        </div>
      ))}
      <button onClick={() => setRows([...rows, { path: "", kind: "include", isDir: false }])} data-testid="share-rule-add">
        {t("accounts.sharing.ruleAdd")}
      </button>
      <PreviewConfirm kind="rules" label={t("accounts.sharing.rulesUpdate")} disabled={!rows.some((r) => r.path.trim())} args={() => rulesRequest(ids, newId(), rows, detail)} />
    </fieldset>
  );
}

function SettingsEditor({ ids, detail }: { ids: Record<string, string>; detail: Json }) {
  const [form, setForm] = useState<SettingsForm>(() => settingsForm(detail));
  return (
    <fieldset data-testid="share-settings-editor">
      <legend>{t("accounts.sharing.settingsTitle")}</legend>
      <label>
        {t("accounts.sharing.shareName")} <input value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
      </label>{" "}
      <label>
        {t("accounts.sharing.mode")}{" "}
        <select value={form.mode} onChange={(e) => setForm({ ...form, mode: e.target.value })} data-testid="share-settings-mode">
          <option value="read-only">{t("accounts.sharing.mode.read-only")}</option>
          <option value="pr-bridge">{t("accounts.sharing.mode.pr-bridge")}</option>
        </select>
      </label>{" "}
      <label>
        {t("accounts.sharing.pushTarget")}{" "}
        <select value={form.recipientPushTarget} onChange={(e) => setForm({ ...form, recipientPushTarget: e.target.value })}>
          <option value="pull-request">{t("accounts.sharing.pushTarget.pull-request")}</option>
          <option value="direct">{t("accounts.sharing.pushTarget.direct")}</option>
        </select>
      </label>{" "}
      <label>
        {t("accounts.sharing.pauseResume")}{" "}
        <select value={form.action} onChange={(e) => setForm({ ...form, action: e.target.value as SettingsForm["action"] })}>
          <option value="">{t("accounts.sharing.action.none")}</option>
          <option value="pause">{t("accounts.sharing.action.pause")}</option>
          <option value="resume">{t("accounts.sharing.action.resume")}</option>
        </select>
      </label>
      <PreviewConfirm kind="settings" label={t("accounts.sharing.settingsUpdate")} disabled={!settingsChanged(form, detail)} args={() => settingsRequest(ids, newId(), form, detail)} />
    </fieldset>
  );
}

function Grants({ ids, detail }: { ids: Record<string, string>; detail: Json }) {
  const [roles, setRoles] = useState<Record<string, string>>({});
  const grants = grantsOf(detail);
  return (
    <fieldset data-testid="share-grants">
      <legend>{t("accounts.sharing.grantsTitle")}</legend>
      {grants.length === 0 && <p className="muted">{t("accounts.none")}</p>}
      {grants.map((g) => {
        const id = s(g.id);
        const recipient = (g.recipient ?? {}) as Json;
        const role = roles[id] ?? s(g.role);
        return (
          <div key={id} className="field-row" data-testid="share-grant">
            <strong>{s(recipient.displayName) || s(recipient.email)}</strong> <span className="muted">{s(recipient.email)}</span> ·{" "}
            {fieldText("status", g.status)}
            <select value={role} onChange={(e) => setRoles({ ...roles, [id]: e.target.value })} aria-label={t("accounts.sharing.role")}>
              <option value="read">{t("accounts.sharing.role.read")}</option>
              <option value="write">{t("accounts.sharing.role.write")}</option>
            </select>
            <PreviewConfirm kind="grantUpdate" label={t("accounts.sharing.grantUpdate")} disabled={role === s(g.role)} args={() => ({ ids, request: { requestId: newId(), grantId: id, role } })} />
            {g.status === "invited" && (
              <PreviewConfirm kind="inviteResend" label={t("accounts.sharing.inviteResend")} args={() => ({ ids: { ...ids, grantId: id }, request: { requestId: newId() } })} />
            )}
          </div>
        );
      })}
    </fieldset>
  );
}

function Branches({ ids, detail }: { ids: Record<string, string>; detail: Json }) {
  const branches = branchesOf(detail);
  const [chosen, setChosen] = useState(0);
  const branch = branches[chosen];
  if (!branch) return null;
  return (
    <fieldset data-testid="share-branches">
      <legend>{t("accounts.sharing.branchesTitle")}</legend>
      <select value={chosen} onChange={(e) => setChosen(Number(e.target.value))} aria-label={t("accounts.sharing.branch")}>
        {branches.map((b, i) => (
          <option key={s(b.id) || i} value={i}>
            {s(b.name) || s(b.sourceBranch)} · {fieldText("state", b.state)}
          </option>
        ))}
      </select>
      <PreviewConfirm kind="deliveryRetry" label={t("accounts.sharing.deliveryRetry")} args={() => ({ ids, request: { requestId: newId(), branch: s(branch.name) || s(branch.sourceBranch) } })} />
      {branch.primary !== true && (
        <PreviewConfirm kind="branchRemove" label={t("accounts.sharing.branchRemove")} args={() => ({ ids: { ...ids, branchId: s(branch.id) }, request: { requestId: newId() } })} />
      )}
    </fieldset>
  );
}

function Findings({ ids, detail }: { ids: Record<string, string>; detail: Json }) {
  const open = acknowledgeable(detail);
  if (open.length === 0) return null;
  return (
    <fieldset data-testid="share-findings">
      <legend>{t("accounts.sharing.findings")}</legend>
      {open.map((f) => (
        <div key={s(f.id)} data-testid="share-finding">
          {s(f.path) || t("accounts.sharing.pathHidden")} · {fieldText("category", f.category)} · {fieldText("disposition", f.disposition)}
          <PreviewConfirm kind="findingAcknowledge" label={t("accounts.sharing.acknowledge")} args={() => acknowledgeRequest(ids, newId(), f)} />
        </div>
      ))}
    </fieldset>
  );
}

/** What the last change of the share became at the service, asked on request. */
function LastOperation({ ids, operationId }: { ids: Record<string, string>; operationId: string }) {
  const [state, setState] = useState<unknown>(null);
  return (
    <div>
      <ActionButton label={t("accounts.sharing.operation")} run={() => sharing.operation({ orgId: ids.orgId, shareId: ids.shareId, operationId })} onDone={setState} />
      {state !== null && <Fields record={state} only={["kind", "state", "resultCode", "errorCode", "completedAt"]} />}
    </div>
  );
}

export function ShareControls({ orgId, shareId, lastOperationId }: { orgId: string; shareId: string; lastOperationId: string | null }) {
  const detail = useShareDetail({ orgId, shareId });
  const ids = { orgId, shareId };
  return (
    <details data-testid="share-controls">
      <summary>{t("accounts.sharing.more")}</summary>
      <Loaded state={detail}>
        {(d) => (
          <>
            {/* A share read again starts the editors over from what it now holds. */}
            <RulesEditor key={`rules-${String(d.latestRulesGeneration)}-${s(d.updatedAt)}`} ids={ids} detail={d} />
            <SettingsEditor key={`settings-${s(d.updatedAt)}`} ids={ids} detail={d} />
            <Grants ids={ids} detail={d} />
            <Branches ids={ids} detail={d} />
            <Findings ids={ids} detail={d} />
          </>
        )}
      </Loaded>
      {lastOperationId && <LastOperation ids={ids} operationId={lastOperationId} />}
    </details>
  );
}
