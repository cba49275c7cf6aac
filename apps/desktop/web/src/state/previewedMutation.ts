// The one way a share mutation is sent. A share mutation goes to the service
// only as the second half of a pair: first its preview (which answers what
// the change will do and an id for exactly that request), then, after the
// user has read the preview and confirmed it, the mutation with the
// preview's id. The service refuses a mutation whose request differs from the
// previewed one, so the request is frozen when the preview is asked for.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { Json, ShareMutationArgs, ShareMutationKind, ShareMutationPreview } from "../bridge/commands/accounts";

export interface PreviewClient {
  preview(kind: ShareMutationKind, args: ShareMutationArgs): Promise<ShareMutationPreview>;
  mutate(kind: ShareMutationKind, args: ShareMutationArgs): Promise<Json>;
  now(): number;
}

export type PreviewedPhase = "idle" | "previewing" | "previewed" | "confirmed" | "sending" | "done" | "failed";

export class MutationNotConfirmed extends Error {
  constructor(reason: string) {
    super(reason);
    this.name = "MutationNotConfirmed";
  }
}

export interface PreviewedState {
  phase: PreviewedPhase;
  preview: ShareMutationPreview | null;
  result: Json | null;
  error: unknown;
}

export class PreviewedMutation {
  /** What the panel draws: the phase, the preview shown, the answer and the failure. */
  readonly store: StoreApi<PreviewedState> = createStore<PreviewedState>(() => ({ phase: "idle", preview: null, result: null, error: null }));
  get phase(): PreviewedPhase {
    return this.store.getState().phase;
  }
  get preview(): ShareMutationPreview | null {
    return this.store.getState().preview;
  }
  get result(): Json | null {
    return this.store.getState().result;
  }
  get error(): unknown {
    return this.store.getState().error;
  }
  private frozen: string | null = null;
  private args: ShareMutationArgs | null = null;

  constructor(
    readonly kind: ShareMutationKind,
    private readonly client: PreviewClient,
  ) {}

  /** Asks for the preview of `args`; any earlier preview and confirmation are dropped. */
  async requestPreview(args: ShareMutationArgs): Promise<ShareMutationPreview> {
    const request = { ...args.request };
    delete request.mutationPreviewId;
    this.args = { ids: { ...args.ids }, request };
    this.frozen = JSON.stringify(this.args);
    this.store.setState({ phase: "previewing", preview: null, result: null, error: null });
    try {
      const preview = await this.client.preview(this.kind, this.args);
      if (!preview || typeof preview.id !== "string" || preview.id === "") {
        throw new MutationNotConfirmed("the preview answered no id");
      }
      this.store.setState({ phase: "previewed", preview });
      return preview;
    } catch (e) {
      this.store.setState({ phase: "failed", error: e });
      throw e;
    }
  }

  expired(): boolean {
    if (!this.preview) return true;
    const until = Date.parse(this.preview.expiresAt);
    return Number.isFinite(until) && this.client.now() >= until;
  }

  /** The user's confirmation of the preview now shown. */
  confirm(previewId: string): void {
    if (!this.preview || this.phase !== "previewed") throw new MutationNotConfirmed("there is no preview to confirm");
    if (previewId !== this.preview.id) throw new MutationNotConfirmed("the confirmation names another preview");
    this.store.setState({ phase: "confirmed" });
  }

  /** Sends the mutation of the confirmed preview, with the preview's id. */
  async send(): Promise<Json> {
    if (!this.preview || !this.args || this.phase !== "confirmed") {
      throw new MutationNotConfirmed("the change was not previewed and confirmed");
    }
    if (JSON.stringify(this.args) !== this.frozen) throw new MutationNotConfirmed("the request changed after its preview");
    if (this.expired()) {
      this.store.setState({ phase: "previewed" });
      throw new MutationNotConfirmed("the preview has expired; preview the change again");
    }
    const args: ShareMutationArgs = {
      ids: this.args.ids,
      request: { ...this.args.request, mutationPreviewId: this.preview.id },
    };
    this.store.setState({ phase: "sending" });
    try {
      const result = await this.client.mutate(this.kind, args);
      this.store.setState({ phase: "done", result });
      return result;
    } catch (e) {
      // A refused mutation spends nothing locally but the preview may be
      // consumed: the user previews again.
      this.store.setState({ phase: "failed", error: e });
      throw e;
    }
  }
}
