// A titled part of an app screen, with its actions beside the title.
import type { ReactNode } from "react";

/**
 * The frame of an app screen's body: its padding, width and scrolling. The
 * frame spans the window, so its scroll bar sits at the window's edge and the
 * wheel scrolls it anywhere; a wide right padding keeps the text 920 px wide.
 */
export const APP_SCREEN = { padding: 16, paddingRight: "max(16px, calc(100% - 920px))", overflow: "auto" } as const;

export function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <section style={{ marginBottom: 20 }}>
      <header style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <h2 style={{ fontSize: 16, margin: "8px 0" }}>{title}</h2>
        {actions}
      </header>
      {children}
    </section>
  );
}
