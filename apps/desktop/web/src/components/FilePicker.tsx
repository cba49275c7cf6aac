// A field to name a file of the repository by picking it from the files the
// index tracks: typing narrows the list (every word must appear in the
// path), arrows move, Enter or a click picks. A path typed in full is kept
// as typed, so a file the list does not hold is still reachable.
import { useId, useMemo, useState } from "react";
import { matchFiles, useTrackedFiles } from "../state/trackedFiles";
import { t } from "../texts";

export function FilePicker({
  repositoryId,
  value,
  onChange,
  onPick,
  testId,
  placeholder,
}: {
  repositoryId: string;
  value: string;
  onChange(value: string): void;
  /** A path was picked from the list (Enter or a click). */
  onPick(path: string): void;
  testId: string;
  placeholder: string;
}) {
  const files = useTrackedFiles(repositoryId);
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState(0);
  const listId = useId();
  const { matches, more } = useMemo(() => matchFiles(files.data?.paths ?? [], value), [files.data, value]);
  const shown = open && files.data !== null;
  const pick = (path: string) => {
    setOpen(false);
    onChange(path);
    onPick(path);
  };
  return (
    <div className="file-picker">
      <input
        role="combobox"
        aria-expanded={shown}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={shown && matches[at] ? `${listId}-${at}` : undefined}
        data-testid={testId}
        placeholder={placeholder}
        value={value}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onChange={(e) => {
          onChange(e.target.value);
          setAt(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            setOpen(true);
            const step = e.key === "ArrowDown" ? 1 : -1;
            setAt((i) => Math.max(0, Math.min(matches.length - 1, i + step)));
          } else if (e.key === "Escape") {
            setOpen(false);
          } else if (e.key === "Enter" && shown && matches[at] && matches[at] !== value) {
            // Enter on a highlighted match picks it; on a path already whole it submits the form.
            e.preventDefault();
            pick(matches[at]);
          }
        }}
      />
      {shown && (
        <ul className="file-picker-list" role="listbox" id={listId} aria-label={t("history.blame.files")} data-testid={`${testId}-list`}>
          {matches.map((path, i) => (
            <li
              key={path}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === at}
              className={i === at ? "active" : undefined}
              title={path}
              // Picked before the field's blur closes the list.
              onMouseDown={(e) => {
                e.preventDefault();
                pick(path);
              }}
            >
              {path}
            </li>
          ))}
          {matches.length === 0 && <li className="muted">{t("history.blame.noFiles")}</li>}
          {(more || files.data?.truncated) && <li className="muted">{t("history.blame.moreFiles")}</li>}
        </ul>
      )}
    </div>
  );
}
