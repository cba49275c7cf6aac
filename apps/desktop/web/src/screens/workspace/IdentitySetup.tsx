// Shown in the commit box while git has no author name or email: says so
// and sets them, for every repository (the user's git configuration) or for
// this one only. Nothing about the repository's history changes.
import { useState } from "react";
import { setIdentity, type IdentityScope } from "../../bridge/commands/remotes";
import type { GitAuthorIdentity } from "../../bridge/commands/workspace";
import { ErrorPanel } from "../../components/ErrorPanel";
import { identityProblem } from "../../state/identity";
import { t, type TextKey } from "../../texts";

export function IdentitySetup(props: { repoId: string; identity: GitAuthorIdentity | null; onSet(identity: GitAuthorIdentity): void }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState(props.identity?.name ?? "");
  const [email, setEmail] = useState(props.identity?.email ?? "");
  const [scope, setScope] = useState<IdentityScope>("global");
  const [failure, setFailure] = useState<unknown>(null);
  const [saving, setSaving] = useState(false);
  const problem = identityProblem(name, email);

  async function save() {
    if (problem) return;
    setSaving(true);
    setFailure(null);
    try {
      const answer = await setIdentity(props.repoId, name.trim(), email.trim(), scope);
      setOpen(false);
      props.onSet(answer.effective);
    } catch (raw) {
      setFailure(raw);
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="identity-setup warning" data-testid="identity-setup">
      <p>{t("daily.identity.missing")}</p>
      {!open ? (
        <button onClick={() => setOpen(true)} data-testid="identity-open">
          {t("daily.identity.set")}
        </button>
      ) : (
        <form
          className="stack"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <label>
            {t("daily.identity.name")}
            <input autoFocus value={name} onChange={(e) => setName(e.target.value)} data-testid="identity-name" autoComplete="name" />
          </label>
          <label>
            {t("daily.identity.email")}
            <input value={email} onChange={(e) => setEmail(e.target.value)} data-testid="identity-email" autoComplete="email" />
          </label>
          <fieldset>
            <label>
              <input type="radio" name="identity-scope" checked={scope === "global"} onChange={() => setScope("global")} data-testid="identity-global" />{" "}
              {t("daily.identity.global")}
            </label>
            <label>
              <input
                type="radio"
                name="identity-scope"
                checked={scope === "repository"}
                onChange={() => setScope("repository")}
                data-testid="identity-repository"
              />{" "}
              {t("daily.identity.repository")}
            </label>
          </fieldset>
          {problem && (name || email) && <p className="muted">{t(`daily.identity.problem.${problem}` as TextKey)}</p>}
          {failure !== null && <ErrorPanel failure={failure} />}
          <div className="field-row">
            <span className="spacer" />
            <button type="button" onClick={() => setOpen(false)}>
              {t("common.action.cancel")}
            </button>
            <button className="primary" type="submit" disabled={!!problem || saving} data-testid="identity-save">
              {t("daily.identity.save")}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}
