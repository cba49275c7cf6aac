// The header's Fetch, and the fetch in front of every Pull. A fetch only
// adds objects and moves remote-tracking refs, so it runs at once: no
// review, its progress and Cancel in the header, its outcome a
// notification, and the ahead/behind counts read again as soon as it ends.
// A pull is previewed from what that fresh fetch found; when the fetch
// failed, the preview says so in plain words.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { CommandFailure, listen, toFailure, type KvrError } from "../bridge/client";
import { newId } from "../bridge/ids";
import { cancelOperation, executeOperation, planOperation, type OperationPreview, type OperationTransaction, type PlanOperationRequest } from "../bridge/commands/operations";
import type { OperationProgressEvent } from "../bridge/events";
import type { RepositoryStatus } from "../bridge/commands/workspace";
import { t } from "../texts";
import { refName } from "../texts/refNames";
import { diverged, integrationChoices, syncRequest } from "./sync";

export interface SyncClient {
  plan(request: PlanOperationRequest): Promise<OperationPreview>;
  execute(operationId: string, confirmedAt: string): Promise<OperationTransaction>;
  cancel(operationId: string): Promise<unknown>;
  onProgress(handler: (event: OperationProgressEvent) => void): Promise<() => void>;
  /** Reads the repository's status again (the counts the header shows) and answers it. */
  readStatus(repositoryId: string): Promise<RepositoryStatus | null>;
  notify(text: string, tone: "info" | "error"): void;
  /** Shows a fetch that did not finish in the error panel, where the sign-in help follows it. */
  showFailure(request: PlanOperationRequest, error: KvrError): void;
  /** Opens the confirmation flow on a pull, with what the fetch before it found. */
  preview(request: PlanOperationRequest, extras: { notice?: string; choices?: { id: string; label: string; request: PlanOperationRequest }[] }): Promise<void>;
  now(): string;
}

export interface SyncWork {
  /** The repository whose fetch runs, or null. */
  repositoryId: string | null;
  phase: "idle" | "running" | "cancelling";
  percent: number;
  operationId: string | null;
}

const IDLE: SyncWork = { repositoryId: null, phase: "idle", percent: 0, operationId: null };

/** How one fetch ended. */
export type FetchOutcome = { kind: "fetched" } | { kind: "cancelled" } | { kind: "failed"; error: KvrError; request: PlanOperationRequest };

/** The four sentences of a fetch that did not finish, in the user's words. */
export function fetchFailure(remote: string, kind: string | null | undefined): KvrError {
  const known = kind === "authentication" || kind === "unreachable" ? kind : "other";
  return {
    code: "",
    summary: t("daily.fetch.failed.summary", { remote }),
    whatHappened: t(`daily.fetch.failed.${known}.what`, { remote }),
    whatRemainsSafe: t("daily.fetch.failed.safe"),
    recommendedAction: t(`daily.fetch.failed.${known}.action`, { remote }),
    // The kind, not git's words: what the page offers under it follows from it.
    ...(kind ? { details: { failureKind: kind } } : {}),
  };
}

const kindOf = (raw: unknown): string | null => {
  const details = toFailure("", raw).kvr?.details;
  return details && typeof details === "object" && typeof (details as Record<string, unknown>).failureKind === "string"
    ? ((details as Record<string, unknown>).failureKind as string)
    : null;
};

export class SyncRunner {
  readonly store: StoreApi<SyncWork> = createStore<SyncWork>(() => IDLE);
  constructor(private readonly client: SyncClient) {}

  busy(): boolean {
    return this.store.getState().phase !== "idle";
  }

  /** Asks the running fetch to stop; it stops if Git has not started yet. */
  cancel(): void {
    const s = this.store.getState();
    if (s.phase !== "running") return;
    this.store.setState({ phase: "cancelling" });
    // Asked while it is being planned: the fetch cancels it once it has an id.
    if (s.operationId) void this.client.cancel(s.operationId).catch(() => undefined);
  }

  /** Fetches `remote` at once. Never throws: the outcome says how it ended. */
  async fetch(repositoryId: string, remote: string): Promise<FetchOutcome> {
    if (this.busy()) return { kind: "cancelled" };
    this.store.setState({ ...IDLE, repositoryId, phase: "running" });
    let stop: (() => void) | null = null;
    const request: PlanOperationRequest = { ...syncRequest("fetch", repositoryId, null, remote, t("daily.sync.fetch.intent", { remote })), requestId: newId() };
    try {
      const preview = await this.client.plan(request);
      const id = preview.operationId ?? null;
      if (!id) return { kind: "failed", error: fetchFailure(remote, null), request };
      const cancelling = this.store.getState().phase === "cancelling";
      this.store.setState({ operationId: id });
      if (cancelling) {
        await this.client.cancel(id).catch(() => undefined);
        return { kind: "cancelled" };
      }
      stop = await this.client
        .onProgress((event) => {
          if (event.operationId === id) this.store.setState({ percent: event.percent ?? this.store.getState().percent });
        })
        .catch(() => null);
      const tx = await this.client.execute(id, this.client.now());
      if (tx.status === "cancelled") return { kind: "cancelled" };
      if (tx.status !== "succeeded") return { kind: "failed", error: fetchFailure(remote, tx.failureKind), request };
      return { kind: "fetched" };
    } catch (raw) {
      return { kind: "failed", error: fetchFailure(remote, kindOf(raw)), request };
    } finally {
      stop?.();
      this.store.setState(IDLE);
    }
  }

  /** The header's Fetch: runs it, reads the counts again and says what came of it. */
  async fetchNow(repositoryId: string, remote: string): Promise<FetchOutcome> {
    const outcome = await this.fetch(repositoryId, remote);
    const status = await this.client.readStatus(repositoryId).catch(() => null);
    if (outcome.kind === "fetched") this.client.notify(fetchedText(remote, status), "info");
    else if (outcome.kind === "cancelled") this.client.notify(t("daily.fetch.cancelled", { remote }), "info");
    else this.client.showFailure(outcome.request, outcome.error);
    return outcome;
  }

  /**
   * The header's Pull: fetches first, then previews the pull from what the
   * fetch found. A branch that diverged from its upstream is previewed as a
   * fast-forward that cannot happen, with the merge and the rebase offered.
   */
  async pull(repositoryId: string, remote: string): Promise<void> {
    const outcome = await this.fetch(repositoryId, remote);
    if (outcome.kind === "cancelled") return;
    const status = await this.client.readStatus(repositoryId).catch(() => null);
    const request = { ...syncRequest("pull", repositoryId, status, remote, t("daily.sync.pull.intent", { remote })), requestId: newId() };
    const notice = outcome.kind === "failed" ? t("daily.pull.notFetched", { remote, reason: outcome.error.whatHappened }) : undefined;
    const choices = diverged(status)
      ? integrationChoices(repositoryId, remote, (mode) => t(`daily.pull.intent.${mode}`, { remote })).map((c) => ({
          id: c.id,
          label: t(`daily.pull.choice.${c.id}`, { upstream: refName(status!.upstream!.ref) }),
          request: { ...c.request, requestId: newId() },
        }))
      : undefined;
    await this.client.preview(request, { notice, choices });
  }
}

/** "Fetched origin: main is 1 ahead, 1 behind origin/main." */
export function fetchedText(remote: string, status: RepositoryStatus | null): string {
  const up = status?.upstream;
  if (!up || status?.head.kind !== "branch") return t("daily.fetch.done", { remote });
  return t("daily.fetch.doneCounts", {
    remote,
    branch: refName(status.head.ref),
    ahead: up.ahead,
    behind: up.behind,
    upstream: refName(up.ref),
  });
}

/** A fetch's failure as the error panel shows it. */
export const fetchFailureOf = (error: KvrError) => new CommandFailure("fetch", error, error.summary);

export function useSyncWork<T>(runner: SyncRunner, pick: (s: SyncWork) => T): T {
  return useStore(runner.store, pick);
}

export const bridgeSyncClient = (deps: Pick<SyncClient, "readStatus" | "notify" | "preview" | "showFailure">): SyncClient => ({
  plan: planOperation,
  execute: executeOperation,
  cancel: cancelOperation,
  onProgress: (handler) => listen("operation-progress", handler),
  now: () => new Date().toISOString(),
  ...deps,
});
