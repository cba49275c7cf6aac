// The application-wide settings screens fill the whole window below the
// tabs: keep them readable.
export const APP_SCREEN = { padding: 16, maxWidth: 880, overflow: "auto" } as const;
