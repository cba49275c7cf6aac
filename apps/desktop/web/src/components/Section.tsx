// A titled part of an app screen, with its actions beside the title.
import type { ReactNode } from "react";

/** The frame of an app screen's body: its padding, width and scrolling. */
export const APP_SCREEN = { padding: 16, maxWidth: 920, overflow: "auto" } as const;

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
