// A list that renders only its visible rows, with keyboard navigation
// (arrows, Home, End, Page Up/Down; Enter activates). Every list that can be
// long uses it.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

export interface VirtualListProps<T> {
  items: readonly T[];
  rowHeight: number;
  getKey(item: T): string;
  renderRow(item: T, state: { selected: boolean; index: number }): ReactNode;
  selectedKey?: string | null;
  onSelect?(item: T): void;
  onActivate?(item: T): void;
  label: string;
  empty?: ReactNode;
  testId?: string;
  /**
   * For a list inside a page that scrolls on its own: the list is as tall as
   * its rows up to this many, and scrolls within itself beyond.
   */
  maxVisibleRows?: number;
  /** The data-testid of each drawn row, for lists whose rows tests look for. */
  rowTestId?: string;
}

export function VirtualList<T>(props: VirtualListProps<T>) {
  const { items, rowHeight, getKey, selectedKey } = props;
  const parentRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => parentRef.current,
    estimateSize: () => rowHeight,
    overscan: 8,
    // jsdom and a hidden element measure nothing; start with a page of rows.
    initialRect: { width: 600, height: rowHeight * 20 },
  });
  const selectedIndex = selectedKey == null ? -1 : items.findIndex((item) => getKey(item) === selectedKey);

  useEffect(() => {
    if (selectedIndex >= 0) virtualizer.scrollToIndex(selectedIndex, { align: "auto" });
  }, [selectedIndex, virtualizer]);

  function move(index: number) {
    if (items.length === 0) return;
    const clamped = Math.max(0, Math.min(items.length - 1, index));
    props.onSelect?.(items[clamped]);
  }

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const page = Math.max(1, Math.floor((parentRef.current?.clientHeight ?? rowHeight * 10) / rowHeight) - 1);
    const handled: Record<string, () => void> = {
      ArrowDown: () => move(selectedIndex + 1),
      ArrowUp: () => move(selectedIndex < 0 ? 0 : selectedIndex - 1),
      Home: () => move(0),
      End: () => move(items.length - 1),
      PageDown: () => move(selectedIndex + page),
      PageUp: () => move(selectedIndex - page),
      Enter: () => selectedIndex >= 0 && props.onActivate?.(items[selectedIndex]),
    };
    const action = handled[e.key];
    if (action && e.target === e.currentTarget) {
      e.preventDefault();
      action();
    }
  }

  if (items.length === 0 && props.empty) return <div className="list-empty">{props.empty}</div>;
  // A list that fits in its box is drawn whole: every row is in view anyway,
  // and the rows do not depend on the box having been measured yet.
  const whole = props.maxVisibleRows !== undefined && items.length <= props.maxVisibleRows;
  const rows = whole
    ? items.map((_, index) => ({ index, start: index * rowHeight, size: rowHeight }))
    : virtualizer.getVirtualItems();
  return (
    <div
      ref={parentRef}
      className="virtual-list"
      role="listbox"
      aria-label={props.label}
      aria-activedescendant={selectedIndex >= 0 ? `row-${getKey(items[selectedIndex])}` : undefined}
      tabIndex={0}
      onKeyDown={onKeyDown}
      data-testid={props.testId}
      data-count={items.length}
      style={
        props.maxVisibleRows
          ? { flex: "none", height: Math.min(items.length, props.maxVisibleRows) * rowHeight + 2 }
          : undefined
      }
    >
      <div style={{ height: whole ? items.length * rowHeight : virtualizer.getTotalSize(), position: "relative" }}>
        {rows.map((row) => {
          const item = items[row.index];
          const key = getKey(item);
          const selected = row.index === selectedIndex;
          return (
            <div
              key={key}
              id={`row-${key}`}
              role="option"
              data-testid={props.rowTestId}
              aria-selected={selected}
              className={selected ? "virtual-row selected" : "virtual-row"}
              style={{ position: "absolute", top: 0, left: 0, right: 0, height: row.size, transform: `translateY(${row.start}px)` }}
              onClick={() => props.onSelect?.(item)}
              onDoubleClick={() => props.onActivate?.(item)}
            >
              {props.renderRow(item, { selected, index: row.index })}
            </div>
          );
        })}
      </div>
    </div>
  );
}
