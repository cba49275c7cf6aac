import { beforeEach, describe, expect, it } from "vitest";
import { useAppStore } from "./app";

beforeEach(() => useAppStore.setState({ notifications: [], toasts: [] }));

describe("toasts and notifications", () => {
  it("keeps what a toast said among the notifications, newest first, unless told not to", () => {
    const app = useAppStore.getState();
    app.toast("feature was created", "success");
    app.toast("Interface zoom 110 %", "info", false);
    app.toast("Push failed", "error");
    expect(useAppStore.getState().toasts.map((t) => t.text)).toEqual(["feature was created", "Interface zoom 110 %", "Push failed"]);
    const kept = useAppStore.getState().notifications;
    expect(kept.map((n) => [n.title, n.kind, n.read])).toEqual([
      ["Push failed", "error", false],
      ["feature was created", "success", false],
    ]);
    expect(Number.isNaN(Date.parse(kept[0].createdAt))).toBe(false);
  });
});
