import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { CommandFailure } from "../bridge/client";
import { ErrorPanel } from "./ErrorPanel";

const kvr = {
  code: "KVR-REPO-MISSING",
  summary: "The repository folder is missing.",
  whatHappened: "The folder was moved or deleted outside Tarnwick.",
  whatRemainsSafe: "Your other repositories and the catalogue are unchanged.",
  recommendedAction: "Restore the folder or remove the entry from the list.",
};

describe("ErrorPanel", () => {
  it("shows all four sentences of a structured error, each under its heading", () => {
    render(<ErrorPanel failure={new CommandFailure("repository_open", kvr, kvr.summary)} />);
    expect(screen.getByTestId("error-summary").textContent).toBe(kvr.summary);
    expect(screen.getByTestId("error-what-happened").textContent).toBe(kvr.whatHappened);
    expect(screen.getByTestId("error-what-remains-safe").textContent).toBe(kvr.whatRemainsSafe);
    expect(screen.getByTestId("error-recommended-action").textContent).toBe(kvr.recommendedAction);
    expect(screen.getByText("What remains safe")).toBeTruthy();
    expect(screen.getByText(/KVR-REPO-MISSING/)).toBeTruthy();
  });

  it("shows a raw structured error the same way as a wrapped one", () => {
    render(<ErrorPanel failure={kvr} />);
    expect(screen.getByTestId("error-what-happened").textContent).toBe(kvr.whatHappened);
  });

  it("shows a plain refusal as its text, without the sentence headings", () => {
    render(<ErrorPanel failure="Command catalogue_frob not found" />);
    expect(screen.getByTestId("error-text").textContent).toBe("Command catalogue_frob not found");
    expect(screen.queryByText("What remains safe")).toBeNull();
  });
});
