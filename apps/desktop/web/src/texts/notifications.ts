// Texts of the notifications panel.
export const notifications = {
  "notifications.title": "Notifications",
  "notifications.open": "Show notifications",
  "notifications.empty": "No notifications yet.",
  "notifications.clear": "Clear all",
} as const;
