// Under a fetch, pull, push or other remote work that failed because the
// remote refused the user's credentials: how Git would sign in, in words.
import { toFailure } from "../../bridge/client";
import type { PlanOperationRequest } from "../../bridge/commands/operations";
import { AuthHelp } from "../../components/AuthHelp";
import { looksLikeAuthFailure, useAuthExplanation } from "../../state/authDiagnosis";

/** Every text a failure carries, for recognising what kind it is. */
export function failureWords(failure: unknown): string {
  if (failure === null || failure === undefined) return "";
  if (typeof failure === "string") return failure;
  const f = toFailure("", failure);
  const k = f.kvr;
  const details = k?.details === undefined ? "" : typeof k.details === "string" ? k.details : JSON.stringify(k.details);
  return k ? [k.summary, k.whatHappened, k.recommendedAction, details].join("\n") : f.message;
}

export function OperationAuthHelp({ request, failure }: { request: PlanOperationRequest | null; failure: unknown }) {
  const auth = !!request && looksLikeAuthFailure(failureWords(failure));
  const remote = request?.parameters?.remote;
  const explanation = useAuthExplanation(request?.repositoryId ?? "", typeof remote === "string" ? remote : undefined, auth);
  return auth ? <AuthHelp explanation={explanation} /> : null;
}
