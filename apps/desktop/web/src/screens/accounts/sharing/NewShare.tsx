// A share being prepared: kept as a draft so it survives a restart, then
// created through a confirmed preview once its source is reviewed.
import { useState } from "react";
import { type Json } from "../../../bridge/commands/accounts";
import { useShareDrafts, type ShareDraft } from "../../../state/shareDrafts";
import { t } from "../../../texts";
import { Fields } from "../../../components/Fields";
import { RepositoryPicker } from "../../../components/RepositoryPicker";
import { PreviewConfirm } from "../PreviewConfirm";
import { createRequest, emptyDraft } from "../../../state/shareRequests";
import { ListInput } from "./ListInput";
import { SourceReview } from "./SourceReview";

export function NewShare({ orgId, accountId }: { orgId: string; accountId: string }) {
  const { drafts, put, remove } = useShareDrafts();
  const mine = drafts.filter((d) => d.orgId === orgId);
  const [draft, setDraft] = useState<ShareDraft>(mine[0] ?? emptyDraft(orgId));
  const [review, setReview] = useState<Json | null>(null);
  const set = (patch: Partial<ShareDraft>) => {
    const next = { ...draft, ...patch, updatedAt: new Date().toISOString() };
    setDraft(next);
    put(next);
  };
  const input = (key: "name" | "slug" | "sourceBranch", labelKey: Parameters<typeof t>[0]) => (
    <label style={{ display: "block" }}>
      {t(labelKey)} <input value={draft[key]} data-testid={`share-draft-${key}`} onChange={(e) => set({ [key]: e.target.value })} />
    </label>
  );
  return (
    <div data-testid="share-new">
      {mine.length > 1 && (
        <p>
          {t("accounts.sharing.drafts")}:{" "}
          {mine.map((d) => (
            <button key={d.id} className="link" onClick={() => setDraft(d)}>
              {d.name || d.id}
            </button>
          ))}
        </p>
      )}
      <h4 style={{ margin: "10px 0 4px" }}>{t("accounts.sharing.newShare")}</h4>
      {input("name", "accounts.sharing.shareName")}
      {input("slug", "accounts.sharing.slug")}
      <label style={{ display: "block" }}>
        {t("accounts.sharing.repository")}{" "}
        <RepositoryPicker value={draft.repositoryId} onChange={(repositoryId) => set({ repositoryId })} testId="share-draft-repositoryId" />
      </label>
      {input("sourceBranch", "accounts.sharing.branch")}
      <label style={{ display: "block" }}>
        {t("accounts.sharing.paths")}{" "}
        <ListInput key={`paths-${draft.id}`} values={draft.paths ?? []} testId="share-draft-paths" onChange={(paths) => set({ paths })} />
      </label>
      <label style={{ display: "block" }}>
        {t("accounts.sharing.recipients")}{" "}
        <ListInput key={`recipients-${draft.id}`} values={draft.recipients} testId="share-draft-recipients" onChange={(recipients) => set({ recipients })} />
      </label>
      <SourceReview orgId={orgId} accountId={accountId} draft={draft} onReview={setReview} />
      {review && <Fields record={review} />}
      <PreviewConfirm
        kind="create"
        label={t("accounts.sharing.newShare")}
        disabled={!draft.name || !draft.repositoryId}
        args={() => ({ ids: {}, request: createRequest(accountId, draft, review) })}
        onDone={() => {
          remove(draft.id);
          setDraft(emptyDraft(orgId));
        }}
      />
      <button onClick={() => remove(draft.id)}>{t("accounts.sharing.delete")}</button>
    </div>
  );
}
