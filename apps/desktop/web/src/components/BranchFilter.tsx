// The history's branch filter: a button naming what is shown, opening a
// search field over every branch with "all" as the first choice. The list
// draws only the rows in view, so a repository with a hundred thousand
// branches opens it as fast as one with three.
import { ChevronDown } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { GitRef } from "../bridge/commands/history";
import { filterEntries, pickerEntries, type PickerEntry } from "../state/refPicker";
import { t } from "../texts";
import { VirtualList } from "./VirtualList";
import "./branchPicker.css";

export interface BranchFilterProps {
  refs: readonly GitRef[];
  /** The full name of the branch shown, or "" for every ref. */
  value: string;
  /** The checked-out branch, listed first. */
  current: string | null;
  onChange(refName: string): void;
}

type Choice = { key: string; name: string; entry: PickerEntry | null };
const ALL_KEY = "";
const ROW_HEIGHT = 28;

export function BranchFilter(props: BranchFilterProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState<string | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  // The entries are built only while the list is open: a closed filter on
  // a big repository costs nothing.
  const entries = useMemo(() => (open ? pickerEntries(props.refs, props.current) : []), [open, props.refs, props.current]);
  const choices = useMemo<Choice[]>(() => {
    const hits = filterEntries(entries, query).map((e) => ({ key: e.key, name: e.name, entry: e }));
    return query.trim() ? hits : [{ key: ALL_KEY, name: t("history.filter.all"), entry: null }, ...hits];
  }, [entries, query]);
  const highlighted = choices.find((c) => c.key === highlight) ?? choices[0] ?? null;
  const shownName = props.value
    ? props.refs.find((r) => r.name === props.value)?.shortName ?? props.value
    : t("history.filter.all");

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  const choose = (choice: Choice | null) => {
    if (!choice) return;
    props.onChange(choice.key);
    setOpen(false);
  };
  const move = (delta: number) => {
    if (!choices.length) return;
    const at = highlighted ? choices.indexOf(highlighted) : -1;
    setHighlight(choices[Math.max(0, Math.min(choices.length - 1, at + delta))].key);
  };
  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const keys: Record<string, () => void> = {
      ArrowDown: () => move(1),
      ArrowUp: () => move(-1),
      Enter: () => choose(highlighted),
      Escape: () => setOpen(false),
    };
    if (keys[e.key]) {
      e.preventDefault();
      e.stopPropagation();
      keys[e.key]();
    }
  };

  return (
    <div className="branch-filter" ref={boxRef}>
      <button
        type="button"
        className="branch-filter-button"
        data-testid="history-filter"
        data-value={props.value}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          setQuery("");
          setHighlight(props.value);
          setOpen(!open);
        }}
      >
        <span className="picker-name">{shownName}</span>
        <ChevronDown size={13} aria-hidden />
      </button>
      {open && (
        <div className="branch-filter-popup" data-testid="history-filter-popup">
          <input
            className="picker-search"
            data-testid="history-filter-search"
            aria-label={t("daily.picker.search")}
            placeholder={t("daily.picker.search")}
            autoFocus
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(null);
            }}
            onKeyDown={onSearchKey}
          />
          <div className="picker-list">
            <VirtualList<Choice>
              items={choices}
              rowHeight={ROW_HEIGHT}
              getKey={(c) => c.key || "*all*"}
              selectedKey={highlighted ? highlighted.key || "*all*" : null}
              onSelect={(c) => setHighlight(c.key)}
              onActivate={(c: Choice) => choose(c)}
              renderRow={(c) => (
                <div
                  className="picker-row"
                  data-testid="history-filter-row"
                  data-name={c.entry ? c.entry.name : ""}
                  onClick={() => choose(c)}
                >
                  <span className={c.entry ? "picker-name" : "picker-name muted"}>{c.name}</span>
                  {c.entry?.current && <span className="ref-badge head">{t("daily.picker.current")}</span>}
                </div>
              )}
              label={t("history.filter")}
              empty={<p className="muted">{t("daily.picker.noMatch", { query })}</p>}
              testId="history-filter-list"
            />
          </div>
        </div>
      )}
    </div>
  );
}
