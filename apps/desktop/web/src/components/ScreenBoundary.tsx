// Keeps a failure while drawing one screen inside that screen: the error
// panel takes its place and the rest of the window keeps working. A failed
// call that reached the drawing (an answer the screen could not read) is
// shown with its own four sentences.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { CommandFailure, type KvrError } from "../bridge/client";
import { t } from "../texts";
import { ErrorPanel } from "./ErrorPanel";

/** The code of the page's own error for a screen that failed to draw. */
export const SCREEN_FAILED = "KVR-INTERFACE-0002";

export function screenFailure(screen: string, error: unknown): KvrError {
  if (error instanceof CommandFailure && error.kvr) return error.kvr;
  // The engine quotes the minified source after the message; the user needs
  // only the message.
  const raw = error instanceof Error ? error.message : String(error);
  const message = raw.split(" (In '")[0];
  const problem = message.length > 200 ? `${message.slice(0, 200)}…` : message;
  return {
    code: SCREEN_FAILED,
    summary: t("common.error.screen.summary"),
    whatHappened: t("common.error.screen.whatHappened", { screen, problem: problem.replace(/[.\s]+$/, "") }),
    whatRemainsSafe: t("common.error.screen.whatRemainsSafe"),
    recommendedAction: t("common.error.screen.recommendedAction"),
  };
}

interface Props {
  /** The screen's name as the user reads it. */
  screen: string;
  children: ReactNode;
}

export class ScreenBoundary extends Component<Props, { failed: { error: unknown } | null }> {
  state: { failed: { error: unknown } | null } = { failed: null };

  static getDerivedStateFromError(error: unknown) {
    return { failed: { error } };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`${this.props.screen} failed to draw`, error, info.componentStack);
  }

  render() {
    const { failed } = this.state;
    if (!failed) return this.props.children;
    return (
      <div className="screen-failed" data-testid="screen-failed">
        <ErrorPanel failure={screenFailure(this.props.screen, failed.error)} />
        <button onClick={() => this.setState({ failed: null })} data-testid="screen-retry">
          {t("common.error.retry")}
        </button>
      </div>
    );
  }
}
