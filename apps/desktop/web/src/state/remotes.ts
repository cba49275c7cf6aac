// The requests behind the remotes list's add, rename, set URL and remove.
import type { RefRequest } from "./refPicker";

export type RemoteAction = "add" | "rename" | "set-url" | "remove";

/** A remote name git takes: no spaces, slashes at the ends, "..", or characters refs refuse. */
export function isValidRemoteName(name: string): boolean {
  // eslint-disable-next-line no-control-regex
  return /^[^\s/\\~^:?*[\x00-\x1f\x7f][^\s\\~^:?*[\x00-\x1f\x7f]*$/.test(name) && !name.includes("..") && !name.endsWith("/") && !name.startsWith("-");
}

/** The plan request of `action`, or null while a name or URL it needs is missing or unusable. */
export function remoteRequest(
  repositoryId: string,
  action: RemoteAction,
  remote: string,
  values: { name?: string; url?: string },
  intent: string,
): RefRequest | null {
  const name = values.name?.trim() ?? "";
  const url = values.url?.trim() ?? "";
  const req = (type: string, parameters: Record<string, string>): RefRequest => ({ repositoryId, type, intent, parameters });
  switch (action) {
    case "add":
      if (!isValidRemoteName(name) || !url) return null;
      return req("remote-add", { name, url });
    case "rename":
      if (!isValidRemoteName(name) || name === remote) return null;
      return req("remote-rename", { oldName: remote, newName: name });
    case "set-url":
      if (!url) return null;
      return req("remote-set-url", { name: remote, url });
    case "remove":
      return req("remote-remove", { name: remote });
  }
}
