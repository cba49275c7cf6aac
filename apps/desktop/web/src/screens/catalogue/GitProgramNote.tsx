// The start screen's line about the Git program the system runs: its
// version and where it is, or, when none can be used, why and what to do.
import { useEffect, useState } from "react";
import { loadEnvironment, type EnvironmentInfo } from "../../bridge/commands/remotes";
import { gitProgramSummary } from "../../state/environment";
import { t, type TextKey } from "../../texts";

export function GitProgramNote() {
  const [env, setEnv] = useState<EnvironmentInfo | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    loadEnvironment().then(
      (e) => live && setEnv(e),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);
  if (failed) return <p className="muted git-program" data-testid="git-program">{t("daily.git.unknown")}</p>;
  if (!env) return null;
  const summary = gitProgramSummary(env);
  if (summary.kind === "ok") {
    return (
      <p className="muted git-program" data-testid="git-program" data-version={summary.version}>
        {t("daily.git.found", { version: summary.version, path: summary.path })}
      </p>
    );
  }
  return (
    <div className="warning git-program" data-testid="git-program" data-problem={summary.kind}>
      <p>{t(`daily.git.problem.${summary.kind}` as TextKey, { version: summary.version ?? "" })}</p>
      {summary.remedy && <p className="muted">{summary.remedy}</p>}
    </div>
  );
}
