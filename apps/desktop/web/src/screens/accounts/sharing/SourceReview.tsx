import { useState } from "react";
import { sharing, type Json } from "../../../bridge/commands/accounts";
import { type ShareDraft } from "../../../state/shareDrafts";
import { t } from "../../../texts";
import { newId } from "../../../bridge/ids";
import { ActionButton } from "../../../components/ActionButton";
import { textOf as s } from "../../../texts/format";
import { pickKeys } from "../../../state/shareRequests";

/**
 * The source review a new share starts from: the snapshot of the branch,
 * the proof that this account may share the provider repository, and the
 * review receipt; their answers together fill the share's request.
 */
export function SourceReview({ orgId, accountId, draft, onReview }: { orgId: string; accountId: string; draft: ShareDraft; onReview(r: Json): void }) {
  const [found, setFound] = useState<Json>({});
  const [attemptId, setAttemptId] = useState<string | null>(null);
  const add = (r: unknown) => {
    const next = { ...found, ...((r ?? {}) as Json) };
    setFound(next);
    onReview(next);
  };
  const mode = draft.mode;
  return (
    <div data-testid="share-source-review">
      <ActionButton
        label={t("accounts.sharing.review")}
        disabled={!draft.repositoryId}
        run={() => sharing.reviewSnapshot({ orgId, repoId: draft.repositoryId, remoteName: "origin", sourceBranch: draft.sourceBranch })}
        onDone={add}
      />
      <ActionButton
        label={t("accounts.sharing.authority")}
        disabled={!draft.repositoryId}
        run={async () => {
          const requestId = newId();
          const answer = await sharing.authorityStart({
            request: {
              accountId,
              orgId,
              repositoryId: draft.repositoryId,
              mode,
              requestId,
              ...pickKeys(found, ["providerConnectionId", "providerRepositoryId", "instanceOrigin", "repositoryLinkEvidenceDigest"]),
            },
          });
          setAttemptId(s(answer.attemptId) || s(answer.id) || requestId);
          return answer;
        }}
        onDone={add}
      />
      {attemptId && (
        <>
          <ActionButton label={t("accounts.sharing.authorityStatus")} run={() => sharing.authorityStatus({ orgId, attemptId })} onDone={add} />
          <ActionButton label={t("accounts.cancel")} run={() => sharing.authorityCancel({ orgId, attemptId, request: { requestId: newId() } })} onDone={() => setAttemptId(null)} />
        </>
      )}
      <ActionButton
        label={t("accounts.sharing.reviewReceipt")}
        disabled={!found.sourceAuthorityEvidenceId && !found.evidenceId}
        run={() =>
          sharing.sourceReview({
            orgId,
            request: {
              requestId: newId(),
              mode,
              draftNonce: draft.id,
              remoteName: "origin",
              sourceBranch: draft.sourceBranch,
              sourceAuthorityEvidenceId: s(found.sourceAuthorityEvidenceId) || s(found.evidenceId),
              ...pickKeys(found, ["providerRepositoryId", "instanceOrigin", "localFetchOperationId", "fetchStartedAt", "fetchCompletedAt", "sourceOid", "treeOid", "fetchedAt"]),
            },
          })
        }
        onDone={add}
      />
    </div>
  );
}
