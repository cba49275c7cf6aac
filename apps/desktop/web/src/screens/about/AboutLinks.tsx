// The About view's links and update check. Links go through the shell's
// external_link_open command, which opens only its own fixed pages.
import { useState } from "react";
import { invoke } from "../../bridge/client";
import type { ExternalLink } from "../../bridge/commands/accounts";
import { ExternalLinkButton } from "../../components/ExternalLinkButton";
import { useAppStore } from "../../state/app";
import { t } from "../../texts";
import { ActionButton } from "../../components/ActionButton";

const LINKS: ExternalLink[] = ["website", "onboarding", "releases", "security"];

export function AboutLinks() {
  const [checked, setChecked] = useState<string | null>(null);
  return (
    <div data-testid="about-links" style={{ display: "flex", gap: 8, flexWrap: "wrap", margin: "8px 0" }}>
      {LINKS.map((l) => (
        <ExternalLinkButton key={l} target={l} />
      ))}
      <ActionButton
        label={t("accounts.update.check")}
        testId="update-check"
        run={async () => {
          await invoke("update_check", {});
          const pending = await invoke("update_status", {});
          if (pending) useAppStore.getState().setUpdateAvailable(pending);
          return pending;
        }}
        onDone={(pending) => setChecked(t(pending ? "accounts.update.found" : "accounts.update.none"))}
      />
      {checked && <span role="status">{checked}</span>}
    </div>
  );
}
