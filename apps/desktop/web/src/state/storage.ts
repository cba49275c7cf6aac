// The page's local storage, read and written only here. Keys begin with
// "kovra.". Everything is read defensively: a missing, unreadable or
// malformed value gives the default, never an error; a full or switched-off
// storage only loses what was being kept.

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null; // storage can be switched off
  }
}

/** Reads and validates one stored JSON value; any fault gives `fallback`. */
export function readStored<T>(key: string, accept: (value: unknown) => T | undefined, fallback: T): T {
  try {
    const raw = storage()?.getItem(key);
    if (raw === null || raw === undefined) return fallback;
    const accepted = accept(JSON.parse(raw));
    return accepted === undefined ? fallback : accepted;
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or disabled storage only loses the value.
  }
}

export function forgetStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing kept is nothing lost.
  }
}
