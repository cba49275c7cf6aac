import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { getScreens, SCREEN_TAB_PREFIX } from "../registry";
import { useAppStore } from "../state/app";
import { useViewState } from "../state/viewState";
import "../screens/index";
import { ScreensMenu } from "./ScreensMenu";

describe("the title bar's screens menu", () => {
  it("lists every registered screen and opens the one chosen in its tab", () => {
    render(<ScreensMenu />);
    fireEvent.click(screen.getByTestId("screens-menu"));
    const items = screen.getAllByRole("menuitem").map((b) => b.dataset.testid);
    for (const id of ["settings", "policies", "identities", "cloud", "providers", "sharing", "ai"]) {
      expect(items).toContain(`screens-menu-${id}`);
    }
    expect(items).toHaveLength(getScreens().length + 1);
    fireEvent.click(screen.getByTestId("screens-menu-settings"));
    expect(useViewState.getState().openTabs.active).toBe(`${SCREEN_TAB_PREFIX}settings`);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens About", () => {
    render(<ScreensMenu />);
    fireEvent.click(screen.getByTestId("screens-menu"));
    fireEvent.click(screen.getByTestId("screens-menu-about"));
    expect(useAppStore.getState().aboutOpen).toBe(true);
  });
});
