// The AI features' store and model: the providers, the consents given (read
// once and shared by the AI screen and every commit's explanation panel),
// the report saved with a commit, and whether a consent allows a feature.
// Giving or revoking a consent marks the consents changed; an explanation
// saves a report, so it marks that commit's saved report changed.
import { ai, type Json } from "../bridge/commands/accounts";
import { textOf as s } from "../texts/format";
import { createResource, type LoadedView } from "./resource";

export const EXPLAIN_FEATURE = "explain-commit";
export const EXPLAIN_DATA_CLASS = "class2-code-derived";
export function consentFor(list: Json[], feature: string): Json | null {
  return list.find((c) => s(c.feature) === feature && c.enabled !== false) ?? null;
}

type Commit = { repoId: string; oid: string };

export const aiProvidersStore = createResource<"all", Json[]>(() => ai.providers());
export const aiConsentsStore = createResource<"all", Json[]>(() => ai.consentList());
export const aiSavedReportsStore = createResource<Commit, Json | null>(
  (commit) => ai.savedReport(commit),
  (commit) => `${commit.repoId}\n${commit.oid}`,
);

export const useAiProviders = (): LoadedView<Json[]> => aiProvidersStore.use("all");
export const useAiConsents = (): LoadedView<Json[]> => aiConsentsStore.use("all");
export const useAiSavedReport = (commit: Commit): LoadedView<Json | null> => aiSavedReportsStore.use(commit);

export async function aiConsentSet(consent: Parameters<typeof ai.consentSet>[0]): Promise<unknown> {
  const answer = await ai.consentSet(consent);
  aiConsentsStore.invalidate("all");
  return answer;
}

export async function aiExplain(request: Parameters<typeof ai.explain>[0]): Promise<Json> {
  const answer = await ai.explain(request);
  aiSavedReportsStore.invalidate({ repoId: request.repoId, oid: request.oid });
  return answer;
}
