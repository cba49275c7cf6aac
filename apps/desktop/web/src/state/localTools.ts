// The desktop's own tools for a repository or one of its files: the
// terminal, the editor and the file manager. A launcher that fails (no
// editor installed, no terminal found) shows its error; nothing waits for
// the program it started.
import {
  openEditor,
  openFile,
  openFileInEditor,
  openTerminal,
  revealFile,
  revealRepository,
} from "../bridge/commands/tools";
import { t, type TextKey } from "../texts";
import { useAppStore } from "./app";

export interface LocalToolAction {
  id: string;
  label: string;
  run(): Promise<void>;
}

function action(id: string, key: TextKey, command: string, launch: () => Promise<unknown>): LocalToolAction {
  return {
    id,
    label: t(key),
    run: async () => {
      try {
        await launch();
      } catch (failure) {
        useAppStore.getState().showError(failure, command);
      }
    },
  };
}

/** Terminal, editor and file manager for the repository's folder. */
export function repositoryTools(repoId: string): LocalToolAction[] {
  return [
    action("terminal", "reach.openIn.terminal", "util_open_terminal", () => openTerminal(repoId)),
    action("editor", "reach.openIn.editor", "util_open_editor", () => openEditor(repoId)),
    action("file-manager", "reach.openIn.fileManager", "util_reveal", () => revealRepository(repoId)),
  ];
}

/** Editor, default application and file manager for one file of the repository. */
export function fileTools(repoId: string, path: string): LocalToolAction[] {
  return [
    action("editor", "reach.openIn.fileEditor", "util_open_file_editor", () => openFileInEditor(repoId, path)),
    action("default", "reach.openIn.file", "util_open_file", () => openFile(repoId, path)),
    action("file-manager", "reach.openIn.fileManagerFile", "util_reveal_file", () => revealFile(repoId, path)),
  ];
}
