// The operations journal of each open repository, a page at a time. A page
// read is shared while it stays fresh; a run of the flow ending, or any
// change the native side reports for the repository (the direct changes of
// the workspace are journaled too), marks the repository's pages changed.
import { listOperations } from "../bridge/commands/operations";
import { onRepositoryChanged } from "./events";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled } from "./startOperation";

export const JOURNAL_PAGE = 50;

export interface JournalPage {
  repoId: string;
  page: number;
}

export const journalStore = createResource(
  (key: JournalPage) => listOperations(key.repoId, JOURNAL_PAGE, key.page * JOURNAL_PAGE),
  (key) => `${key.repoId}\n${key.page}`,
);

export const useJournalPage = (key: JournalPage): LoadedView<Awaited<ReturnType<typeof listOperations>>> => journalStore.use(key);

export function invalidateJournal(repoId: string): void {
  journalStore.invalidateWhere((key) => key.repoId === repoId);
}

export function releaseJournal(repoId: string): void {
  journalStore.releaseWhere((key) => key.repoId === repoId);
}

onOperationSettled(invalidateJournal);
// A change seen on disk comes often (every save): a journal shown keeps its
// page, and reads it again when next shown.
onRepositoryChanged((repoId) => journalStore.invalidateWhere((key) => key.repoId === repoId, "next-reader"));
