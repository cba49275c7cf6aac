// How a provider connection is named wherever one is listed or chosen.
import type { Json } from "../../bridge/commands/accounts";
import { t } from "../../texts";
import { textOf as s } from "../../texts/format";
import { readableName } from "../../texts/names";

/** A provider connection as a person knows it: "octo — GitHub, signed in with a token". */
export function connectionLabel(c: Json): string {
  const provider = readableName("providerKind", s(c.kind));
  const method = s(c.authMethod) ? readableName("providerAuthMethod", s(c.authMethod)) : "";
  const host = hostOf(s(c.origin));
  return t("accounts.prs.connectionLabel", {
    login: s(c.login) || s(c.displayName),
    provider: host && !isProvidersOwnHost(s(c.kind), host) ? `${provider} (${host})` : provider,
    method: method ? `, ${method}` : "",
  });
}

const ownHosts: Record<string, string> = { github: "github.com", gitlab: "gitlab.com", bitbucket: "bitbucket.org", "azure-devops": "dev.azure.com" };
const isProvidersOwnHost = (kind: string, host: string) => ownHosts[kind] === host || host === `api.${ownHosts[kind]}`;
function hostOf(origin: string): string {
  try {
    return origin ? new URL(origin).host : "";
  } catch {
    return "";
  }
}
