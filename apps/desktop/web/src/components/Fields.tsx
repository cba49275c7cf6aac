// A record shown as readable label/value lines, and a loaded answer drawn
// once it has come (its failure in its place otherwise).
import type { ReactNode } from "react";
import { ErrorPanel } from "./ErrorPanel";
import { t } from "../texts";
import { fieldLabel, fieldText, hiddenField } from "../texts/readableFields";

/** A record as label and value lines in words; ids, digests and generations are left out. */
export function Fields({ record, only, omit, testId }: { record: unknown; only?: string[]; omit?: string[]; testId?: string }) {
  if (typeof record !== "object" || record === null) return <p>{fieldText("", record)}</p>;
  const entries = Object.entries(record as Record<string, unknown>).filter(
    ([k]) => (!only || only.includes(k)) && !omit?.includes(k) && !hiddenField(k),
  );
  return (
    <dl className="fields" data-testid={testId} style={{ display: "grid", gridTemplateColumns: "max-content 1fr", gap: "2px 12px" }}>
      {entries.map(([k, v]) => (
        <div key={k} style={{ display: "contents" }}>
          <dt style={{ opacity: 0.75 }}>{fieldLabel(k)}</dt>
          <dd style={{ margin: 0, whiteSpace: "pre-wrap", wordBreak: "break-word" }}>{fieldText(k, v)}</dd>
        </div>
      ))}
    </dl>
  );
}

export function Loaded<T>({ state, children }: { state: { data: T | null; error: unknown; busy: boolean }; children(data: T): ReactNode }) {
  if (state.error !== null) return <ErrorPanel failure={state.error} />;
  if (state.data === null) return <p>{t("accounts.loading")}</p>;
  return <>{children(state.data)}</>;
}
