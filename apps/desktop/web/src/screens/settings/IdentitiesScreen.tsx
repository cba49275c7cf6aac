// The identities the program knows: profiles, credentials and signing keys.
import { Fragment } from "react";
import { ErrorPanel } from "../../components/ErrorPanel";
import type { Row } from "../../bridge/commands/operations";
import { t } from "../../texts";
import { readableKey } from "../../state/settingKinds";
import { useIdentities } from "../../state/policies";
import { str } from "../../texts/format";
import { readableName } from "../../texts/names";
import { APP_SCREEN } from "./screenFrame";

/** A value of an identity record as a reader says it: a nested record by its label. */
function plainValue(v: unknown): string {
  if (v === null || v === undefined || v === "") return "—";
  if (typeof v === "boolean") return v ? t("common.state.yes") : t("common.state.no");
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

/** A field of an identity record; its kind and state in words rather than their ids. */
export function fieldValue(key: string, v: unknown): string {
  if (key === "kind" && typeof v === "string") return readableName("identityKind", v);
  if (key === "status" && typeof v === "string") return readableName("identityStatus", v);
  return plainValue(v);
}

export function IdentitiesScreen() {
  const list = useIdentities();
  return (
    <div className="details safety" style={APP_SCREEN} data-testid="identities-view">
      <h2>{t("settings.identities.title")}</h2>
      {list.error !== null && <ErrorPanel failure={list.error} />}
      {list.data !== null &&
        (["profiles", "credentials", "signing"] as const).map((part) => {
          const items = ((list.data as Record<string, unknown> | null)?.[part] ?? []) as Row[];
          return (
            <section key={part} data-testid={`identities-${part}`}>
              <h3>{t(`settings.identities.${part}`)}</h3>
              {items.length === 0 ? (
                <p className="muted">{t("settings.empty")}</p>
              ) : (
                items.map((item, i) => (
                  <dl key={str(item.id) || i} className="fields" style={{ display: "grid", gridTemplateColumns: "max-content 1fr", gap: "2px 12px" }}>
                    {Object.entries(item)
                      .filter(([k]) => k !== "id")
                      .map(([k, v]) => (
                        <Fragment key={k}>
                          <dt className="muted">{readableKey(k)}</dt>
                          <dd style={{ margin: 0 }}>{fieldValue(k, v)}</dd>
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
