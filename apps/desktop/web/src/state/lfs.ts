// The Git LFS state of each open repository; files fetched or added outside
// the program change it, so it is read again each time the view appears.
import { historyCommands, type LfsStatus } from "../bridge/commands/history";
import { createResource, type LoadedView } from "./resource";
import { onRepositoryChanged } from "./events";
import { onOperationSettled } from "./startOperation";

export const lfsStore = createResource<string, LfsStatus>((repoId) => historyCommands.lfsStatus(repoId));

export const useLfsStatus = (repoId: string): LoadedView<LfsStatus> => lfsStore.use(repoId, { readOnShow: true });

export const releaseLfs = (repoId: string): void => lfsStore.release(repoId);

onOperationSettled((repoId) => lfsStore.invalidate(repoId, "next-reader"));
// A view showing it follows files changed outside the program.
onRepositoryChanged((repoId) => lfsStore.invalidate(repoId));
