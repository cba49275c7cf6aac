import { shortId } from "../../texts/refNames";

// The risk's colour, beside its words (never instead of them).
export const RISK_COLOUR: Record<string, string> = {
  informational: "var(--fg-muted, #666)",
  safe: "#2f7d32",
  caution: "#b26a00",
  destructive: "#c62828",
  blocked: "#6a1b9a",
};

/** A commit id as the details show it, or the words for no commit. */
export const short = (oid?: string | null) => shortId(oid);
