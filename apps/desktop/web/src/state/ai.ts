// The AI features' model: which feature and data class an explanation
// uses, whether a consent allows it, and the calls behind its panels.
import { ai, type Json } from "../bridge/commands/accounts";
import { textOf as s } from "../texts/format";

export const EXPLAIN_FEATURE = "explain-commit";
export const EXPLAIN_DATA_CLASS = "class2-code-derived";
export function consentFor(list: Json[], feature: string): Json | null {
  return list.find((c) => s(c.feature) === feature && c.enabled !== false) ?? null;
}

export const aiProviders = () => ai.providers();
export const aiConsents = () => ai.consentList();
export const aiConsentSet = (consent: Parameters<typeof ai.consentSet>[0]) => ai.consentSet(consent);
export const aiSavedReport = (commit: { repoId: string; oid: string }) => ai.savedReport(commit);
export const aiExplain = (request: Parameters<typeof ai.explain>[0]) => ai.explain(request);
