// Under a fetch, pull, push or other remote work that failed because the
// remote refused the user's credentials: how Git would sign in, in words.
import { toFailure } from "../../bridge/client";
import type { PlanOperationRequest } from "../../bridge/commands/operations";
import { AuthHelp } from "../../components/AuthHelp";
import { looksLikeAuthFailure, useAuthExplanation } from "../../state/authDiagnosis";
import { failureKindOf } from "../../state/failureKind";

/** Every text a failure carries, for recognising what kind it is. */
export function failureWords(failure: unknown): string {
  if (failure === null || failure === undefined) return "";
  if (typeof failure === "string") return failure;
  const f = toFailure("", failure);
  const k = f.kvr;
  const details = k?.details === undefined ? "" : typeof k.details === "string" ? k.details : JSON.stringify(k.details);
  return k ? [k.summary, k.whatHappened, k.recommendedAction, details].join("\n") : f.message;
}

/**
 * `kind` is a transaction's `failureKind` (null when the core named none);
 * otherwise the kind comes from the failure's details. Git's words are read
 * only for an answer that has no place for the kind: plain text, or an error
 * from before the core named kinds.
 */
export function OperationAuthHelp({ request, failure, kind }: { request: PlanOperationRequest | null; failure: unknown; kind?: string | null }) {
  const named = kind !== undefined ? kind : failureKindOf(failure);
  const auth = !!request && (named !== undefined ? named === "authentication" : looksLikeAuthFailure(failureWords(failure)));
  const remote = request?.parameters?.remote;
  const explanation = useAuthExplanation(request?.repositoryId ?? "", typeof remote === "string" ? remote : undefined, auth);
  return auth ? <AuthHelp explanation={explanation} /> : null;
}
