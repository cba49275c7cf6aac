// Identifiers the page makes up for what it sends: request ids (which let
// the native side recognise a repeated request) and ids of new records.

/** A new unique id: a random UUID, or a time-and-random string where the page has no UUID source. */
export function newId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID();
  return `id-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
}
