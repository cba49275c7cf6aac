// How a field of a record from the cloud, a provider or the AI gateway is
// shown to a person: internal ids, digests and generation numbers are left
// out, time stamps are local and relative, enumeration texts and nested
// records are put in words instead of JSON.
import { t } from "./";
import { relativeTime } from "./daily";
import { hasReadableName, readableName, type NameKind } from "./names";

const HIDDEN = /^(id|ids|digest|generation|etag|requestId)$|(Id|Ids|Digest|Generation|Etag|Hash)$/;
const TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:?\d\d)?$/;
const KINDS: Record<string, NameKind> = { dataClass: "dataClass", riskLevel: "risk", credentialLocation: "credentialLocation" };

/** Whether a key names something only the program uses. */
export function hiddenField(key: string): boolean {
  return HIDDEN.test(key);
}

// Words that are read letter by letter keep their capitals: "sso-required"
// is "SSO required", never "Sso required".
const ACRONYMS: Record<string, string> = {
  sso: "SSO",
  saml: "SAML",
  oidc: "OIDC",
  oauth: "OAuth",
  api: "API",
  url: "URL",
  ssh: "SSH",
  http: "HTTP",
  https: "HTTPS",
  gpg: "GPG",
  ai: "AI",
  lfs: "LFS",
  mfa: "MFA",
  "2fa": "2FA",
};

/** Words separated by spaces, the first capitalised and acronyms in capitals. */
function sentence(spaced: string): string {
  const parts = spaced.split(" ").map((w) => (Object.hasOwn(ACRONYMS, w.toLowerCase()) ? ACRONYMS[w.toLowerCase()] : w));
  const first = parts[0] ?? "";
  parts[0] = first.charAt(0).toUpperCase() + first.slice(1);
  return parts.join(" ");
}

/** A kebab-case or snake_case word as words: "device-code" → "Device code". */
function words(value: string): string {
  return sentence(value.replace(/[-_]+/g, " ").trim());
}

/** The value of `key` as a person reads it. */
export function fieldText(key: string, value: unknown): string {
  if (value === null || value === undefined || value === "") return "—";
  if (typeof value === "boolean") return value ? t("common.state.yes") : t("common.state.no");
  if (typeof value === "number") return String(value);
  if (typeof value === "string") {
    if (TIME.test(value)) return relativeTime(value) || value;
    if (KINDS[key]) return readableName(KINDS[key], value);
    // A hosting provider keeps the capitals of its own name ("GitHub", not "Github").
    if ((key === "kind" || key === "provider") && hasReadableName("providerKind", value)) return readableName("providerKind", value);
    // What kind of change or record, the state it is in and a member's role: always a word of the program's own.
    if (["action", "kind", "state", "status", "role"].includes(key)) return words(value);
    if (/Oid$|^oid$/.test(key)) return value.slice(0, 7);
    if (/^class-?\d-?/.test(value)) return readableName("dataClass", value);
    // An enumeration text (lower case words joined by dashes) reads as words.
    if (/^[a-z0-9]+(-[a-z0-9]+)+$/.test(value)) return words(value);
    return value;
  }
  if (Array.isArray(value)) return value.map((v) => fieldText(key, v)).join(", ") || "—";
  if (typeof value === "object") {
    return Object.entries(value as Record<string, unknown>)
      .filter(([k]) => !hiddenField(k))
      .map(([k, v]) => `${fieldLabel(k)}: ${fieldText(k, v)}`)
      .join("; ");
  }
  return String(value);
}

/** "lastTestedAt" → "Last tested at". */
export function fieldLabel(key: string): string {
  return sentence(key.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase());
}
