// The sharing store: the organisations, the shares of a repository with an
// organisation, a share's details and the shares received, each read once
// and shared by the views that show them. Every change goes through
// `mutateShare`/`createOrganization`, which mark what the change touched so
// the lists shown read again (a new share appears in its organisation's list).
import { sharePreview, sharing, shareMutate, type Json, type ShareMutationArgs, type ShareMutationKind } from "../bridge/commands/accounts";
import { newId } from "../bridge/ids";
import type { PreviewClient } from "./previewedMutation";
import { createResource, type LoadedView } from "./resource";

export interface ShareListKey {
  accountId: string;
  orgId: string;
  repoId: string;
}
export interface ShareKey {
  orgId: string;
  shareId: string;
}

export const organizationsStore = createResource<"all", Json[]>(() => sharing.organizations());
export const receivedSharesStore = createResource<"all", Json[]>(() => sharing.received());
export const shareListsStore = createResource<ShareListKey, Json[]>(
  // Each entry carries the share itself under "share" (full or opaque).
  (key) => sharing.list(key).then((entries) => entries.map((entry) => entry.share as Json)),
  (key) => [key.accountId, key.orgId, key.repoId].join("\n"),
);
export const shareDetailsStore = createResource<ShareKey, Json>(
  (key) => sharing.get(key),
  (key) => `${key.orgId}\n${key.shareId}`,
);

export const useOrganizations = (): LoadedView<Json[]> => organizationsStore.use("all");
export const useReceivedShares = (): LoadedView<Json[]> => receivedSharesStore.use("all");
/** The shares of a repository with an organisation; null reads nothing. */
export const useShareList = (key: ShareListKey | null): LoadedView<Json[]> => shareListsStore.use(key);
export const useShareDetail = (key: ShareKey): LoadedView<Json> => shareDetailsStore.use(key);

/** What each kind of change alters, as the lists that show it. */
const TOUCHES: Record<ShareMutationKind, ("lists" | "detail" | "received")[]> = {
  create: ["lists"],
  rules: ["detail"],
  settings: ["lists", "detail"],
  revoke: ["lists", "detail"],
  delete: ["lists", "detail"],
  sync: ["lists", "detail"],
  grantAdd: ["detail"],
  grantUpdate: ["detail"],
  inviteResend: ["detail"],
  invitationAccept: ["received"],
  tokenMint: ["received"],
  tokenRevoke: ["received"],
  branchAdd: ["detail"],
  branchRemove: ["detail"],
  deliveryRetry: ["detail"],
  findingAcknowledge: ["detail"],
};

/** Sends a previewed share change and marks what it changed. */
export async function mutateShare(kind: ShareMutationKind, args: ShareMutationArgs): Promise<Json> {
  const answer = await shareMutate(kind, args);
  for (const what of TOUCHES[kind]) {
    if (what === "lists") shareListsStore.invalidate();
    else if (what === "received") receivedSharesStore.invalidate("all");
    else if (args.ids.orgId && args.ids.shareId) shareDetailsStore.invalidate({ orgId: args.ids.orgId, shareId: args.ids.shareId });
  }
  return answer;
}

/** The client of every previewed share change the page sends. */
export const sharePreviewClient: PreviewClient = { preview: sharePreview, mutate: mutateShare, now: () => Date.now() };

export async function createOrganization(name: string): Promise<Json> {
  const answer = await sharing.organizationCreate({ request: { requestId: newId(), name } });
  organizationsStore.invalidate("all");
  return answer;
}
