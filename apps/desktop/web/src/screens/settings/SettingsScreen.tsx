// The program's settings, by group: each applies at once, and a setting the
// organisation locks says why.
import { useState } from "react";
import { ErrorPanel } from "../../components/ErrorPanel";
import { useCatalogue } from "../../state/catalogue";
import { useViewState } from "../../state/viewState";
import { invalidateSettings, saveSetting, useSettings } from "../../state/settings";
import { setZoom } from "../../state/zoom";
import { t } from "../../texts";
import { choiceTitle, groupTitle, settingKind, settingTitle } from "../../state/settingKinds";
import { APP_SCREEN } from "./screenFrame";
import { WorkspaceTransfer } from "./WorkspaceTransfer";

interface SettingGroup {
  id: string;
  entries: { key: string; value: string; source: string; lockedByPolicy: boolean }[];
}

export function SettingsScreen() {
  // What Settings holds applies at once (motion, contrast, new diffs): the
  // store applies the settings each time it reads them, and reads them
  // again after a write or a new interface scale.
  const settings = useSettings();
  const [error, setError] = useState<unknown>(null);
  const expert = useViewState((v) => v.expertMode);
  const setExpert = useViewState((v) => v.setExpertMode);
  const groups = (settings.data as SettingGroup[] | null) ?? [];
  return (
    <div className="details safety" style={APP_SCREEN} data-testid="settings-view">
      <h2>{t("settings.title")}</h2>
      <div className="setting-row">
        <label className="checkbox">
          <input type="checkbox" checked={expert} onChange={(e) => setExpert(e.target.checked)} data-testid="expert-mode" />
          {t("settings.expertMode")}
        </label>
        <span className="muted">{t("settings.expertOn")}</span>
      </div>
      {[settings.error, error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      {groups.map((g) => (
        <section key={g.id} data-testid="settings-group">
          <h3>{groupTitle(g.id)}</h3>
          {g.entries.map((e) => (
            <SettingRow
              key={`${g.id}/${e.key}`}
              group={g.id}
              entry={e}
              write={(value) =>
                // The interface scale is applied by the shell, which also stores it.
                (g.id === "appearance" && e.key === "uiScale" ? applyZoom(value) : saveSetting(g.id, e.key, value)).catch(setError)
              }
            />
          ))}
        </section>
      ))}
      <WorkspaceTransfer
        onImported={() => {
          invalidateSettings();
          void useCatalogue.getState().load();
        }}
      />
    </div>
  );
}

/** Applies a typed scale at once; the shell refuses one out of its range and says why. */
function applyZoom(value: string): Promise<void> {
  return setZoom(Number.parseInt(value.trim(), 10));
}

/** One setting: a switch, a choice or a text field, disabled with the reason when the organisation locks it. */
function SettingRow({ group, entry, write }: { group: string; entry: SettingGroup["entries"][number]; write(value: string): Promise<void> }) {
  const [edit, setEdit] = useState<string | null>(null);
  const kind = settingKind(group, entry.key, entry.value);
  const title = settingTitle(group, entry.key);
  const locked = entry.lockedByPolicy;
  const id = `setting-${group}-${entry.key}`;
  let control;
  if (kind.kind === "switch") {
    control = (
      <label className="checkbox">
        <input type="checkbox" role="switch" checked={entry.value === "true"} disabled={locked} data-testid={id} onChange={(ev) => void write(ev.target.checked ? "true" : "false")} />
        {title}
      </label>
    );
  } else if (kind.kind === "choice") {
    control = (
      <label className="field">
        <span>{title}</span>
        <select value={entry.value} disabled={locked} data-testid={id} onChange={(ev) => void write(ev.target.value)}>
          {(kind.options.includes(entry.value) ? kind.options : [entry.value, ...kind.options]).map((o) => (
            <option key={o} value={o}>
              {choiceTitle(o)}
            </option>
          ))}
        </select>
      </label>
    );
  } else {
    control = (
      <label className="field">
        <span>{title}</span>
        <input value={edit ?? entry.value} disabled={locked} data-testid={id} onChange={(ev) => setEdit(ev.target.value)} />
      </label>
    );
  }
  return (
    <div className="setting-row" data-locked={locked ? "true" : undefined}>
      {control}
      {locked ? (
        <span className="muted" data-testid="setting-locked">
          {t("settings.lockedBy")}
        </span>
      ) : (
        kind.kind === "text" &&
        edit !== null &&
        edit !== entry.value && <button onClick={() => void write(edit).then(() => setEdit(null))}>{t("settings.save")}</button>
      )}
    </div>
  );
}
