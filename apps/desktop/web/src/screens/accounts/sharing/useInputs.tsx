import { useState } from "react";

/** Typed values for the less common share actions, by name. */
export function useInputs() {
  const [v, setV] = useState<Record<string, string>>({});
  const input = (key: string, labelText: string) => (
    <label style={{ marginRight: 8 }}>
      {labelText} <input value={v[key] ?? ""} onChange={(e) => setV({ ...v, [key]: e.target.value })} />
    </label>
  );
  return { v, input };
}
