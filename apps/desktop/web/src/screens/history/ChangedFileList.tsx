import type { ReactNode } from "react";
import type { ChangedFile } from "../../bridge/commands/history";
import { VirtualList } from "../../components/VirtualList";
import { displayName } from "../../texts/displayName";

/**
 * The files a commit, a comparison of two refs or a comparison with the
 * working tree changed: one row a file, its old name beside a rename, its
 * line counts, and whatever actions the screen adds at the end of the row.
 */
export function ChangedFileList(props: {
  files: ChangedFile[];
  selectedPath: string | null;
  onSelect(path: string): void;
  label: string;
  testId: string;
  rowTestId?: string;
  actions?(file: ChangedFile): ReactNode;
}) {
  return (
    <VirtualList
      items={props.files}
      rowHeight={26}
      getKey={(f) => f.path}
      selectedKey={props.selectedPath}
      onSelect={(f) => props.onSelect(f.path)}
      label={props.label}
      testId={props.testId}
      maxVisibleRows={12}
      renderRow={(f) => {
        const name = f.oldPath ? `${displayName(f.oldPath)} → ${displayName(f.path)}` : displayName(f.path);
        return (
        <span className="changed-file-row">
          {/* The row opens the file when chosen (by click or keys); a long path is shortened, whole on hover. */}
          <button className="link" tabIndex={-1} data-testid={props.rowTestId} title={name}>
            {name}
          </button>
          <span className="stat add">+{f.additions}</span>
          <span className="stat del">−{f.deletions}</span>
          {props.actions?.(f)}
        </span>
        );
      }}
    />
  );
}
