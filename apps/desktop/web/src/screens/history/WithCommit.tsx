// A history tool beside the commit it names: the commit opens in a side
// pane, and a link in the tool opens it.
import { type ReactNode } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import type { Repository } from "../../bridge/commands/catalogue";
import { CommitDetails } from "./CommitDetails";
import "./history.css";

export function WithCommit({ repository, oid, setOid, children }: { repository: Repository; oid: string | null; setOid(o: string | null): void; children: ReactNode }) {
  if (!oid) return <div className="tool-view">{children}</div>;
  return (
    <PanelGroup direction="horizontal">
      <Panel defaultSize={50} minSize={25}>
        <div className="pane tool-view">{children}</div>
      </Panel>
      <PanelResizeHandle className="resize-handle" />
      <Panel defaultSize={50} minSize={25}>
        <div className="pane history-detail-pane">
          <CommitDetails repository={repository} oid={oid} onOpenCommit={setOid} onChanged={() => undefined} />
        </div>
      </Panel>
    </PanelGroup>
  );
}

export function CommitLink({ oid, label, onOpen }: { oid: string; label?: string; onOpen(oid: string): void }) {
  return (
    <button className="link mono" data-testid="commit-link" onClick={() => onOpen(oid)}>
      {label ?? oid.slice(0, 10)}
    </button>
  );
}
