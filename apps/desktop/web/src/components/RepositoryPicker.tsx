import { useEffect } from "react";
import { repositoryName, useCatalogue } from "../state/catalogue";
import { t } from "../texts";

/** A choice among the catalogued repositories, by name; its value is the repository's id. */
export function RepositoryPicker({ value, onChange, testId }: { value: string; onChange(id: string): void; testId?: string }) {
  const { repositories, loaded, load } = useCatalogue();
  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);
  return (
    <select value={value} onChange={(e) => onChange(e.target.value)} data-testid={testId}>
      <option value="">{t("accounts.chooseRepository")}</option>
      {repositories.map((r) => (
        <option key={r.id} value={r.id}>
          {repositoryName(r)}
        </option>
      ))}
    </select>
  );
}
