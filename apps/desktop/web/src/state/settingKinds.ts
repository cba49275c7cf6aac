// How each known setting is edited and named: a switch for true/false
// values, a choice for the settings the core accepts only a few values of,
// text for the rest. Settings this table does not know are shown with
// their key made readable and edited as text.
import { t, texts, type TextKey } from "../texts";

export type SettingKind = { kind: "switch" } | { kind: "choice"; options: string[] } | { kind: "text" };

const KINDS: Record<string, SettingKind> = {
  "appearance/reducedMotion": { kind: "switch" },
  "appearance/highContrast": { kind: "switch" },
  "updates/autoCheck": { kind: "switch" },
  "diff-tools/viewMode": { kind: "choice", options: ["side-by-side", "unified"] },
  "diff-tools/whitespace": { kind: "choice", options: ["show", "ignore-space-change", "ignore-all"] },
  "diff-tools/contextLines": { kind: "choice", options: ["3", "10", "20"] },
};

/** How the setting `group`/`key` holding `value` is edited. */
export function settingKind(group: string, key: string, value: string): SettingKind {
  const known = KINDS[`${group}/${key}`];
  if (known) return known;
  return value === "true" || value === "false" ? { kind: "switch" } : { kind: "text" };
}

function known(key: string): key is TextKey {
  return Object.prototype.hasOwnProperty.call(texts, key);
}

/** "flightRetentionEvents" → "Flight retention events". */
export function readableKey(name: string): string {
  const words = name.replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/[-_]/g, " ").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function groupTitle(group: string): string {
  const key = `settings.groups.${group}`;
  return known(key) ? t(key) : readableKey(group);
}

export function settingTitle(group: string, name: string): string {
  const key = `settings.${group}.${name}`;
  return known(key) ? t(key) : readableKey(name);
}

export function choiceTitle(value: string): string {
  const key = `settings.choice.${value}`;
  return known(key) ? t(key) : value;
}

/** A setting's value as the Settings screen shows it: "On"/"Off" for a switch, a choice by its name. */
export function settingValueTitle(group: string, key: string, value: string): string {
  const kind = settingKind(group, key, value);
  if (kind.kind === "switch") return value === "true" ? t("common.state.on") : t("common.state.off");
  if (kind.kind === "choice") return choiceTitle(value);
  return value;
}
