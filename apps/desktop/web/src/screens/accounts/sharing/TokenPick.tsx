import { t } from "../../../texts";
import { revocableTokens } from "../../../state/receivedTokens";

export function TokenPick({ tokens, value, onPick }: { tokens: unknown; value: string; onPick(id: string): void }) {
  const choices = revocableTokens(tokens);
  if (choices.length === 0) return <span className="muted">{t("accounts.sharing.noTokens")}</span>;
  return (
    <label>
      {t("accounts.sharing.tokenPick")}{" "}
      <select value={value} onChange={(e) => onPick(e.target.value)} data-testid="share-token-pick">
        <option value="">—</option>
        {choices.map((c) => (
          <option key={c.id} value={c.id}>
            {c.text}
          </option>
        ))}
      </select>
    </label>
  );
}
