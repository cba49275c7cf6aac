// The things a user can ask for in words: the shipped intent catalogue,
// the same on every call, so it is read once and kept.
import { listIntents, type IntentDefinition } from "../bridge/commands/operations";
import { createResource, type LoadedView } from "./resource";

const intentsStore = createResource<"all", IntentDefinition[]>(() => listIntents());

export const useIntents = (): LoadedView<IntentDefinition[]> => intentsStore.use("all");

/** The intents grouped by category, the groups and their entries in catalogue order. */
export function intentGroups(intents: readonly IntentDefinition[]): { category: string; intents: IntentDefinition[] }[] {
  const groups = new Map<string, IntentDefinition[]>();
  for (const intent of intents) {
    const group = groups.get(intent.category);
    if (group) group.push(intent);
    else groups.set(intent.category, [intent]);
  }
  return [...groups].map(([category, members]) => ({ category, intents: members }));
}
