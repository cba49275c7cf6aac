// A repository's links to provider repositories and the pull requests of the
// linked one. Pull requests change on the provider's side, so both are read
// again each time a view showing them appears; linking and unlinking here
// mark them changed.
import { providers, type PullRequestSnapshot, type RepositoryProviderLink } from "../bridge/commands/accounts";
import { createResource, type LoadedView } from "./resource";

export const providerLinksStore = createResource<string, RepositoryProviderLink[]>((repoId) => providers.links({ repoId }));
export const pullRequestsStore = createResource<string, PullRequestSnapshot>((repoId) => providers.prs({ repoId }));

const shown = { readOnShow: true };
export const useProviderLinks = (repoId: string): LoadedView<RepositoryProviderLink[]> => providerLinksStore.use(repoId, shown);
export const usePullRequests = (repoId: string): LoadedView<PullRequestSnapshot> => pullRequestsStore.use(repoId, shown);

/** The links or the provider changed: both lists are read again. */
export function invalidatePullRequests(repoId: string): void {
  providerLinksStore.invalidate(repoId);
  pullRequestsStore.invalidate(repoId);
}

export async function linkProviderRepository(repoId: string, fields: Record<string, string>): Promise<RepositoryProviderLink> {
  const linked = await providers.link({ request: { repositoryId: repoId, ...fields } });
  invalidatePullRequests(repoId);
  return linked;
}

export async function unlinkProviderRepository(repoId: string, remoteName: string): Promise<void> {
  try {
    await providers.unlink({ repoId, remoteName });
  } finally {
    invalidatePullRequests(repoId);
  }
}

export function releasePullRequests(repoId: string): void {
  providerLinksStore.release(repoId);
  pullRequestsStore.release(repoId);
}
