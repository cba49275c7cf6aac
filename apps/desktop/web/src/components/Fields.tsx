// Small pieces the account screens share: a record shown as readable
// label/value lines, a titled section, and a button that runs one command
// and shows its failure.
import { useEffect, useState, type ReactNode } from "react";
import { ErrorPanel } from "./ErrorPanel";
import { repositoryName, useCatalogue } from "../state/catalogue";
import { t } from "../texts";
import { fieldLabel, fieldText, hiddenField } from "../texts/readableFields";

export const APP_SCREEN = { padding: 16, maxWidth: 920, overflow: "auto" } as const;

export { fieldLabel as label } from "../texts/readableFields";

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

export function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <section style={{ marginBottom: 20 }}>
      <header style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <h2 style={{ fontSize: 16, margin: "8px 0" }}>{title}</h2>
        {actions}
      </header>
      {children}
    </section>
  );
}

/** Runs `run` on click; shows its failure under the button. */
export function ActionButton(props: {
  label: string;
  run(): Promise<unknown>;
  primary?: boolean;
  disabled?: boolean;
  testId?: string;
  onDone?(result: unknown): void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  return (
    <span>
      <button
        className={props.primary ? "primary" : undefined}
        disabled={busy || props.disabled}
        data-testid={props.testId}
        onClick={async () => {
          setBusy(true);
          setError(null);
          try {
            props.onDone?.(await props.run());
          } catch (e) {
            setError(e);
          } finally {
            setBusy(false);
          }
        }}
      >
        {props.label}
      </button>
      {error !== null && <ErrorPanel failure={error} />}
    </span>
  );
}

export function Loaded<T>({ state, children }: { state: { data: T | null; error: unknown; busy: boolean }; children(data: T): ReactNode }) {
  if (state.error !== null) return <ErrorPanel failure={state.error} />;
  if (state.data === null) return <p>{t("accounts.loading")}</p>;
  return <>{children(state.data)}</>;
}

export function newId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID();
  return `id-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** A choice among the catalogued repositories, by name; its value is the repository's id. */
export function RepositoryPicker({ value, onChange, testId }: { value: string; onChange(id: string): void; testId?: string }) {
  const { repositories, loaded, load } = useCatalogue();
  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);
  return (
    <select value={value} onChange={(e) => onChange(e.target.value)} data-testid={testId}>
      <option value="">{t("accounts.chooseRepository")}</option>
      {repositories.map((r) => (
        <option key={r.id} value={r.id}>
          {repositoryName(r)}
        </option>
      ))}
    </select>
  );
}
