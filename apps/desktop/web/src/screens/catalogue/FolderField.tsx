import { FolderOpen } from "lucide-react";
import { t, type TextKey } from "../../texts";
import { chooseFolder } from "./actions";

/** A folder path typed in or chosen through the shell's dialog. */
export function FolderField(props: {
  label: TextKey;
  dialogTitle: TextKey;
  value: string;
  onChange(value: string): void;
  testId: string;
}) {
  return (
    <label className="field">
      <span>{t(props.label)}</span>
      <div className="field-row">
        <input
          value={props.value}
          onChange={(e) => props.onChange(e.target.value)}
          spellCheck={false}
          data-testid={props.testId}
        />
        <button
          type="button"
          onClick={async () => {
            const chosen = await chooseFolder(props.dialogTitle);
            if (chosen) props.onChange(chosen);
          }}
        >
          <FolderOpen size={15} aria-hidden /> {t("common.action.browse")}
        </button>
      </div>
    </label>
  );
}
