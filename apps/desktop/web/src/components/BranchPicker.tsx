// The branch picker: a search field over every local and remote branch
// (the checked-out one marked, ahead/behind beside those with an upstream),
// a switch with the option to park local changes first, and a new branch
// from the chosen branch, HEAD or a commit. It draws and reports; the
// screen that opens it plans the changes.
import { ArrowDown, ArrowUp, Check, Cloud } from "lucide-react";
import { useMemo, useState, type KeyboardEvent } from "react";
import { filterEntries, isValidBranchName, type PickerEntry } from "../state/refPicker";
import { t } from "../texts";
import { ErrorPanel } from "./ErrorPanel";
import { Modal } from "./Modal";
import { VirtualList } from "./VirtualList";
import "./branchPicker.css";

export interface BranchPickerProps {
  entries: readonly PickerEntry[] | null;
  failure?: unknown;
  /** Whether the working tree has changes a switch could carry or refuse. */
  dirty: boolean;
  onSwitch(entry: PickerEntry, stash: boolean): void;
  onCreate(name: string, startPoint: string, switchTo: boolean): void;
  onClose(): void;
}

export const PICKER_ROW_HEIGHT = 30;

function Row({ entry }: { entry: PickerEntry }) {
  const ab = entry.ref.aheadBehind;
  return (
    <div className="picker-row" data-testid="picker-row" data-name={entry.name} data-current={entry.current}>
      <span className="picker-mark" aria-hidden>
        {entry.current ? <Check size={14} /> : entry.kind === "remote" ? <Cloud size={13} /> : null}
      </span>
      <span className="picker-name">{entry.name}</span>
      {entry.current && <span className="ref-badge head">{t("daily.picker.current")}</span>}
      <span className="spacer" />
      {ab && (
        <span className="muted picker-ab" title={t("daily.picker.aheadBehind", { ahead: ab.ahead, behind: ab.behind })}>
          <ArrowUp size={11} aria-hidden />
          {ab.ahead} <ArrowDown size={11} aria-hidden />
          {ab.behind}
        </span>
      )}
    </div>
  );
}

export function BranchPicker(props: BranchPickerProps) {
  const [query, setQuery] = useState("");
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [stash, setStash] = useState(false);
  const [newName, setNewName] = useState("");
  const [startPoint, setStartPoint] = useState("");
  const [switchTo, setSwitchTo] = useState(true);
  const shown = useMemo(() => filterEntries(props.entries ?? [], query), [props.entries, query]);
  const selected = shown.find((e) => e.key === selectedKey) ?? shown[0] ?? null;
  const from = startPoint.trim() || selected?.name || "HEAD";
  const nameOk = isValidBranchName(newName.trim());

  const move = (delta: number) => {
    if (!shown.length) return;
    const at = selected ? shown.indexOf(selected) : -1;
    const next = shown[Math.max(0, Math.min(shown.length - 1, at + delta))];
    setSelectedKey(next.key);
  };
  const switchTo_ = (entry: PickerEntry | null) => entry && !entry.current && props.onSwitch(entry, stash);
  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const keys: Record<string, () => void> = {
      ArrowDown: () => move(1),
      ArrowUp: () => move(-1),
      Enter: () => switchTo_(selected),
    };
    if (keys[e.key]) {
      e.preventDefault();
      keys[e.key]();
    }
  };

  return (
    <Modal title={t("daily.picker.title")} onClose={props.onClose} wide testId="branch-picker">
      <input
        className="picker-search"
        data-testid="picker-search"
        aria-label={t("daily.picker.search")}
        placeholder={t("daily.picker.search")}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setSelectedKey(null);
        }}
        onKeyDown={onSearchKey}
      />
      {props.failure ? (
        <ErrorPanel failure={props.failure} />
      ) : props.entries === null ? (
        <p className="muted">{t("daily.picker.loading")}</p>
      ) : (
        <div className="picker-list">
          <VirtualList
            items={shown}
            rowHeight={PICKER_ROW_HEIGHT}
            getKey={(e) => e.key}
            selectedKey={selected?.key ?? null}
            onSelect={(e) => setSelectedKey(e.key)}
            onActivate={(e) => switchTo_(e)}
            renderRow={(entry) => <Row entry={entry} />}
            label={t("daily.picker.title")}
            empty={<p className="muted">{t("daily.picker.noMatch", { query })}</p>}
            testId="picker-list"
          />
        </div>
      )}
      <div className="picker-actions">
        {props.dirty && (
          <label>
            <input type="checkbox" checked={stash} onChange={(e) => setStash(e.target.checked)} data-testid="picker-stash" />{" "}
            {t("daily.picker.stash")}
          </label>
        )}
        <span className="spacer" />
        <button
          className="primary"
          disabled={!selected || selected.current}
          onClick={() => switchTo_(selected)}
          data-testid="picker-switch"
        >
          {selected?.kind === "remote"
            ? t("daily.picker.checkoutRemote", { name: selected.name })
            : t("daily.picker.switch", { name: selected?.name ?? "" })}
        </button>
      </div>
      <fieldset className="picker-create">
        <legend>{t("daily.picker.newBranch")}</legend>
        <div className="field-row">
          <input
            data-testid="picker-new-name"
            aria-label={t("daily.picker.newName")}
            placeholder={t("daily.picker.newName")}
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && nameOk) props.onCreate(newName.trim(), from, switchTo);
            }}
          />
          <input
            data-testid="picker-start-point"
            aria-label={t("daily.picker.startPoint")}
            placeholder={t("daily.picker.startPointHint", { name: selected?.name ?? "HEAD" })}
            value={startPoint}
            onChange={(e) => setStartPoint(e.target.value)}
          />
        </div>
        {newName.trim() !== "" && !nameOk && <p className="muted" data-testid="picker-name-invalid">{t("daily.picker.badName")}</p>}
        <div className="field-row">
          <label>
            <input type="checkbox" checked={switchTo} onChange={(e) => setSwitchTo(e.target.checked)} data-testid="picker-new-switch" />{" "}
            {t("daily.picker.switchToNew")}
          </label>
          <span className="spacer" />
          <button disabled={!nameOk} onClick={() => props.onCreate(newName.trim(), from, switchTo)} data-testid="picker-create">
            {t("daily.picker.create", { from })}
          </button>
        </div>
      </fieldset>
    </Modal>
  );
}
