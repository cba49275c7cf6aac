import { type Json } from "../bridge/commands/accounts";
import { t } from "../texts";
import { relativeTime } from "../texts/daily";
import { textOf as s } from "../texts/format";

/** The access tokens of a received share that can still be revoked, picked by their name and age. */
export function revocableTokens(tokens: unknown): { id: string; text: string }[] {
  if (!Array.isArray(tokens)) return [];
  return tokens
    .filter((k): k is Json => typeof k === "object" && k !== null && !s((k as Json).revokedAt) && !!s((k as Json).id))
    .map((k) => {
      const made = relativeTime(s(k.createdAt));
      const name = s(k.label) || t("accounts.sharing.tokenUnnamed");
      return { id: s(k.id), text: made ? `${name} · ${made}` : name };
    });
}
