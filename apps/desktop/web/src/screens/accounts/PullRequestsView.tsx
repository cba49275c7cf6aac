// A repository's provider side: its links to provider repositories, the
// pull requests of the linked repository with their state, checks, reviews
// and comments, a pull request's details and comments, and opening the
// provider's page to create a pull request from the current branch or to
// comment. Pages open only through the provider_resource_open command, which
// refuses any address off the linked connection's server.
import { useState } from "react";
import type { Repository } from "../../bridge/commands/catalogue";
import { providers, type Json } from "../../bridge/commands/accounts";
import { loadStatus } from "../../bridge/commands/workspace";
import { VirtualList } from "../../components/VirtualList";
import { t } from "../../texts";
import { openScreen } from "../../registry";
import { invalidatePullRequests, linkProviderRepository, unlinkProviderRepository, useProviderLinks, usePullRequests } from "../../state/pullRequests";
import { useProviderConnections } from "../../state/accounts";
import { ActionButton } from "../../components/ActionButton";
import { Fields, Loaded } from "../../components/Fields";
import { Section } from "../../components/Section";
import { readRemotes } from "../../bridge/commands/remotes";
import { PullRequestFreshness } from "./PullRequestFreshness";
import { connectionLabel } from "./connectionLabel";
import { textOf as s } from "../../texts/format";
import { readableName } from "../../texts/names";

const n = (v: unknown) => (typeof v === "number" ? v : 0);

/** The provider page where a pull request from `branch` is started. */
export function newPullRequestUrl(link: Json, branch: string): string | null {
  const web = s(link.webUrl).replace(/\/+$/, "");
  if (!web || !branch) return null;
  const kind = s(link.kind) || s(link.provider);
  if (kind === "gitlab" || /gitlab/i.test(web)) {
    return `${web}/-/merge_requests/new?merge_request%5Bsource_branch%5D=${encodeURIComponent(branch)}`;
  }
  return `${web}/compare/${encodeURIComponent(branch)}?expand=1`;
}

export function checksSummary(checks: unknown): string {
  if (!Array.isArray(checks) || checks.length === 0) return "—";
  const counts = new Map<string, number>();
  for (const c of checks as Json[]) counts.set(s(c.state) || "unknown", (counts.get(s(c.state) || "unknown") ?? 0) + 1);
  return [...counts].map(([state, count]) => `${count} ${readableName("checkState", state)}`).join(", ");
}

/** "Open", "Merged"…; a draft the provider still reports as open reads "Draft". */
export function pullRequestState(pr: Json): string {
  const state = s(pr.state);
  if (pr.isDraft === true && (state === "open" || state === "")) return readableName("prState", "draft");
  return readableName("prState", state) || "—";
}
function LinkForm({ repository }: { repository: Repository }) {
  const connections = useProviderConnections();
  const remotes = readRemotes(repository.remotes).map((r) => r.name);
  const [f, setF] = useState(() => ({
    remoteName: remotes.includes("origin") ? "origin" : remotes[0] ?? "",
    connectionId: "",
    providerRepositoryId: "",
    namespace: "",
    name: "",
    webUrl: "",
  }));
  const [found, setFound] = useState<Json[] | null>(null);
  // With no provider connected there is nothing to link through: say where to connect one.
  if (connections.data !== null && (connections.data as unknown[]).length === 0) {
    return (
      <p data-testid="link-no-connection">
        {t("accounts.prs.noConnection")}{" "}
        <button onClick={() => openScreen("providers")} data-testid="link-open-providers">
          {t("accounts.prs.openProviders")}
        </button>
      </p>
    );
  }
  if (remotes.length === 0) return <p data-testid="link-no-remote">{t("accounts.prs.noRemote")}</p>;
  return (
    <div data-testid="provider-link-form">
      <label style={{ display: "block" }}>
        {t("accounts.prs.remote")}{" "}
        <select value={f.remoteName} onChange={(e) => setF({ ...f, remoteName: e.target.value })} data-testid="link-remoteName">
          {remotes.map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
        </select>
      </label>
      <label style={{ display: "block" }}>
        {t("accounts.prs.connection")}{" "}
        <select
          value={f.connectionId}
          onChange={(e) => {
            // Another connection sees other repositories: what was found through the last one goes.
            setF({ ...f, connectionId: e.target.value, providerRepositoryId: "", namespace: "", name: "", webUrl: "" });
            setFound(null);
          }}
          data-testid="link-connection"
        >
          <option value="" />
          {(connections.data ?? []).map((c) => (
            <option key={s(c.id)} value={s(c.id)}>
              {connectionLabel(c)}
            </option>
          ))}
        </select>
      </label>
      {f.connectionId && (
        <ActionButton
          label={t("accounts.prs.find")}
          testId="link-find"
          run={() => providers.discover({ connectionId: f.connectionId, limit: 100 })}
          onDone={(page) => setFound(((page as Json).repositories as Json[] | undefined) ?? [])}
        />
      )}
      {found && (
        <label style={{ display: "block" }}>
          {t("accounts.prs.found")}{" "}
          <select
            data-testid="link-found"
            value={f.providerRepositoryId}
            onChange={(e) => {
              const r = found.find((x) => s(x.providerRepositoryId) === e.target.value);
              if (r) setF({ ...f, providerRepositoryId: s(r.providerRepositoryId), namespace: s(r.namespace), name: s(r.name), webUrl: s(r.webUrl) });
            }}
          >
            <option value="">{found.length === 0 ? t("accounts.prs.noneFound") : t("accounts.prs.choose")}</option>
            {found.map((r) => (
              <option key={s(r.providerRepositoryId)} value={s(r.providerRepositoryId)}>
                {s(r.fullName) || `${s(r.namespace)}/${s(r.name)}`}
              </option>
            ))}
          </select>
        </label>
      )}
      {f.providerRepositoryId && (
        <p className="muted" data-testid="link-chosen">
          {t("accounts.prs.foundRepo", { name: `${f.namespace}/${f.name}` })} {f.webUrl && `(${f.webUrl})`}
        </p>
      )}
      <ActionButton
        label={t("accounts.prs.link")}
        testId="provider-link"
        disabled={!f.connectionId || !f.providerRepositoryId || !f.remoteName}
        run={() => linkProviderRepository(repository.id, f)}
      />
    </div>
  );
}

const prKey = (pr: Json) => s(pr.id) || String(pr.number);

/** One pull request's line in the list: what a glance needs. */
function PullRequestSummary({ pr }: { pr: Json }) {
  return (
    <span data-testid="pull-request" className="pr-line">
      <strong>
        #{n(pr.number)} {s(pr.title)}
      </strong>{" "}
      <span className="muted">
        <span data-testid="pr-state">{pullRequestState(pr)}</span> · {t("accounts.prs.checks")}:{" "}
        <span data-testid="pr-checks">{checksSummary(pr.checks)}</span> · {t("accounts.prs.reviews")}:{" "}
        <span data-testid="pr-review">{readableName("reviewDecision", s(pr.reviewDecision) || "none")}</span> ·{" "}
        {t("accounts.prs.comments")}: {n(pr.commentCount)}
      </span>
    </span>
  );
}

/** The chosen pull request in full, below the list. */
function PullRequestDetails({ repository, pr }: { repository: Repository; pr: Json }) {
  const [comments, setComments] = useState<Json | null>(null);
  const number = n(pr.number);
  return (
    <div data-testid="pull-request-details" style={{ marginTop: 8 }}>
      <h4>
        #{number} {s(pr.title)}
      </h4>
      <Fields record={pr} only={["author", "baseRef", "headRef", "headOid", "mergeable", "reviewers", "labels", "commitsCount", "additions", "deletions", "changedFiles", "createdAt", "updatedAt"]} />
      {Array.isArray(pr.checks) && (pr.checks as Json[]).map((c) => <div key={s(c.id)}>{s(c.name)}: {readableName("checkState", s(c.state))}</div>)}
      <ActionButton label={t("accounts.prs.comments")} run={() => providers.prComments({ repoId: repository.id, number })} onDone={(r) => setComments(r as Json)} />
      <ActionButton label={t("accounts.prs.open")} run={() => providers.open({ repoId: repository.id, url: s(pr.url) })} disabled={!s(pr.url)} />
      {comments && (
        <ul>
          {((Array.isArray(comments) ? comments : comments.comments) as Json[] | undefined ?? []).map((c) => (
            <li key={s(c.id)}>
              <strong>{s(c.author)}</strong> {s(c.path)} {s(c.body)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function PullRequestList({ repository, list }: { repository: Repository; list: Json[] }) {
  const [chosen, setChosen] = useState<string | null>(null);
  const pr = chosen === null ? undefined : list.find((p) => prKey(p) === chosen);
  return (
    <>
      <VirtualList
        items={list}
        rowHeight={30}
        getKey={prKey}
        selectedKey={chosen}
        onSelect={(p) => setChosen(prKey(p) === chosen ? null : prKey(p))}
        label={t("accounts.prs.title")}
        testId="pull-request-list"
        maxVisibleRows={12}
        renderRow={(p) => <PullRequestSummary pr={p} />}
      />
      {pr && <PullRequestDetails key={chosen} repository={repository} pr={pr} />}
    </>
  );
}

export function PullRequestsView({ repository }: { repository: Repository }) {
  const links = useProviderLinks(repository.id);
  const prs = usePullRequests(repository.id);
  const reload = () => invalidatePullRequests(repository.id);
  return (
    <div style={{ padding: 16, overflow: "auto" }} data-testid="pull-requests-view">
      <Section title={t("accounts.prs.links")} actions={<button onClick={reload}>{t("accounts.refresh")}</button>}>
        <Loaded state={links}>
          {(list) => (
            <>
              <ul>
                {list.map((l) => (
                  <li key={`${s(l.remoteName)}-${s(l.providerRepositoryId)}`}>
                    {s(l.remoteName)} → {s(l.namespace)}/{s(l.name)} ({s(l.webUrl)}){" "}
                    <ActionButton label={t("accounts.prs.unlink")} run={() => unlinkProviderRepository(repository.id, s(l.remoteName))} />
                    <ActionButton
                      label={t("accounts.prs.create")}
                      run={async () => {
                        const status = await loadStatus(repository.id);
                        const branch = status.head.kind === "branch" ? status.head.ref.replace(/^refs\/heads\//, "") : "";
                        const url = newPullRequestUrl(l, branch);
                        if (!url) throw new Error("no current branch or web address");
                        await providers.open({ repoId: repository.id, url });
                      }}
                    />
                  </li>
                ))}
              </ul>
              {list.length === 0 && <LinkForm repository={repository} />}
            </>
          )}
        </Loaded>
      </Section>
      <Section title={t("accounts.prs.title")}>
        <Loaded state={prs}>
          {(snap) => {
            const list = (snap.pullRequests as Json[] | undefined) ?? [];
            return (
              <>
                <PullRequestFreshness snapshot={snap} />
                {list.length === 0 ? (
                  <p>{t("accounts.prs.none")}</p>
                ) : (
                  <PullRequestList repository={repository} list={list} />
                )}
              </>
            );
          }}
        </Loaded>
      </Section>
    </div>
  );
}
