import type { ExternalLink } from "../state/externalLinks";
import { openExternalPage } from "../state/externalLinks";
import { t, type TextKey } from "../texts";
import { ActionButton } from "./ActionButton";

/** Opens one of the program's own pages in the browser. */
export function ExternalLinkButton({ target }: { target: ExternalLink }) {
  return <ActionButton label={t(`accounts.links.${target}` as TextKey)} testId={`link-${target}`} run={() => openExternalPage(target)} />;
}
