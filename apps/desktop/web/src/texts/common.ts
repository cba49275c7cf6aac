// Texts shared by every screen: the frame, errors, the palette, the About
// view, notifications and updates.
export const common = {
  "app.name": "Tarnwick",
  "app.starting": "Starting…",
  "app.startFailed.title": "Tarnwick could not start",
  "app.startFailed.note": "Restart the application; if this keeps happening, report the message above.",
  "app.bridgeUnavailable": "The connection to the application core is not available.",
  "app.subscriptionsTimedOut": "The application did not confirm its event subscriptions within 5 seconds.",

  "error.title": "Something went wrong",
  "error.whatHappened": "What happened",
  "error.whatRemainsSafe": "What remains safe",
  "error.recommendedAction": "What to do",
  "error.code": "Error code {code}",
  "error.plain": "The request was refused",
  "error.dismiss": "Close",

  "action.cancel": "Cancel",
  "action.close": "Close",
  "action.confirm": "Confirm",
  "action.browse": "Browse…",
  "action.retry": "Try again",

  "tabs.home": "Repositories",
  "tabs.close": "Close tab {name}",

  "palette.open": "Command palette",
  "palette.placeholder": "Type a command or a repository name…",
  "palette.empty": "Nothing matches.",
  "palette.section.navigate": "Go to",
  "palette.section.catalogue": "Repositories",
  "palette.section.open": "Open repository",
  "palette.section.app": "Application",
  "palette.shortcut": "Ctrl+K",

  "theme.title": "Theme",
  "theme.light": "Light",
  "theme.dark": "Dark",
  "theme.system": "Follow the system",
  "theme.use": "Use the {name} theme",
  "expert.on": "Turn expert mode on",
  "expert.off": "Turn expert mode off",
  "expert.badge": "Expert",

  "about.title": "About Tarnwick",
  "about.open": "About Tarnwick",
  "about.version": "Version {version}",
  "about.tagline": "A desktop Git client that keeps your work safe.",
  "about.licences": "Bundled packages and their licences",
  "about.licenceUnknown": "licence not stated",

  "notifications.title": "Notifications",
  "notifications.open": "Show notifications",
  "notifications.empty": "No notifications yet.",
  "notifications.clear": "Clear all",
  "toast.dismiss": "Dismiss",

  "update.available": "Tarnwick {version} is available (you have {current}).",
  "update.mandatory": "This update is required.",
  "update.install": "Install and restart",
  "update.installing": "Downloading the update…",
  "update.progress": "Downloading the update: {percent}%",
  "update.progressBytes": "Downloading the update: {downloaded} bytes",
  "update.dismiss": "Later",

  "list.empty": "Nothing to show.",
} as const;
