// The kind the core names for a failed git run ("failureKind", beside its
// sentence), so the page decides what to offer from a name instead of from
// git's own words.
import { toFailure } from "../bridge/client";

export type FailureKind = "authentication" | "unreachable" | "local-changes" | "untracked-in-the-way";

/**
 * The kind a failure carries: a string for a named kind, null for a git
 * failure the core read and found none of the kinds in, undefined for an
 * answer with no place for the field (plain text, or an error that did not
 * come from a git run). Only the undefined case leaves the page to read words.
 */
export function failureKindOf(failure: unknown): string | null | undefined {
  if (failure === null || failure === undefined || typeof failure === "string") return undefined;
  const details = toFailure("", failure).kvr?.details;
  if (!details || typeof details !== "object" || Array.isArray(details)) return undefined;
  const d = details as Record<string, unknown>;
  if (typeof d.failureKind === "string") return d.failureKind;
  return typeof d.gitMessage === "string" ? null : undefined;
}
