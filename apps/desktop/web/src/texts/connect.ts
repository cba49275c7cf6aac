// Texts that explain why a remote refused to let the user in, from what
// Git's own configuration says, and the road for a folder that is already
// on this computer.
export const connect = {
  "auth.title": "Why the remote did not let you in",
  "auth.explain": "Explain",
  "auth.loading": "Looking at how Git signs in…",
  "auth.https.configured":
    "Git asks the credential helper “{helper}” for the password or token of {url}, and the server refused what it gave. Sign in again through that helper, or store a new token in it.",
  "auth.https.not-configured":
    "No credential helper is set up for {url}, and this program never asks for passwords itself. Set one up in your personal Git configuration (for example a helper that keeps passwords in the system keyring) and store your token in it.",
  "auth.https.blocked":
    "This repository's own configuration names a credential helper, which this program does not run, for safety. Set the helper in your personal Git configuration instead.",
  "auth.https.unknown": "It could not be told which credential helper Git would use for {url}.",
  "auth.https.noHelpers": "Your Git configuration names no credential helper at all.",
  "auth.https.helpers": "Credential helpers in your Git configuration: {names}.",
  "auth.ssh.agentMissing":
    "No SSH agent is running for this program, so Git can only use a key without a passphrase. Start your SSH agent and add your key to it (ssh-add).",
  "auth.ssh.agentPresent":
    "An SSH agent is running. Check that the key the server knows is added to it (ssh-add -l lists them) and that the server has your public key.",
  "auth.ssh.commandBlocked":
    "This repository's own configuration sets the SSH command, which this program does not run. Set it in your personal Git configuration if you need it.",
  "auth.ssh.config": "Your SSH configuration file (~/.ssh/config) is used too: check its entry for this server.",
  "auth.ssh.environment": "GIT_SSH or GIT_SSH_COMMAND is set where this program started; it is not passed on to Git.",
  "auth.file": "This remote is a folder on this computer: no sign-in is involved. Check that you can read that folder.",
  "auth.noRemote": "This repository has no remote named {name}.",

  "offline.provider": "Cannot reach the provider; check the network.",
  "offline.cloud": "Cannot reach the cloud service; check the network.",
  "offline.server": "Cannot reach the server; check the network.",

  "accounts.device.address": "The page:",
  "accounts.device.copy": "Copy the address",
  "accounts.device.copied": "Copied",
  "accounts.providers.deviceGitlab": "GitLab connects with a personal access token: create one on GitLab and paste it above.",
  "accounts.providers.deviceUnavailable": "This copy of the program cannot sign in to GitHub with a code. Connect with a personal access token instead.",

  "accounts.sharing.rulesTitle": "What is shared",
  "accounts.sharing.ruleKind": "Share or leave out",
  "accounts.sharing.ruleInclude": "Share",
  "accounts.sharing.ruleExclude": "Leave out",
  "accounts.sharing.rulePath": "File or folder",
  "accounts.sharing.ruleFolder": "Folder",
  "accounts.sharing.ruleRemove": "Remove",
  "accounts.sharing.ruleAdd": "Add a file or folder",
  "accounts.sharing.settingsTitle": "Settings",
  "accounts.sharing.mode": "Recipients may",
  "accounts.sharing.mode.read-only": "Only read",
  "accounts.sharing.mode.pr-bridge": "Propose changes",
  "accounts.sharing.pushTarget": "Their changes arrive as",
  "accounts.sharing.pushTarget.pull-request": "A pull request",
  "accounts.sharing.pushTarget.direct": "Commits on the branch",
  "accounts.sharing.pauseResume": "Delivery",
  "accounts.sharing.action.none": "Leave as it is",
  "accounts.sharing.action.pause": "Pause",
  "accounts.sharing.action.resume": "Resume",
  "accounts.sharing.grantsTitle": "People with access",
  "accounts.sharing.role.read": "Can read",
  "accounts.sharing.role.write": "Can propose changes",
  "accounts.sharing.branchesTitle": "Shared branches",
  "accounts.sharing.pathHidden": "(path no longer kept)",

  "catalogue.clone.localFolder":
    "This is a folder on this computer. To work with a repository that is already here, add it with “Add existing folder” instead of cloning it.",
  "catalogue.clone.useAdd": "Add existing folder",
} as const;

// Words of a transport that could not reach its peer, whoever reports them.
const UNREACHABLE =
  /could not resolve host|couldn't resolve|name or service not known|temporary failure in name resolution|connection refused|network is unreachable|no route to host|failed to connect|connection timed out|operation timed out|could not connect to server|connection reset/i;

/**
 * "Cannot reach …; check the network." for a failure that only says the
 * network or the server could not be reached, instead of the transport's
 * own words; null for every other failure.
 */
export function cannotReach(code: string | null, words: string): string | null {
  if (code === "KVR-PROVIDER-0001") return connect["offline.provider"];
  if (code === "KVR-CLOUD-0503") return connect["offline.cloud"];
  if (!UNREACHABLE.test(words)) return null;
  if (code?.startsWith("KVR-PROVIDER")) return connect["offline.provider"];
  if (code?.startsWith("KVR-CLOUD")) return connect["offline.cloud"];
  return connect["offline.server"];
}
