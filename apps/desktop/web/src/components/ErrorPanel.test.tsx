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

  it("shows git's own message and the next step a failed git run carries", () => {
    const failed = {
      ...kvr,
      code: "KVR-GIT-RUNTIME-0003",
      summary: "A Git command failed.",
      details: {
        gitMessage: "error: Your local changes to the following files would be overwritten by merge:\n\ta.txt\nAborting",
        nextStep: "Stash or commit your changes first, then try again.",
      },
    };
    render(<ErrorPanel failure={new CommandFailure("operation_execute", failed, failed.summary)} />);
    expect(screen.getByTestId("error-git-message").textContent).toBe(failed.details.gitMessage);
    expect(screen.getByTestId("error-next-step").textContent).toBe(failed.details.nextStep);
  });

  it("leaves out the git sections when the details carry no such texts", () => {
    render(<ErrorPanel failure={{ ...kvr, details: { gitMessage: 7, nextStep: null } }} />);
    expect(screen.queryByTestId("error-git-message")).toBeNull();
    expect(screen.queryByTestId("error-next-step")).toBeNull();
  });
});
