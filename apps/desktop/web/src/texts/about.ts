// Texts of the About view: the program, its version and bundled licences.
export const about = {
  "about.title": "About Tarnwick",
  "about.open": "About Tarnwick",
  "about.version": "Version {version}",
  "about.tagline": "A desktop Git client that keeps your work safe.",
  "about.licences": "Bundled packages and their licences",
  "about.licenceUnknown": "licence not stated",
} as const;
