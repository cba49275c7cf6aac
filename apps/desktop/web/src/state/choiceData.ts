// What a form offers to pick a ref or a commit from: the repository's refs,
// its recent commits, its remotes and the commit selected in History. Every
// form that names a revision reads it here, so they all offer the same lists.
import { useEffect, useMemo, useState } from "react";
import type { Repository } from "../bridge/commands/catalogue";
import { historyCommands, type CommitSummary, type GitRef } from "../bridge/commands/history";
import { readRemotes } from "../bridge/commands/remotes";
import { useHistorySelection } from "./historySelection";
import { useRefs } from "./refs";

const RECENT = 50;
const NO_REFS: GitRef[] = [];

export interface ChoiceData {
  refs: GitRef[];
  commits: CommitSummary[];
  remotes: string[];
  selected: CommitSummary | null;
}

/** The refs, recent commits, remotes and History's selection of a repository. */
export function useChoiceData(repository: Repository): ChoiceData {
  const refs = useRefs(repository.id).data ?? NO_REFS;
  const [commits, setCommits] = useState<CommitSummary[]>([]);
  const selectedOid = useHistorySelection((s) => s.selected[repository.id] ?? null);
  useEffect(() => {
    let live = true;
    historyCommands.log(repository.id, 0, RECENT).then((c) => live && setCommits(c), () => undefined);
    return () => {
      live = false;
    };
  }, [repository.id]);
  const remotes = useMemo(() => readRemotes(repository.remotes).map((r) => r.name), [repository.remotes]);
  const selected = selectedOid ? commits.find((c) => c.oid === selectedOid) ?? { ...blankCommit, oid: selectedOid, shortOid: selectedOid.slice(0, 7) } : null;
  return { refs, commits, remotes, selected };
}

const blankCommit = { subject: "" } as CommitSummary;
