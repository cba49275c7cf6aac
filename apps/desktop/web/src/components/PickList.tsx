// A list to pick a ref, a commit, a branch, a tag or a remote from, in
// groups (HEAD and the selection in History, branches, tags, recent
// commits), so a user does not type names or ids. A repository with
// thousands of refs gets a search field beside the list, which draws only
// the first matches.
import { useMemo, useState } from "react";
import type { ChoiceData } from "../state/choiceData";
import { CHOICE_LIMIT, choiceCount, choicesFor, narrowChoices, type ChoiceLabels, type PickKind } from "../state/operationChoices";
import { t } from "../texts";

const labels: ChoiceLabels = {
  head: t("operations.pick.head"),
  previous: t("operations.pick.previous"),
  selected: (short, subject) => t("operations.pick.selected", { commit: `${short} ${subject}`.trim() }),
  group: {
    special: t("operations.pick.group.special"),
    local: t("operations.pick.group.local"),
    remote: t("operations.pick.group.remote"),
    tags: t("operations.pick.group.tags"),
    commits: t("operations.pick.group.commits"),
    remotes: t("operations.pick.group.remotes"),
  },
};

export function PickList({
  kind,
  data,
  value,
  onPick,
  testId,
  label,
  emptyLabel,
}: {
  kind: PickKind;
  data: ChoiceData;
  value: string;
  onPick(value: string): void;
  testId: string;
  /** What the list is for, read by a screen reader; "Choose…" when not given. */
  label?: string;
  /** The first entry, chosen when nothing is: picking it hands on "". Without it the entry only prompts. */
  emptyLabel?: string;
}) {
  const selectedOid = data.selected?.oid;
  const all = useMemo(
    () => choicesFor(kind, data, labels),
    // The lists themselves, not the object around them, which is new on every draw.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [kind, data.refs, data.commits, data.remotes, selectedOid],
  );
  const [query, setQuery] = useState("");
  const searchable = useMemo(() => choiceCount(all) > CHOICE_LIMIT, [all]);
  const { groups, cut } = useMemo(() => narrowChoices(all, searchable ? query : ""), [all, query, searchable]);
  const chosen = useMemo(() => {
    for (const g of all) {
      const found = g.choices.find((c) => c.value === value);
      if (found) return found;
    }
    return null;
  }, [all, value]);
  // A value from elsewhere (a commit older than the recent ones, opened from
  // its file history) is shown as it is rather than as nothing chosen.
  const outside = chosen === null && value !== "" ? { value, label: /^[0-9a-f]{40,64}$/.test(value) ? value.slice(0, 7) : value } : null;
  const known = chosen !== null || outside !== null;
  const shown = groups.some((g) => g.choices.some((c) => c.value === value));
  const select = (
    <select
      value={known ? value : ""}
      onChange={(e) => (e.target.value || emptyLabel !== undefined) && onPick(e.target.value)}
      data-testid={testId}
      aria-label={label ?? t("operations.pick.choose")}
    >
      <option value="">{emptyLabel ?? t("operations.pick.choose")}</option>
      {/* The chosen entry stays in the list while a search hides it. */}
      {chosen && !shown && <option value={chosen.value}>{chosen.label}</option>}
      {outside && <option value={outside.value}>{outside.label}</option>}
      {groups.map((g) => (
        <optgroup key={g.label} label={g.label}>
          {g.choices.map((c) => (
            <option key={`${g.label}:${c.value}`} value={c.value}>
              {c.label}
            </option>
          ))}
        </optgroup>
      ))}
      {cut && (
        <option value="" disabled>
          {t("operations.pick.more")}
        </option>
      )}
    </select>
  );
  if (!searchable) return select;
  return (
    <span className="pick-search">
      <input
        type="search"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder={t("operations.pick.search")}
        aria-label={t("operations.pick.search")}
        data-testid={`${testId}-search`}
      />{" "}
      {select}
    </span>
  );
}
