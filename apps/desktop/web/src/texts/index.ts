// The message catalogue: every text the interface shows, by key. Each area
// keeps its texts in its own file; components only ever use keys.
import { about } from "./about";
import { accounts } from "./accounts";
import { catalogue } from "./catalogue";
import { common } from "./common";
import { connect } from "./connect";
import { daily } from "./daily";
import { diff } from "./diff";
import { history } from "./history";
import { linked } from "./linked";
import { notifications } from "./notifications";
import { operations } from "./operations";
import { reach } from "./reach";
import { settings } from "./settings";
import { workspace } from "./workspace";

export const texts = {
  ...common,
  ...catalogue,
  ...workspace,
  ...diff,
  ...history,
  ...operations,
  ...settings,
  ...accounts,
  ...daily,
  ...reach,
  ...connect,
  ...linked,
  ...about,
  ...notifications,
} as const;

export type TextKey = keyof typeof texts;
export type TextParams = Record<string, string | number>;

/** The text under `key` with `{name}` placeholders filled from `params`. */
export function t(key: TextKey, params?: TextParams): string {
  const text: string = texts[key] ?? key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

/**
 * A count in words that agree with it: the text under `key` + ".one" for
 * exactly one (when the catalogue has it), else `key`, with {count} filled.
 */
export function counted(key: TextKey, count: number, params?: TextParams): string {
  const one = `${key}.one`;
  const chosen = count === 1 && Object.prototype.hasOwnProperty.call(texts, one) ? (one as TextKey) : key;
  return t(chosen, { ...params, count });
}
