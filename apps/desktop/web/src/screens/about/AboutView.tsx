import licences from "virtual:licences";
import { GitFork } from "lucide-react";
import { Modal } from "../../components/Modal";
import { AboutLinks } from "./AboutLinks";
import { useAppStore } from "../../state/app";
import { t } from "../../texts";
import { SupportBundle } from "./SupportBundle";

export function AboutView() {
  const open = useAppStore((s) => s.aboutOpen);
  const version = useAppStore((s) => s.version);
  const close = () => useAppStore.getState().setAboutOpen(false);
  if (!open) return null;
  return (
    <Modal title={t("about.title")} onClose={close} wide testId="about">
      <div className="about-head">
        <GitFork size={40} aria-hidden />
        <div>
          <h3>{t("common.app.name")}</h3>
          <p data-testid="about-version">{t("about.version", { version })}</p>
          <p className="muted">{t("about.tagline")}</p>
        </div>
      </div>
      <AboutLinks />
      <SupportBundle />
      <h4>{t("about.licences")}</h4>
      <ul className="licences" data-testid="about-licences">
        {licences.map((l) => (
          <li key={l.name}>
            <details>
              <summary>
                <strong>{l.name}</strong> {l.version} · {l.license || t("about.licenceUnknown")}
              </summary>
              {l.text && <pre>{l.text}</pre>}
            </details>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
