// How a field of a record from the cloud, a provider or the AI gateway is
// shown to a person: internal ids, digests and generation numbers are left
// out, time stamps are local and relative, enumeration texts and nested
// records are put in words instead of JSON.
import { t } from "../../texts";
import { relativeTime } from "../../texts/daily";
import { readableName, type NameKind } from "../../texts/names";

const HIDDEN = /^(id|ids|digest|generation|etag|requestId)$|(Id|Ids|Digest|Generation|Etag|Hash)$/;
const TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:?\d\d)?$/;
const KINDS: Record<string, NameKind> = { dataClass: "dataClass", riskLevel: "risk" };

/** Whether a key names something only the program uses. */
export function hiddenField(key: string): boolean {
  return HIDDEN.test(key);
}

/** A kebab-case or snake_case word as words: "device-code" → "Device code". */
function words(value: string): string {
  const spaced = value.replace(/[-_]+/g, " ").trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** The value of `key` as a person reads it. */
export function fieldText(key: string, value: unknown): string {
  if (value === null || value === undefined || value === "") return "—";
  if (typeof value === "boolean") return value ? t("operations.identities.yes") : t("operations.identities.no");
  if (typeof value === "number") return String(value);
  if (typeof value === "string") {
    if (TIME.test(value)) return relativeTime(value) || value;
    if (KINDS[key]) return readableName(KINDS[key], value);
    // What kind of change or record: always a word of the program's own.
    if (key === "action" || key === "kind") return words(value);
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
  const spaced = key.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}
