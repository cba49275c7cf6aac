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

/**
 * An identity record as lines a person reads: labelled values, and
 * sentences where a field is a yes or no ("Is default: yes" says nothing
 * to someone who does not know the record).
 */
export function identityLines(item: Row): { label?: string; value: string; key: string }[] {
  const lines: { label?: string; value: string; key: string }[] = [];
  for (const [k, v] of Object.entries(item)) {
    if (k === "id") continue;
    switch (k) {
      case "name":
      case "email":
        lines.push({ key: k, label: t(`settings.identities.${k}`), value: plainValue(v) });
        break;
      case "assignment":
        lines.push({ key: k, label: t("settings.identities.appliesTo"), value: plainValue(v) });
        break;
      case "isDefault":
        lines.push({ key: k, value: t(v === true ? "settings.identities.isDefault" : "settings.identities.notDefault") });
        break;
      case "signingKeyId":
        lines.push({ key: k, value: t(v ? "settings.identities.signs" : "settings.identities.unsigned") });
        break;
      case "keyIdShort":
        lines.push({ key: k, label: t("settings.identities.key"), value: plainValue(v) });
        break;
      case "usedByProfileIds": {
        const count = Array.isArray(v) ? v.length : 0;
        lines.push({ key: k, value: count > 0 ? t("settings.identities.usedBy", { count }) : t("settings.identities.unused") });
        break;
      }
      case "occurrences":
        lines.push({ key: k, value: t("settings.identities.occurrences", { count: typeof v === "number" ? v : 0 }) });
        break;
      case "scopes":
        lines.push({ key: k, label: t("settings.identities.scopes"), value: plainValue(v) });
        break;
      default:
        lines.push({ key: k, label: readableKey(k), value: fieldValue(k, v) });
    }
  }
  return lines;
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
                    {identityLines(item).map((line) =>
                      line.label === undefined ? (
                        <dd key={line.key} style={{ margin: 0, gridColumn: "1 / -1" }}>
                          {line.value}
                        </dd>
                      ) : (
                        <Fragment key={line.key}>
                          <dt className="muted">{line.label}</dt>
                          <dd style={{ margin: 0 }}>{line.value}</dd>
                        </Fragment>
                      ),
                    )}
                  </dl>
                ))
              )}
            </section>
          );
        })}
    </div>
  );
}
