// How fresh a repository's list of pull requests is, in words: read from the
// provider now, or a saved copy from when the provider could be reached; and
// whether the provider gave only part of the list.
import type { Json } from "../../bridge/commands/accounts";
import { t } from "../../texts";
import { relativeTime } from "../../texts/daily";
import { localTime, textOf as s } from "../../texts/format";

export function PullRequestFreshness({ snapshot }: { snapshot: Json }) {
  const cachedAt = s(snapshot.cachedAt);
  const cached = s(snapshot.freshness) === "cached";
  const warnings = Array.isArray(snapshot.warnings) ? (snapshot.warnings as Json[]) : [];
  return (
    <div className="muted" data-testid="pr-freshness" data-freshness={cached ? "cached" : "live"}>
      <p>
        {cached ? (
          <>
            {t("accounts.prs.fresh.cached")}{" "}
            {cachedAt && (
              <time dateTime={cachedAt} title={localTime(cachedAt)}>
                {t("accounts.prs.fresh.cachedAt", { when: relativeTime(cachedAt) || localTime(cachedAt) })}
              </time>
            )}
          </>
        ) : (
          t("accounts.prs.fresh.live")
        )}
      </p>
      {snapshot.partial === true && <p data-testid="pr-partial">{t("accounts.prs.fresh.partial")}</p>}
      {warnings.map((w, i) => (
        <p key={i} className="warning">
          {s(w.summary)} {s(w.recommendedAction)}
        </p>
      ))}
    </div>
  );
}
