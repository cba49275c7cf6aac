// A clone address that names a folder on this computer: such a repository
// is added where it is, not cloned.

/** The folder a local clone address names, or null for a remote address. */
export function localFolderOf(address: string): string | null {
  const a = address.trim();
  if (/^file:\/\//i.test(a)) {
    try {
      return decodeURIComponent(a.replace(/^file:\/\/(localhost)?/i, "")) || null;
    } catch {
      return a.replace(/^file:\/\//i, "");
    }
  }
  if (a.startsWith("/") || a.startsWith("~/") || a === "~" || a.startsWith("./") || a.startsWith("../")) return a;
  return null;
}
