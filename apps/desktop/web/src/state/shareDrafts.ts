// Unfinished shares, kept in the window's local storage so a share being
// prepared survives a restart. Only what the user typed is kept: never a
// preview id (a preview is asked for again) and never a token.
import { create } from "zustand";
import { forgetStored, readStored, writeStored } from "./storage";

export const SHARE_DRAFTS_KEY = "kovra.shareDrafts";

export interface ShareDraft {
  id: string;
  orgId: string;
  repositoryId: string;
  name: string;
  slug: string;
  sourceBranch: string;
  recipients: string[];
  mode: "read-only" | "pr-bridge";
  updatedAt: string;
  /** The files and folders to share, as typed ("docs/" is a folder); absent in drafts written before. */
  paths?: string[];
}

const FIELDS: (keyof ShareDraft)[] = ["id", "orgId", "repositoryId", "name", "slug", "sourceBranch", "mode", "updatedAt"];

function valid(value: unknown): value is ShareDraft {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    FIELDS.every((k) => typeof v[k] === "string") &&
    Array.isArray(v.recipients) &&
    v.recipients.every((r) => typeof r === "string") &&
    (v.paths === undefined || (Array.isArray(v.paths) && v.paths.every((p) => typeof p === "string")))
  );
}

/** Reads the drafts; a damaged entry is skipped rather than losing the others. */
export function loadDrafts(): ShareDraft[] {
  return readStored(SHARE_DRAFTS_KEY, (parsed) => (Array.isArray(parsed) ? parsed.filter(valid) : undefined), [] as ShareDraft[]);
}

// A full or refused storage keeps the drafts of this session in memory.
function save(drafts: ShareDraft[]): void {
  if (drafts.length === 0) forgetStored(SHARE_DRAFTS_KEY);
  else writeStored(SHARE_DRAFTS_KEY, drafts.map((d) => pick(d)));
}

function pick(d: ShareDraft): ShareDraft {
  return {
    id: d.id,
    orgId: d.orgId,
    repositoryId: d.repositoryId,
    name: d.name,
    slug: d.slug,
    sourceBranch: d.sourceBranch,
    recipients: [...d.recipients],
    mode: d.mode,
    updatedAt: d.updatedAt,
    ...(d.paths ? { paths: [...d.paths] } : {}),
  };
}

interface DraftState {
  drafts: ShareDraft[];
  put(draft: ShareDraft): void;
  remove(id: string): void;
  reload(): void;
}

export const useShareDrafts = create<DraftState>((set, get) => ({
  drafts: loadDrafts(),
  put(draft) {
    const next = [...get().drafts.filter((d) => d.id !== draft.id), pick(draft)];
    save(next);
    set({ drafts: next });
  },
  remove(id) {
    const next = get().drafts.filter((d) => d.id !== id);
    save(next);
    set({ drafts: next });
  },
  reload() {
    set({ drafts: loadDrafts() });
  },
}));
