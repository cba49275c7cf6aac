// The tab strip scrolls sideways when its tabs do not fit; a "more" button
// then lists every open tab, so one scrolled out of sight is still a click
// away. The active tab is scrolled into view whenever it changes.
import { ChevronDown } from "lucide-react";
import { useEffect, useLayoutEffect, useState, type RefObject } from "react";
import { t } from "../texts";

export interface TabChoice {
  id: string;
  name: string;
}

/** Whether the strip holds more than it shows, following its size and content. */
function useOverflowing(strip: RefObject<HTMLElement | null>, count: number): boolean {
  const [overflowing, setOverflowing] = useState(false);
  useLayoutEffect(() => {
    const element = strip.current;
    if (!element) return;
    const measure = () => setOverflowing(element.scrollWidth > element.clientWidth + 1);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [strip, count]);
  return overflowing;
}

export function TabOverflow({ strip, tabs, active, onPick }: { strip: RefObject<HTMLElement | null>; tabs: TabChoice[]; active: string | null; onPick(id: string): void }) {
  const overflowing = useOverflowing(strip, tabs.length);
  const [open, setOpen] = useState(false);
  // The strip shows no scroll bar (it would cover the names): an up/down
  // wheel over it scrolls it sideways.
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const onWheel = (e: WheelEvent) => {
      if (e.deltaX !== 0 || e.deltaY === 0 || element.scrollWidth <= element.clientWidth) return;
      element.scrollLeft += e.deltaY;
      e.preventDefault();
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [strip]);
  useEffect(() => {
    const current = strip.current?.querySelector<HTMLElement>(".tab.active");
    current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [strip, active, tabs.length]);
  if (!overflowing) return null;
  return (
    <div className="tab-more">
      <button
        className="icon-button"
        aria-haspopup="menu"
        aria-expanded={open}
        title={t("common.tabs.more")}
        aria-label={t("common.tabs.more")}
        onClick={() => setOpen(!open)}
        data-testid="tabs-more"
      >
        <ChevronDown size={14} aria-hidden /> {tabs.length}
      </button>
      {open && (
        <div className="tab-more-menu" role="menu" data-testid="tabs-more-menu" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
          {tabs.map((tab) => (
            <button
              key={tab.id}
              role="menuitem"
              className={tab.id === active ? "active" : undefined}
              onClick={() => {
                setOpen(false);
                onPick(tab.id);
              }}
            >
              {tab.name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
