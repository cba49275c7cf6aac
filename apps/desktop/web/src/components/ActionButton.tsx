// A button that runs one command and shows its failure under itself.
import { useState } from "react";
import { ErrorPanel } from "./ErrorPanel";

/** Runs `run` on click; shows its failure under the button. */
export function ActionButton(props: {
  label: string;
  run(): Promise<unknown>;
  primary?: boolean;
  disabled?: boolean;
  testId?: string;
  onDone?(result: unknown): void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  return (
    <span>
      <button
        className={props.primary ? "primary" : undefined}
        disabled={busy || props.disabled}
        data-testid={props.testId}
        onClick={async () => {
          setBusy(true);
          setError(null);
          try {
            // Run first: an optional call skips evaluating its argument when
            // there is no `onDone`, which would never send the command.
            const result = await props.run();
            props.onDone?.(result);
          } catch (e) {
            setError(e);
          } finally {
            setBusy(false);
          }
        }}
      >
        {props.label}
      </button>
      {error !== null && <ErrorPanel failure={error} />}
    </span>
  );
}
