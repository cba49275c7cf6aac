// The diff of one file as every diff answer carries it: the working tree's,
// a commit's, a stash's and a comparison's. The working tree's diff adds
// what staging needs (`WorkingFileDiff` in the workspace commands).

export type DiffLineKind = "context" | "add" | "del" | "hunk-header" | "meta";

export interface DiffLine {
  kind: DiffLineKind;
  content: string;
  oldLineNo?: number | null;
  newLineNo?: number | null;
  movedBlockId?: number | null;
}

export interface DiffHunk {
  id: string;
  header: string;
  lines: DiffLine[];
}

export interface FileDiff {
  path: string;
  oldPath?: string | null;
  hunks: DiffHunk[];
  isBinary?: boolean;
  tooLarge?: boolean;
  language?: string | null;
  /** Present when git's diff was larger than is read: the hunks show its first `shownBytes`. */
  shownBytes?: number;
  totalBytes?: number;
}
