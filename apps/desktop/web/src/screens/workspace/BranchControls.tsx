// The workspace header's branch button (opening the branch picker) and its
// Fetch, Pull and Push buttons. Each change opens the confirmation flow,
// which shows its progress and offers to cancel it.
import { ArrowDownToLine, ArrowUpFromLine, ChevronDown, CloudDownload, GitBranch } from "lucide-react";
import { useMemo, useState } from "react";
import type { StoreApi } from "zustand";
import { useStore } from "zustand";
import { readRemotes } from "../../bridge/commands/remotes";
import { BranchPicker } from "../../components/BranchPicker";
import { useCatalogue } from "../../state/catalogue";
import { createBranchRequest, pickerEntries, switchRequest, type PickerEntry } from "../../state/refPicker";
import { rebaseHeading } from "../../state/conflictSides";
import { refreshRefs, useRefs } from "../../state/refs";
import { syncBlocked, syncRemote, syncRequest, type SyncKind } from "../../state/sync";
import type { WorkspaceState } from "../../state/workspace";
import { t, type TextKey } from "../../texts";
import { startOperation } from "../../state/startOperation";
import { syncRunner } from "../../state/syncRunner";
import { useSyncWork } from "../../state/syncRun";
import { WorkProgress } from "../../components/WorkProgress";
import "./daily.css";

const shortRef = (ref: string) => ref.replace(/^refs\/(heads|remotes)\//, "");

export function BranchButton({ store }: { store: StoreApi<WorkspaceState> }) {
  const repoId = useStore(store, (s) => s.repoId);
  const status = useStore(store, (s) => s.status);
  const [open, setOpen] = useState(false);
  const head = status?.head;
  const current = head?.kind === "branch" ? head.ref : null;
  const refs = useRefs(open ? repoId : null);
  const rebaseRefs = useRefs(status?.inProgress?.kind === "rebase" ? repoId : null);
  const failure = refs.error;
  const entries = useMemo(() => (refs.data ? pickerEntries(refs.data, current) : null), [refs.data, current]);
  // The picker opens on the refs kept from the last read and reads them
  // again behind them: a branch made or moved outside the program since
  // shows once the new read answers. Refs the program's own change marked
  // changed are read before they are shown.
  const openPicker = () => {
    refreshRefs(repoId);
    setOpen(true);
  };

  if (!head) return null;
  const dirty = !!status && status.staged.length + status.unstaged.length + status.untracked.length > 0;
  // A rebase detaches HEAD while it replays: say what is under way instead.
  const rebasing = rebaseHeading(status?.inProgress, rebaseRefs.data);
  const label =
    rebasing ??
    (head.kind === "branch" ? t("workspace.branch", { branch: shortRef(head.ref) }) : t("workspace.detached", { oid: head.oid.slice(0, 10) }));

  const onSwitch = (entry: PickerEntry, stash: boolean) => {
    setOpen(false);
    void startOperation({ ...switchRequest(repoId, entry, stash, t("daily.intent.switch", { name: entry.name })) });
  };
  const onCreate = (name: string, startPoint: string, switchTo: boolean) => {
    setOpen(false);
    void startOperation({ ...createBranchRequest(repoId, name, startPoint, switchTo, t("daily.intent.create", { name, from: startPoint })) });
  };

  return (
    <>
      <button
        className="branch-button"
        onClick={openPicker}
        title={t("daily.picker.open")}
        aria-haspopup="dialog"
        data-testid="workspace-branch"
      >
        <GitBranch size={15} aria-hidden />
        <strong>{label}</strong>
        <ChevronDown size={13} aria-hidden />
      </button>
      {open && (
        <BranchPicker entries={entries} failure={failure} dirty={dirty} onSwitch={onSwitch} onCreate={onCreate} onClose={() => setOpen(false)} />
      )}
    </>
  );
}

const SYNC: { kind: SyncKind; icon: typeof CloudDownload }[] = [
  { kind: "fetch", icon: CloudDownload },
  { kind: "pull", icon: ArrowDownToLine },
  { kind: "push", icon: ArrowUpFromLine },
];

export function SyncButtons({ store }: { store: StoreApi<WorkspaceState> }) {
  const repoId = useStore(store, (s) => s.repoId);
  const status = useStore(store, (s) => s.status);
  const busy = useStore(store, (s) => s.busy);
  const rawRemotes = useCatalogue((s) => s.repositories.find((r) => r.id === repoId)?.remotes);
  const remotes = useMemo(() => readRemotes(rawRemotes).map((r) => r.name), [rawRemotes]);
  const work = useSyncWork(syncRunner, (w) => w);
  const fetching = work.phase !== "idle";

  // A remote added or renamed on another screen reaches these buttons
  // through the catalogue, which reads the remotes again when a change of
  // the flow ends.
  const remote = syncRemote(status, remotes);
  const press = (kind: SyncKind) => {
    if (!remote) return;
    // Fetch needs no review; a pull is previewed from a fresh fetch.
    if (kind === "fetch") void syncRunner.fetchNow(repoId, remote);
    else if (kind === "pull") void syncRunner.pull(repoId, remote);
    else void startOperation(syncRequest(kind, repoId, status, remote, t(`daily.sync.${kind}.intent` as TextKey, { remote })));
  };
  return (
    <span className="sync-buttons" data-testid="sync-buttons" data-remote={remote ?? ""}>
      {SYNC.map(({ kind, icon: Icon }) => {
        const blocked = syncBlocked(kind, status, remote);
        const title = blocked ? t(`daily.sync.blocked.${blocked}` as TextKey) : t(`daily.sync.${kind}.title` as TextKey, { remote: remote ?? "" });
        return (
          <button
            key={kind}
            disabled={busy || fetching || blocked !== null}
            title={title}
            aria-description={blocked ?? undefined}
            data-blocked={blocked ?? ""}
            onClick={() => press(kind)}
            data-testid={`sync-${kind}`}
          >
            <Icon size={14} aria-hidden /> {t(`daily.sync.${kind}` as TextKey)}
          </button>
        );
      })}
      {fetching && work.repositoryId === repoId && (
        <WorkProgress
          testId="sync-progress"
          cancelTestId="sync-cancel"
          work={{ phase: work.phase, cancel: () => syncRunner.cancel() }}
          data={{ "data-percent": String(work.percent) }}
        >
          {t("daily.fetch.running", { remote: remote ?? "" })} {work.percent > 0 ? `${work.percent}%` : ""}
        </WorkProgress>
      )}
    </span>
  );
}
