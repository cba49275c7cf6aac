// Texts of the diff view, wherever it is shown.
export const diff = {
  "diff.partShown": "Showing the first {shown} of {total} lines (+{additions} −{deletions} in the whole diff).",
  "diff.showMore": "Show {count} more lines",
  "diff.cut": "This diff is {total}, more than is read at once: only its first {shown} are shown, and no lines can be picked from it.",
  "diff.kib": "{count} KiB",
  "diff.mib": "{count} MiB",
} as const;
