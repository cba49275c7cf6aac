// The catalogue's dialogs: add a folder, clone, create, scan, confirm removal.
import { useState, type FormEvent } from "react";
import { Modal } from "../../components/Modal";
import { useAppStore } from "../../state/app";
import { repositoryName, useCatalogue } from "../../state/catalogue";
import { localFolderOf } from "../../state/cloneSource";
import { t, type TextKey } from "../../texts";
import { addFolder, removeRepository, useCatalogueDialogs } from "./actions";
import { FolderField } from "./FolderField";

function FormProblem({ problem }: { problem: TextKey | null }) {
  return problem ? (
    <p className="form-problem" role="alert">
      {t(problem)}
    </p>
  ) : null;
}

function close() {
  useCatalogueDialogs.getState().openDialog(null);
}

function AddDialog() {
  const [path, setPath] = useState(() => useCatalogueDialogs.getState().addPath);
  const [busy, setBusy] = useState(false);
  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!path.trim()) return;
    setBusy(true);
    const added = await addFolder(path.trim());
    setBusy(false);
    if (added) close();
  }
  return (
    <Modal title={t("catalogue.add")} onClose={close} testId="add-dialog">
      <form onSubmit={submit}>
        <FolderField label="catalogue.path" dialogTitle="catalogue.add.dialogTitle" value={path} onChange={setPath} testId="add-path" />
        <div className="modal-actions">
          <button type="button" onClick={close}>
            {t("common.action.cancel")}
          </button>
          <button type="submit" className="primary" disabled={busy || !path.trim()} data-testid="add-submit">
            {t("catalogue.add")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function CloneDialog() {
  const [url, setUrl] = useState("");
  const [parent, setParent] = useState("");
  const [name, setName] = useState("");
  const [submodules, setSubmodules] = useState(false);
  const [problem, setProblem] = useState<TextKey | null>(null);
  const [busy, setBusy] = useState(false);
  const local = localFolderOf(url);
  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!url.trim()) return setProblem("catalogue.clone.needUrl");
    if (!parent.trim()) return setProblem("catalogue.clone.needParent");
    setBusy(true);
    const label = name.trim() || url.trim().replace(/\/+$/, "").split(/[/:]/).pop()?.replace(/\.git$/, "") || url.trim();
    try {
      await useCatalogue.getState().startClone(
        { url: url.trim(), parentDirectory: parent.trim(), directoryName: name.trim() || undefined, submodules },
        label,
      );
      close();
    } catch (failure) {
      useAppStore.getState().showError(failure, "clone_repository_start");
    } finally {
      setBusy(false);
    }
  }
  return (
    <Modal title={t("catalogue.clone.title")} onClose={close} testId="clone-dialog">
      <form onSubmit={submit}>
        <label className="field">
          <span>{t("catalogue.clone.url")}</span>
          <input value={url} onChange={(e) => setUrl(e.target.value)} placeholder={t("catalogue.clone.urlHint")} spellCheck={false} data-testid="clone-url" />
        </label>
        {local !== null && (
          <p className="note" data-testid="clone-local">
            {t("catalogue.clone.localFolder")}{" "}
            <button type="button" onClick={() => useCatalogueDialogs.getState().openDialog("add", local)} data-testid="clone-use-add">
              {t("catalogue.clone.useAdd")}
            </button>
          </p>
        )}
        <FolderField label="catalogue.clone.parent" dialogTitle="catalogue.clone.parent.dialogTitle" value={parent} onChange={setParent} testId="clone-parent" />
        <label className="field">
          <span>{t("catalogue.clone.name")}</span>
          <input value={name} onChange={(e) => setName(e.target.value)} spellCheck={false} data-testid="clone-name" />
        </label>
        <label className="check">
          <input type="checkbox" checked={submodules} onChange={(e) => setSubmodules(e.target.checked)} />
          {t("catalogue.clone.submodules")}
        </label>
        <FormProblem problem={problem} />
        <div className="modal-actions">
          <button type="button" onClick={close}>
            {t("common.action.cancel")}
          </button>
          <button type="submit" className="primary" disabled={busy} data-testid="clone-submit">
            {t("catalogue.clone.start")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function CreateDialog() {
  const [parent, setParent] = useState("");
  const [name, setName] = useState("");
  const [branch, setBranch] = useState("main");
  const [readme, setReadme] = useState(true);
  const [initialCommit, setInitialCommit] = useState(true);
  const [problem, setProblem] = useState<TextKey | null>(null);
  const [busy, setBusy] = useState(false);
  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!parent.trim()) return setProblem("catalogue.create.needParent");
    if (!name.trim()) return setProblem("catalogue.create.needName");
    setBusy(true);
    try {
      const repository = await useCatalogue.getState().create({
        parentDirectory: parent.trim(),
        name: name.trim(),
        initialBranch: branch.trim() || "main",
        readme,
        initialCommit,
      });
      useAppStore.getState().toast(t("catalogue.create.done", { name: repositoryName(repository) }), "success");
      close();
    } catch (failure) {
      useAppStore.getState().showError(failure, "create_repository");
    } finally {
      setBusy(false);
    }
  }
  return (
    <Modal title={t("catalogue.create.title")} onClose={close} testId="create-dialog">
      <form onSubmit={submit}>
        <FolderField label="catalogue.create.parent" dialogTitle="catalogue.create.parent.dialogTitle" value={parent} onChange={setParent} testId="create-parent" />
        <label className="field">
          <span>{t("catalogue.create.name")}</span>
          <input value={name} onChange={(e) => setName(e.target.value)} spellCheck={false} data-testid="create-name" />
        </label>
        <label className="field">
          <span>{t("catalogue.create.branch")}</span>
          <input value={branch} onChange={(e) => setBranch(e.target.value)} spellCheck={false} />
        </label>
        <label className="check">
          <input type="checkbox" checked={readme} onChange={(e) => setReadme(e.target.checked)} />
          {t("catalogue.create.readme")}
        </label>
        <label className="check">
          <input type="checkbox" checked={initialCommit} onChange={(e) => setInitialCommit(e.target.checked)} />
          {t("catalogue.create.initialCommit")}
        </label>
        <FormProblem problem={problem} />
        <div className="modal-actions">
          <button type="button" onClick={close}>
            {t("common.action.cancel")}
          </button>
          <button type="submit" className="primary" disabled={busy} data-testid="create-submit">
            {t("catalogue.create.start")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function ScanDialog() {
  const [root, setRoot] = useState("");
  const [problem, setProblem] = useState<TextKey | null>(null);
  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!root.trim()) return setProblem("catalogue.scan.needRoot");
    try {
      await useCatalogue.getState().startDiscover(root.trim());
      close();
    } catch (failure) {
      useAppStore.getState().showError(failure, "discover_repositories_start");
    }
  }
  return (
    <Modal title={t("catalogue.scan.title")} onClose={close} testId="scan-dialog">
      <form onSubmit={submit}>
        <FolderField label="catalogue.scan.root" dialogTitle="catalogue.scan.root.dialogTitle" value={root} onChange={setRoot} testId="scan-root" />
        <FormProblem problem={problem} />
        <div className="modal-actions">
          <button type="button" onClick={close}>
            {t("common.action.cancel")}
          </button>
          <button type="submit" className="primary" data-testid="scan-submit">
            {t("catalogue.scan.start")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function RemoveDialog({ id }: { id: string }) {
  const repository = useCatalogue((s) => s.repositories.find((r) => r.id === id));
  const cancel = () => useCatalogueDialogs.getState().confirmRemove(null);
  const name = repositoryName(repository);
  return (
    <Modal title={t("catalogue.remove.confirmTitle", { name })} onClose={cancel} testId="remove-dialog">
      <p>{t("catalogue.remove.confirmBody")}</p>
      <div className="modal-actions">
        <button onClick={cancel}>{t("common.action.cancel")}</button>
        <button
          className="danger"
          data-testid="remove-confirm"
          onClick={async () => {
            cancel();
            await removeRepository(id);
          }}
        >
          {t("catalogue.remove")}
        </button>
      </div>
    </Modal>
  );
}

export function CatalogueDialogs() {
  const dialog = useCatalogueDialogs((s) => s.dialog);
  const removeId = useCatalogueDialogs((s) => s.removeId);
  return (
    <>
      {dialog === "add" && <AddDialog />}
      {dialog === "clone" && <CloneDialog />}
      {dialog === "create" && <CreateDialog />}
      {dialog === "scan" && <ScanDialog />}
      {removeId && <RemoveDialog id={removeId} />}
    </>
  );
}
