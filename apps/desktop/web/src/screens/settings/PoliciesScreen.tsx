// The policies in force and the overrides given, in words.
import { When } from "../../components/When";
import { ErrorPanel } from "../../components/ErrorPanel";
import { t } from "../../texts";
import { hasReadableName, readableName } from "../../texts/names";
import { usePolicies, usePolicyOverrides } from "../../state/policies";
import { str } from "../../texts/format";
import { APP_SCREEN } from "./screenFrame";

/** What a built-in rule does in words; a rule this screen has no words for shows the engine's own description. */
export function policyRuleText(id: string, description: string): string {
  return hasReadableName("policyRule", id) ? readableName("policyRule", id) : description;
}

export function PoliciesScreen() {
  const policies = usePolicies();
  const overrides = usePolicyOverrides();
  return (
    <div className="details safety" style={APP_SCREEN} data-testid="policies-view">
      <h2>{t("settings.policies.title")}</h2>
      {[policies.error, overrides.error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <h3>{t("settings.policies.builtIn")}</h3>
      <table>
        <tbody>
          {(policies.data?.catalogue ?? []).map((p) => (
            <tr key={str(p.id)} data-testid="policy-rule">
              <td>{policyRuleText(str(p.id), str(p.description))}</td>
              <td>{readableName("policyEffect", str(p.defaultEffect))}</td>
              <td className="muted">
                {p.evaluated === false ? t("settings.policies.ruleNotChecked") : t("settings.policies.ruleChecked")}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3>{t("settings.policies.stored")}</h3>
      {(policies.data?.stored ?? []).length === 0 && <p>{t("settings.empty")}</p>}
      <ul>
        {(policies.data?.stored ?? []).map((p) => (
          <li key={str(p.id)}>
            <strong>{str(p.name)}</strong> · {str(p.scope)} · {str(p.source)}
            {p.locked === true && <span className="muted"> · {t("settings.policies.locked")}</span>}
          </li>
        ))}
      </ul>
      <h3>{t("settings.policies.overrides")}</h3>
      <ul>
        {(overrides.data ?? []).map((o) => (
          <li key={str(o.id)}>
            <When at={str(o.createdAt)} /> · {policyRuleText(str(o.policyName), str(o.policyName))} · {str(o.actor)}:{" "}
            {str(o.reason)}
          </li>
        ))}
      </ul>
    </div>
  );
}
