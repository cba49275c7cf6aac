// The application-wide settings screens fill the whole window below the
// tabs: keep them readable. The frame spans the window, so its scroll bar
// sits at the window's edge and the wheel scrolls it anywhere; a wide right
// padding keeps the text 880 px wide.
export const APP_SCREEN = { padding: 16, paddingRight: "max(16px, calc(100% - 880px))", overflow: "auto" } as const;
