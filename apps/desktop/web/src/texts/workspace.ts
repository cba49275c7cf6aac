// Texts of an open repository's tab.
export const workspace = {
  "workspace.overview": "Overview",
  "workspace.opening": "Opening {name}…",
  "workspace.noViews": "Nothing to show for this repository yet.",
  "workspace.details": "About this repository",
} as const;
