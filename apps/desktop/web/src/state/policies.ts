// The policies in force, the overrides given and the identities the program
// keeps, read once and shared. An override is recorded by a run that was
// approved, so a run ending marks the overrides changed; a sign-in or
// sign-out brings or takes the organisation's policy and profiles.
import { listIdentities, listPolicies, listPolicyOverrides, type Row } from "../bridge/commands/operations";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled } from "./startOperation";

export type PolicyList = { catalogue?: Row[]; stored?: Row[] };

export const policiesStore = createResource<"all", PolicyList>(() => listPolicies() as Promise<PolicyList>);
export const policyOverridesStore = createResource<"all", Row[]>(() => listPolicyOverrides());
export const identitiesStore = createResource<"all", unknown>(() => listIdentities());

export const usePolicies = (): LoadedView<PolicyList> => policiesStore.use("all");
export const usePolicyOverrides = (): LoadedView<Row[]> => policyOverridesStore.use("all");
export const useIdentities = (): LoadedView<unknown> => identitiesStore.use("all");

/** The organisation's policy or profiles may have changed (signed in or out). */
export function policiesChanged(): void {
  policiesStore.invalidate("all");
  policyOverridesStore.invalidate("all");
  identitiesStore.invalidate("all");
}

onOperationSettled(() => policyOverridesStore.invalidate("all"));
