// Texts that explain why a remote refused to let the user in, from what
// Git's own configuration says, and the road for a folder that is already
// on this computer.
export const connect = {
  "connect.auth.title": "Why the remote did not let you in",
  "connect.auth.explain": "Explain",
  "connect.auth.loading": "Looking at how Git signs in…",
  "connect.auth.https.configured":
    "Git asks the credential helper “{helper}” for the password or token of {url}, and the server refused what it gave. Sign in again through that helper, or store a new token in it.",
  "connect.auth.https.not-configured":
    "No credential helper is set up for {url}, and this program never asks for passwords itself. Set one up in your personal Git configuration (for example a helper that keeps passwords in the system keyring) and store your token in it.",
  "connect.auth.https.blocked":
    "This repository's own configuration names a credential helper, which this program does not run, for safety. Set the helper in your personal Git configuration instead.",
  "connect.auth.https.unknown": "It could not be told which credential helper Git would use for {url}.",
  "connect.auth.https.noHelpers": "Your Git configuration names no credential helper at all.",
  "connect.auth.https.helpers": "Credential helpers in your Git configuration: {names}.",
  "connect.auth.ssh.agentMissing":
    "No SSH agent is running for this program, so Git can only use a key without a passphrase. Start your SSH agent and add your key to it (ssh-add).",
  "connect.auth.ssh.agentPresent":
    "An SSH agent is running. Check that the key the server knows is added to it (ssh-add -l lists them) and that the server has your public key.",
  "connect.auth.ssh.commandBlocked":
    "This repository's own configuration sets the SSH command, which this program does not run. Set it in your personal Git configuration if you need it.",
  "connect.auth.ssh.config": "Your SSH configuration file (~/.ssh/config) is used too: check its entry for this server.",
  "connect.auth.ssh.environment": "GIT_SSH or GIT_SSH_COMMAND is set where this program started; it is not passed on to Git.",
  "connect.auth.file": "This remote is a folder on this computer: no sign-in is involved. Check that you can read that folder.",
  "connect.auth.noRemote": "This repository has no remote named {name}.",

  "connect.offline.provider": "Cannot reach the provider; check the network.",
  "connect.offline.cloud": "Cannot reach the cloud service; check the network.",
  "connect.offline.server": "Cannot reach the server; check the network.",
} as const;

// Words of a transport that could not reach its peer, whoever reports them.
// A git run's failure carries its kind from the core instead; these are read
// only for answers without one (services' own errors, older answers).
const UNREACHABLE =
  /could not resolve host|couldn't resolve|name or service not known|temporary failure in name resolution|connection refused|network is unreachable|no route to host|failed to connect|connection timed out|operation timed out|could not connect to server|connection reset/i;

/**
 * "Cannot reach …; check the network." for a failure that only says the
 * network or the server could not be reached, instead of the transport's
 * own words; null for every other failure. `kind` is the failure kind the
 * core named for a git run (null: it named none); the words are searched
 * only when the answer has no kind at all (undefined): errors of services
 * that do not name one, and answers from before the core named kinds.
 */
export function cannotReach(code: string | null, words: string, kind?: string | null): string | null {
  if (code === "KVR-PROVIDER-0001") return connect["connect.offline.provider"];
  if (code === "KVR-CLOUD-0503") return connect["connect.offline.cloud"];
  if (kind !== undefined ? kind !== "unreachable" : !UNREACHABLE.test(words)) return null;
  if (code?.startsWith("KVR-PROVIDER")) return connect["connect.offline.provider"];
  if (code?.startsWith("KVR-CLOUD")) return connect["connect.offline.cloud"];
  return connect["connect.offline.server"];
}
