import { useState } from "react";

/** A comma-separated list typed as text: the text stays as typed while the list follows it. */
export function ListInput({ values, testId, onChange }: { values: string[]; testId: string; onChange(values: string[]): void }) {
  const [text, setText] = useState(values.join(", "));
  return (
    <input
      value={text}
      data-testid={testId}
      onChange={(e) => {
        setText(e.target.value);
        onChange(e.target.value.split(",").map((x) => x.trim()).filter(Boolean));
      }}
    />
  );
}
