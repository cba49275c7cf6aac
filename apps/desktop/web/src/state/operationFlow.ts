// The state machine behind every change the interface starts:
//   planning → confirm (→ rehearsing → confirm) → running → result
//   result → undo-confirm → undoing → undone
// and, from anywhere before running, cancelled. The same phases carry the
// changes that are not planner operations ("direct" changes: the composer's
// apply, a maintenance task, a new checkpoint): their preview is built by
// the screen that offers them, and they run in one call. A restore (the
// undo of a change, or a checkpoint chosen on its screen) is shown in
// undo-confirm with what it puts back before it runs. A refusal lands in "failed"
// with what kind of refusal it was, so the view can offer the right way on
// (plan again after a stale plan, nothing after a policy block).
//
// The machine talks to the native side only through `FlowClient`, so tests
// drive it with a fake and the view with the real commands.
import { CommandFailure, toFailure, type KvrError } from "../bridge/client";
import type {
  OperationPreview,
  OperationTransaction,
  PlanOperationRequest,
  PreviewPolicyHit,
  RestoreRequest,
} from "../bridge/commands/operations";
import type { OperationProgressEvent } from "../bridge/events";
import { createStore, type StoreApi } from "zustand/vanilla";
import { localTime } from "../texts/format";
import { undoRouteOf, unmetExpectation, type InverseRequest, type RestorePreview, type UndoRoute } from "./undoRoute";

export interface FlowClient {
  plan(request: PlanOperationRequest): Promise<OperationPreview>;
  simulate(operationId: string): Promise<OperationPreview>;
  execute(operationId: string, confirmedAt: string): Promise<OperationTransaction>;
  cancel(operationId: string): Promise<unknown>;
  restore(request: RestoreRequest): Promise<OperationTransaction>;
  /** The files `request`'s restore writes over that changed since the change (null: not told). */
  restoreOverwrites?(request: RestoreRequest): Promise<string[] | null>;
  /** The restore of a flight event's refs (the same road under its own command). */
  flightRestore?(request: RestoreRequest): Promise<OperationTransaction>;
  /** The object of stash entry `index`, read just before an undo pops it. */
  stashOid?(repositoryId: string, index: number): Promise<string | null>;
  /** The branch HEAD is on (null when detached) and every ref's value, read just before an inverse is planned. */
  refValues?(repositoryId: string): Promise<{ head: string | null; refs: Record<string, string> }>;
  /** Subscribes to "operation-progress"; resolves to the unsubscribe function. */
  onProgress(handler: (event: OperationProgressEvent) => void): Promise<() => void>;
  now(): string;
  newRequestId(): string;
}

export type FlowPhase =
  | "idle"
  | "planning"
  | "confirm"
  | "rehearsing"
  | "running"
  | "result"
  | "undo-confirm"
  | "undoing"
  | "undone"
  | "failed"
  | "cancelled";

/** Why the flow stopped in "failed". */
export type RefusalKind = "stale" | "policy-block" | "approval-required" | "plan-failed" | "failed";

export interface FlowState {
  phase: FlowPhase;
  request: PlanOperationRequest | null;
  preview: OperationPreview | null;
  /** The preview the rehearsal answered, shown beside the plan. */
  rehearsal: OperationPreview | null;
  progress: { percent: number; phase: string; step?: string } | null;
  result: OperationTransaction | null;
  undoResult: OperationTransaction | null;
  error: CommandFailure | null;
  refusal: RefusalKind | null;
  lossAccepted: boolean;
  overrideReason: string;
  overrideActor: string;
  cancelRequested: boolean;
  /** A change that is not a planner operation, running through the same phases. */
  direct: DirectChange | null;
  /** The restore shown in undo-confirm: its request and what it puts back. */
  restore: PendingRestore | null;
  /** What the screen that started the change found out before planning it (a fetch that failed). */
  notice: string | null;
  /** Other changes the preview offers in its place, each planned and previewed on its own. */
  choices: FlowChoice[];
  /**
   * The intent of the change the shown plan takes back, when it is an undo:
   * the inverse is an operation of its own type (an unstage, a reset, a
   * forced push), and the user must still read which change it undoes.
   */
  undoOf: string | null;
}

/** A change a preview offers instead of its own: choosing it plans it. */
export interface FlowChoice {
  id: string;
  label: string;
  request: PlanOperationRequest;
}

/** What a screen gives a start beyond the request. */
export interface StartExtras {
  notice?: string;
  choices?: FlowChoice[];
  undoOf?: string;
}

/** A change the screen previews itself and runs in one call. */
export interface DirectChange {
  repositoryId: string;
  preview: OperationPreview;
  /** What the preview lists beyond the common fields (the composer's commits and their files). */
  sections?: { title: string; items: string[]; testId?: string }[];
  run(report: (percent: number, phase: string) => void): Promise<OperationTransaction>;
}

export interface PendingRestore {
  request: RestoreRequest;
  preview: RestorePreview;
  /** Restores a flight event's refs through its own command. */
  flight?: boolean;
  /** The files it would write over are being asked for: the undo waits for the answer. */
  checking?: boolean;
}

const INITIAL: FlowState = {
  phase: "idle",
  request: null,
  preview: null,
  rehearsal: null,
  progress: null,
  result: null,
  undoResult: null,
  error: null,
  refusal: null,
  lossAccepted: false,
  overrideReason: "",
  overrideActor: "",
  cancelRequested: false,
  direct: null,
  restore: null,
  notice: null,
  choices: [],
  undoOf: null,
};

export const ACCEPT_LOSS_PARAMETER = "acceptUnrecoverableLoss";
export const OVERRIDE_REASON_PARAMETER = "policyOverrideReason";
export const OVERRIDE_ACTOR_PARAMETER = "policyOverrideActor";

/** Types whose deletions may go beyond what a checkpoint keeps. */
const LOSS_TYPES = new Set(["clean", "discard"]);

/**
 * Checks a preview fails until the user confirms a loss the checkpoint
 * covers: planning again with the parameter set is that confirmation. The
 * row menus plan without it, so the preview that names the loss is where
 * the user gives it.
 */
const CONFIRMED_BY_PARAMETER: readonly { type: string; parameter: string; check: RegExp }[] = [
  { type: "branch-delete", parameter: "force", check: /force deletion confirmed$/ },
];

export interface PendingConfirmation {
  parameter: string;
  /** How many commits the check names (null when git could not count them). */
  count: number | null;
}

/** The confirmation the preview still waits for, if any. */
export function pendingConfirmation(preview: OperationPreview | null, request: PlanOperationRequest | null): PendingConfirmation | null {
  if (!preview || !request) return null;
  for (const rule of CONFIRMED_BY_PARAMETER) {
    if (rule.type !== request.type || request.parameters?.[rule.parameter] === "true") continue;
    const check = preview.preconditions.find((c) => !c.satisfied && rule.check.test(c.description));
    if (!check) continue;
    const count = /^(\d+) /.exec(check.description);
    return { parameter: rule.parameter, count: count ? Number(count[1]) : null };
  }
  return null;
}

/** A preview asks for the loss acceptance when files it deletes cannot be kept. */
export function needsLossAcceptance(preview: OperationPreview | null, request: PlanOperationRequest | null): boolean {
  if (!preview || !request || !LOSS_TYPES.has(request.type)) return false;
  if (request.parameters?.[ACCEPT_LOSS_PARAMETER] === "true") return false;
  return preview.lossAcceptance === "required";
}

/**
 * What the warning line at `index` asks of the user: the preview names the
 * line each fired policy rule added; every other line is a plain warning.
 */
export type PolicyHitKind = "warn" | "approval" | "block";
const HIT_KINDS: Record<PreviewPolicyHit["kind"], PolicyHitKind> = {
  warning: "warn",
  "approval-required": "approval",
  block: "block",
};
export function policyHitKind(preview: OperationPreview, index: number): PolicyHitKind {
  const hit = preview.policyHits?.find((h) => h.warningIndex === index);
  return hit ? HIT_KINDS[hit.kind] : "warn";
}

export function needsApproval(preview: OperationPreview | null): boolean {
  return !!preview && (preview.policyHits ?? []).some((h) => h.kind === "approval-required");
}

/** The reason the core gives, as a field of a refusal's details, for a plan that changed since its preview. */
export const PREVIEW_CHANGED = "preview-changed";

function refusalReason(failure: CommandFailure): unknown {
  const details = failure.kvr?.details;
  return typeof details === "object" && details !== null ? (details as Record<string, unknown>).reason : undefined;
}

/** The phases in which a change (or its undo) is under way in the repository. */
export function isRunningPhase(phase: FlowPhase): boolean {
  return phase === "running" || phase === "undoing";
}

/** Whether "Run" may be pressed on this state. */
export function canRun(state: FlowState): boolean {
  const p = state.preview;
  if (state.phase !== "confirm" || !p || (!p.operationId && !state.direct)) return false;
  if (p.riskLevel === "blocked") return false;
  if (p.preconditions.some((c) => !c.satisfied)) return false;
  if (needsApproval(p) && (!state.overrideReason.trim() || !state.overrideActor.trim())) return false;
  return true;
}

/** Sorts a refused execution into the refusals the view answers differently. */
export function classifyFailure(failure: CommandFailure, atPlanning: boolean): RefusalKind {
  const code = failure.kvr?.code ?? "";
  if (code === "KVR-POLICY-0003") return "policy-block";
  if (code === "KVR-POLICY-0002") return "approval-required";
  if (code === "KVR-OPERATION-0003") return "stale";
  if (refusalReason(failure) === PREVIEW_CHANGED) return "stale";
  return atPlanning ? "plan-failed" : "failed";
}

/** The words the flow puts into what it starts: kept out of the state machine's logic. */
export interface FlowTitles {
  operation(type: string): string;
  /** The four sentences for an inverse refused because a ref moved since the change. */
  movedSince?(unmet: { ref: string; expected: string | null; actual: string | null }): KvrError;
  /**
   * The four sentences for the undo of a push that the lease refused: the
   * server's branch (`ref`, as the preview moved it) took someone's push
   * since. Git's own words speak of planning again, which would never help.
   */
  overtakenOnServer?(ref: string | null, code: string): KvrError;
  undoIntent(intent: string): string;
}
const DEFAULT_TITLES: FlowTitles = { operation: (type) => type, undoIntent: (intent) => `Undo: ${intent}` };

/** The refusal of a forced push whose lease no longer holds: the server's branch moved. */
export const PUSH_LEASE_MOVED = "KVR-REMOTE-0412";

export class OperationFlow {
  /** The flow's state as a store: the dialog and the close guard draw from it. */
  readonly store: StoreApi<FlowState> = createStore<FlowState>(() => INITIAL);
  // Every start, re-plan or cancel begins a new generation: an answer of
  // an older one arrives too late to change what the user sees.
  private generation = 0;
  // The planned operation the preview shows while it has not run: the
  // journal holds it as waiting for confirmation until it runs or is
  // cancelled, so a preview closed, replaced or planned again cancels it.
  private unrun: string | null = null;

  /**
   * `onBusy` tells the user why a start was refused: while a change runs
   * (or its undo), nothing may take the dialog from it, or its result and
   * undo would be lost from sight.
   */
  constructor(
    private readonly client: FlowClient,
    private readonly titles: FlowTitles = DEFAULT_TITLES,
    private readonly onBusy: () => void = () => {},
  ) {}

  getState = (): FlowState => this.store.getState();

  private get state(): FlowState {
    return this.store.getState();
  }

  /** A change (or its undo) is running; nothing else may start until it ends. */
  busy(): boolean {
    return isRunningPhase(this.state.phase);
  }

  private refusedWhileBusy(): boolean {
    if (!this.busy()) return false;
    this.onBusy();
    return true;
  }

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(() => listener());

  private set(patch: Partial<FlowState>): void {
    this.store.setState(patch);
  }

  /** Replaces the whole state (a new start), telling every reader once. */
  private replace(state: FlowState): void {
    this.store.setState(state, true);
  }

  /** Plans `request` and shows its preview. */
  start(request: PlanOperationRequest, extras: StartExtras = {}): Promise<void> {
    if (this.refusedWhileBusy()) return Promise.resolve();
    this.dropUnrun();
    this.generation++;
    this.replace({ ...INITIAL, notice: extras.notice ?? null, choices: extras.choices ?? [], undoOf: extras.undoOf ?? null });
    return this.plan(request);
  }

  /** Shows a change the screen ran at once, without a preview, that did not finish. */
  showFailure(request: PlanOperationRequest, error: CommandFailure): void {
    if (this.refusedWhileBusy()) return;
    this.dropUnrun();
    this.generation++;
    this.replace({ ...INITIAL, phase: "failed", request, error, refusal: "failed" });
  }

  /** Plans the change the preview offers under `id` in place of its own. */
  choose(id: string): Promise<void> {
    const choice = this.state.choices.find((c) => c.id === id);
    if (!choice || (this.state.phase !== "confirm" && this.state.phase !== "failed")) return Promise.resolve();
    return this.start({ ...choice.request, requestId: this.client.newRequestId() });
  }

  private async plan(request: PlanOperationRequest): Promise<void> {
    const gen = ++this.generation;
    this.set({ phase: "planning", request, preview: null, rehearsal: null, error: null, refusal: null });
    try {
      const preview = await this.client.plan(request);
      if (gen !== this.generation) {
        this.cancelPlanned(preview.operationId);
        return;
      }
      this.dropUnrun();
      this.unrun = preview.operationId ?? null;
      this.set({ phase: "confirm", preview });
    } catch (raw) {
      if (gen !== this.generation) return;
      const error = this.inUndoWords(toFailure("operation_plan", raw));
      this.set({ phase: "failed", error, refusal: classifyFailure(error, true) });
    }
  }

  /** Plans the same request again under a new request id (after a stale plan). */
  replan(extra?: Record<string, string>): Promise<void> {
    const request = this.state.request;
    if (!request) return Promise.resolve();
    return this.plan({
      ...request,
      requestId: this.client.newRequestId(),
      parameters: { ...(request.parameters ?? {}), ...(extra ?? {}) },
    });
  }

  /** The confirmation the preview waits for (see `pendingConfirmation`); plans again with it. */
  confirm(parameter: string): Promise<void> {
    if (this.state.phase !== "confirm") return Promise.resolve();
    return this.replan({ [parameter]: "true" });
  }

  private cancelPlanned(operationId: string | null | undefined): void {
    if (!operationId) return;
    // Best effort: an operation already gone from the journal has nothing to end.
    void this.client.cancel(operationId).catch(() => undefined);
  }

  private dropUnrun(): void {
    const id = this.unrun;
    this.unrun = null;
    this.cancelPlanned(id);
  }

  /** The explicit acceptance of files the checkpoint cannot keep; plans again with it. */
  acceptLoss(): Promise<void> {
    if (this.state.phase !== "confirm") return Promise.resolve();
    this.set({ lossAccepted: true });
    return this.replan({ [ACCEPT_LOSS_PARAMETER]: "true" });
  }

  setOverride(reason: string, actor: string): void {
    this.set({ overrideReason: reason, overrideActor: actor });
  }

  async rehearse(): Promise<void> {
    const id = this.state.preview?.operationId;
    if (this.state.phase !== "confirm" || !id || this.state.direct) return;
    const gen = ++this.generation;
    this.set({ phase: "rehearsing" });
    try {
      const rehearsal = await this.client.simulate(id);
      if (gen !== this.generation) return;
      this.set({ phase: "confirm", rehearsal });
    } catch (raw) {
      if (gen !== this.generation) return;
      const error = toFailure("operation_simulate", raw);
      this.set({ phase: "failed", error, refusal: classifyFailure(error, false) });
    }
  }

  async run(): Promise<void> {
    if (!canRun(this.state)) return;
    // An approval is recorded from the plan's parameters: the plan that
    // runs is the one that carries the reason and the name.
    if (needsApproval(this.state.preview) && this.state.request?.parameters?.[OVERRIDE_REASON_PARAMETER] === undefined) {
      const { overrideReason, overrideActor } = this.state;
      await this.replan({ [OVERRIDE_REASON_PARAMETER]: overrideReason, [OVERRIDE_ACTOR_PARAMETER]: overrideActor });
      if (this.state.phase !== "confirm") return;
    }
    if (this.state.direct) return this.runDirect(this.state.direct);
    const id = this.state.preview!.operationId!;
    this.unrun = null;
    const gen = ++this.generation;
    this.set({ phase: "running", progress: { percent: 0, phase: "" }, cancelRequested: false });
    let stop: (() => void) | null = null;
    try {
      stop = await this.client
        .onProgress((event) => {
          if (event.operationId !== id || gen !== this.generation) return;
          const step = typeof event.step === "string" ? event.step : undefined;
          this.set({ progress: { percent: event.percent ?? 0, phase: event.phase ?? event.status, step } });
        })
        .catch(() => null);
      const result = await this.client.execute(id, this.client.now());
      if (gen !== this.generation) return;
      this.set({ phase: result.status === "cancelled" ? "cancelled" : "result", result });
    } catch (raw) {
      if (gen !== this.generation) return;
      const error = this.inUndoWords(toFailure("operation_execute", raw));
      this.set({ phase: "failed", error, refusal: classifyFailure(error, false) });
    } finally {
      stop?.();
    }
  }

  /** A refusal of an undo, told as the undo it is where the plain words would mislead. */
  private inUndoWords(error: CommandFailure): CommandFailure {
    const code = error.kvr?.code;
    if (!this.state.undoOf || code !== PUSH_LEASE_MOVED || !this.titles.overtakenOnServer) return error;
    const kvr = this.titles.overtakenOnServer(this.state.preview?.refMovements[0]?.ref ?? null, code);
    return new CommandFailure(error.command, kvr, kvr.summary);
  }

  private async runDirect(change: DirectChange): Promise<void> {
    const gen = ++this.generation;
    this.set({ phase: "running", progress: { percent: 0, phase: "" }, cancelRequested: false });
    try {
      const result = await change.run((percent, phase) => {
        if (gen === this.generation) this.set({ progress: { percent, phase } });
      });
      if (gen !== this.generation) return;
      this.set({ phase: result.status === "cancelled" ? "cancelled" : "result", result });
    } catch (raw) {
      if (gen !== this.generation) return;
      const error = toFailure(change.preview.operationType, raw);
      this.set({ phase: "failed", error, refusal: classifyFailure(error, false) });
    }
  }

  /**
   * Closes the flow before anything runs, or asks the running operation to
   * stop (it ends at its next safe point and answers "cancelled").
   */
  async cancel(): Promise<void> {
    const { phase, preview } = this.state;
    if (phase === "running") {
      if (!preview?.operationId || this.state.cancelRequested) return;
      this.set({ cancelRequested: true });
      try {
        await this.client.cancel(preview.operationId);
      } catch (raw) {
        this.set({ error: toFailure("operation_cancel", raw) });
      }
      return;
    }
    if (phase === "undoing") return;
    this.dropUnrun();
    this.generation++;
    this.set({ phase: "cancelled" });
  }

  /** How the shown result is undone, or why it cannot be. */
  undoRoute(): UndoRoute | null {
    const { phase, result, undoResult } = this.state;
    return undoRouteOf(phase === "undone" ? undoResult : result);
  }

  /** The checkpoint restore the undo runs, when it is one. */
  undoRequest(): RestoreRequest | null {
    const route = this.undoRoute();
    return route?.kind === "restore" ? route.request : null;
  }

  /**
   * Starts the undo of the shown result: a restore is shown with what it
   * puts back; an inverse operation is planned and previewed like any other.
   */
  async askUndo(): Promise<void> {
    const { phase } = this.state;
    if (phase !== "result" && phase !== "undone") return;
    const route = this.undoRoute();
    const tx = phase === "undone" ? this.state.undoResult : this.state.result;
    if (!route || !tx) return;
    if (route.kind === "restore") {
      const restore: PendingRestore = { request: route.request, preview: this.restorePreview(tx, route.request) };
      this.set({ phase: "undo-confirm", result: tx, restore });
      await this.checkOverwrites(restore);
    } else if (route.kind === "operation") {
      await this.startInverse(route.request, tx);
    }
  }

  /**
   * Asks which files the shown restore would write over that changed since
   * the change, and adds them to its preview; the undo cannot be confirmed
   * before the answer. A failed question shows as "not told", never as none.
   */
  private async checkOverwrites(pending: PendingRestore): Promise<void> {
    const ask = this.client.restoreOverwrites;
    if (!ask) return;
    const gen = this.generation;
    this.set({ restore: { ...pending, checking: true } });
    let overwritten: string[] | null;
    try {
      overwritten = await ask(pending.request);
    } catch {
      overwritten = null;
    }
    if (gen !== this.generation || this.state.phase !== "undo-confirm" || this.state.restore?.request !== pending.request) {
      return;
    }
    this.set({ restore: { ...pending, checking: false, preview: { ...pending.preview, overwritten } } });
  }

  private restorePreview(tx: OperationTransaction, request: RestoreRequest): RestorePreview {
    return {
      checkpoint: `${this.titles.operation(tx.type)} · ${localTime(tx.startedAt)}`,
      refs: tx.affectedRefs.map((m) => ({ ref: m.ref, before: m.after ?? null, after: m.before ?? null })),
      files: tx.affectedPaths,
      domains: request.domains,
    };
  }

  private async startInverse(inverse: InverseRequest, tx: OperationTransaction): Promise<void> {
    const parameters = { ...inverse.parameters };
    if (inverse.expect) {
      const gen = ++this.generation;
      this.set({ phase: "planning" });
      let unmet: ReturnType<typeof unmetExpectation>;
      try {
        if (!this.client.refValues) throw new Error("no ref reader");
        unmet = unmetExpectation(inverse.expect, await this.client.refValues(inverse.repositoryId));
      } catch (raw) {
        if (gen !== this.generation) return;
        this.set({ phase: "failed", error: toFailure("repository_refs", raw), refusal: "plan-failed" });
        return;
      }
      if (gen !== this.generation) return;
      if (unmet) {
        const kvr = this.titles.movedSince?.(unmet) ?? null;
        this.set({
          phase: "failed",
          error: new CommandFailure("undo", kvr, kvr?.summary ?? `${unmet.ref} has moved since this change`),
          refusal: "plan-failed",
        });
        return;
      }
    }
    if (inverse.needsStashOid !== undefined) {
      const oid = await this.client.stashOid?.(inverse.repositoryId, inverse.needsStashOid).catch(() => null);
      if (oid) parameters.stashOid = oid;
    }
    await this.start(
      {
        requestId: this.client.newRequestId(),
        repositoryId: inverse.repositoryId,
        type: inverse.type,
        intent: this.titles.undoIntent(tx.intent),
        parameters,
      },
      { undoOf: tx.intent },
    );
  }

  /** Opens a journaled change in the flow, at its result, with its undo offered. */
  openResult(tx: OperationTransaction): boolean {
    if (this.refusedWhileBusy()) return false;
    this.dropUnrun();
    this.generation++;
    this.replace({
      ...INITIAL,
      phase: "result",
      result: tx,
      request: tx.repositoryId
        ? { requestId: tx.id, repositoryId: tx.repositoryId, type: tx.type, intent: tx.intent, parameters: tx.inputParameters }
        : null,
    });
    return true;
  }

  /** Opens a journaled change and goes straight to its undo. */
  openUndo(tx: OperationTransaction): Promise<void> {
    if (!this.openResult(tx)) return Promise.resolve();
    return this.askUndo();
  }

  /** Shows a restore chosen on its own screen (a checkpoint, a flight event). */
  startRestore(restore: PendingRestore): void {
    if (this.refusedWhileBusy()) return;
    this.dropUnrun();
    this.generation++;
    this.replace({
      ...INITIAL,
      phase: "undo-confirm",
      restore,
      request: {
        requestId: this.client.newRequestId(),
        repositoryId: restore.request.repositoryId,
        type: "capsule-restore",
        intent: restore.preview.checkpoint,
        parameters: null,
      },
    });
    void this.checkOverwrites(restore);
  }

  /** Shows a direct change's preview; nothing runs before "Run". */
  startDirect(change: DirectChange): void {
    if (this.refusedWhileBusy()) return;
    this.dropUnrun();
    this.generation++;
    this.replace({
      ...INITIAL,
      phase: "confirm",
      direct: change,
      preview: change.preview,
      request: {
        requestId: this.client.newRequestId(),
        repositoryId: change.repositoryId,
        type: change.preview.operationType,
        intent: change.preview.intent,
        parameters: null,
      },
    });
  }

  /** Back from the undo's confirmation to the result (or closed, for a restore opened on its own). */
  keepResult(): void {
    if (this.state.phase !== "undo-confirm") return;
    if (this.state.result) this.set({ phase: "result", restore: null });
    else this.reset();
  }

  async confirmUndo(): Promise<void> {
    const pending = this.state.restore;
    if (this.state.phase !== "undo-confirm" || !pending || pending.checking) return;
    const gen = ++this.generation;
    this.set({ phase: "undoing", progress: { percent: 0, phase: "" } });
    const command = pending.flight ? "flight_restore" : "operation_restore";
    try {
      const restore = pending.flight && this.client.flightRestore ? this.client.flightRestore : this.client.restore;
      const undoResult = await restore(pending.request);
      if (gen !== this.generation) return;
      this.set({ phase: "undone", undoResult });
    } catch (raw) {
      if (gen !== this.generation) return;
      const error = toFailure(command, raw);
      this.set({ phase: "failed", error, refusal: "failed" });
    }
  }

  reset(): void {
    this.dropUnrun();
    this.generation++;
    this.replace({ ...INITIAL });
  }
}
