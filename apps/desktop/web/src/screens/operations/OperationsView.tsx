// The generic operations view: pick any operation the planner knows, fill
// the parameters it reads, and review it through the confirmation flow.
import { useEffect, useMemo, useState } from "react";
import { create } from "zustand";
import type { Repository } from "../../bridge/commands/catalogue";
import { t, type TextKey } from "../../texts";
import { pickKind, todoProblem } from "../../state/operationChoices";
import { useViewState } from "../../state/viewState";
import { PickList, RebaseRows, useChoiceData } from "./FieldPickers";
import { OPERATION_TYPES, missingField, parametersOf, parseTodo, shownValue, specOf } from "./operationTypes";
import { bridgeFlowClient, startOperation } from "../../state/startOperation";
import { useStore } from "zustand";
import { readRemotes } from "../../bridge/commands/remotes";
import { impliedFormValues } from "../../state/sync";
import { workspaceStore } from "../../state/workspace";

/** Types that act on one stash entry: the plan checks it is still the entry the user named. */
const STASH_ENTRY_TYPES = new Set(["stash-apply", "stash-branch", "stash-drop"]);

/** The type the view shows; the palette sets it before opening the view. */
export const useOperationForm = create<{ type: string; setType(type: string): void }>()((set) => ({
  type: "branch-create",
  setType: (type) => set({ type }),
}));

export const typeTitle = (type: string) => t(`operations.type.${type}` as TextKey);

export function OperationsView({ repository }: { repository: Repository }) {
  const type = useOperationForm((s) => s.type);
  const setType = useOperationForm((s) => s.setType);
  const spec = specOf(type) ?? OPERATION_TYPES[0];
  const [values, setValues] = useState<Record<string, string | boolean>>({});
  // A form starts on what the repository implies (a push goes to the
  // branch's upstream), not on empty fields the user must fill from memory.
  const status = useStore(workspaceStore(repository.id), (s) => s.status);
  useEffect(() => void workspaceStore(repository.id).getState().readOnce(), [repository.id]);
  const remotes = useMemo(() => readRemotes(repository.remotes).map((r) => r.name), [repository.remotes]);
  const implied = useMemo(() => impliedFormValues(type, status, remotes), [type, status, remotes]);
  const impliedKey = JSON.stringify(implied);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => setValues(implied), [type, impliedKey]);
  const expert = useViewState((v) => v.expertMode);
  const choices = useChoiceData(repository);
  const [rebaseBlocked, setRebaseBlocked] = useState(false);
  const missing = missingField(spec, values) ?? (spec.type === "interactive-rebase" && rebaseBlocked ? "actions" : null);
  const groups = useMemo(() => [...new Set(OPERATION_TYPES.map((s) => s.group))], []);

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (missing) return;
    const parameters = parametersOf(spec, values);
    if (STASH_ENTRY_TYPES.has(spec.type)) {
      // The entry as it is now, so a stash pushed meanwhile is refused rather than applied unseen.
      const index = Number(parameters.index ?? "0");
      const oid = Number.isInteger(index) ? await bridgeFlowClient.stashOid?.(repository.id, index).catch(() => null) : null;
      if (oid) parameters.stashOid = oid;
    }
    await startOperation({
      repositoryId: repository.id,
      type: spec.type,
      intent: t("operations.form.intent", { type: typeTitle(spec.type) }),
      parameters,
    });
  };

  return (
    <form
      className="details operations-form"
      style={{ display: "flex", flexDirection: "column", gap: 10, maxWidth: 640 }}
      onSubmit={(e) => void submit(e)}
      data-testid="operations-view"
    >
      <label className="field">
        <span>{t("operations.form.type")}</span>
        <select value={spec.type} onChange={(e) => setType(e.target.value)} data-testid="operation-type">
          {groups.map((g) => (
            <optgroup key={g} label={t(`operations.group.${g}` as TextKey)}>
              {OPERATION_TYPES.filter((s) => s.group === g).map((s) => (
                <option key={s.type} value={s.type}>
                  {typeTitle(s.type)}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      {spec.fields.map((field) => {
        const label = t(`operations.field.${field.name}` as TextKey) + (field.required ? " *" : "");
        const id = `op-field-${field.name}`;
        if (field.kind === "bool") {
          return (
            <label key={field.name} className="checkbox">
              <input
                type="checkbox"
                checked={values[field.name] === true}
                onChange={(e) => setValues({ ...values, [field.name]: e.target.checked })}
                data-testid={id}
              />
              {label}
            </label>
          );
        }
        if (field.kind === "select") {
          return (
            <label key={field.name} className="field">
              <span>{label}</span>
              <select
                value={String(shownValue(field, values))}
                onChange={(e) => setValues({ ...values, [field.name]: e.target.value })}
                data-testid={id}
              >
                {field.options!.map((o) => (
                  <option key={o} value={o}>
                    {o}
                  </option>
                ))}
              </select>
            </label>
          );
        }
        if (field.kind === "todo") {
          const parsed = parseTodo(String(values[field.name] ?? ""));
          const rows = (
            <RebaseRows
              key={`rows-${field.name}`}
              repoId={repository.id}
              onto={String(values.onto ?? "")}
              onChange={(todo) => {
                setValues((v) => ({ ...v, [field.name]: todo }));
                const lines = parseTodo(todo).lines;
                setRebaseBlocked(todoProblem(lines.map((l) => ({ action: l.action as "pick", oid: l.oid, shortOid: "", subject: "" }))) !== null);
              }}
            />
          );
          // The todo as text is the expert's; everyone else edits the rows.
          if (!expert) return rows;
          return (
            <label key={field.name} className="field">
              {rows}
              <span>{label}</span>
              <textarea
                rows={8}
                className="mono"
                value={String(values[field.name] ?? "")}
                onChange={(e) => setValues({ ...values, [field.name]: e.target.value })}
                aria-invalid={parsed.error !== null}
                data-testid={id}
              />
            </label>
          );
        }
        const kind = pickKind(spec.type, field.name);
        return (
          <label key={field.name} className="field">
            <span>{label}</span>
            <span className="field-row">
              {kind && (
                <PickList
                  kind={kind}
                  data={choices}
                  value={String(values[field.name] ?? "")}
                  onPick={(picked) => setValues({ ...values, [field.name]: picked })}
                  testId={`op-pick-${field.name}`}
                />
              )}
              <input
                value={String(values[field.name] ?? "")}
                onChange={(e) => setValues({ ...values, [field.name]: e.target.value })}
                data-testid={id}
              />
            </span>
          </label>
        );
      })}
      <footer className="modal-actions">
        <button
          type="submit"
          className={spec.type === "force-push" ? "primary danger" : "primary"}
          disabled={missing !== null}
          data-testid="operation-plan"
        >
          {t("operations.form.plan")}
        </button>
      </footer>
    </form>
  );
}
