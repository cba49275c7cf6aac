// Pages outside the program. The shell opens only its own fixed pages, by
// name, so nothing the page holds can steer it to another address.
import { openExternal, type ExternalLink } from "../bridge/commands/accounts";

export type { ExternalLink };

export const openExternalPage = (target: ExternalLink) => openExternal(target);
