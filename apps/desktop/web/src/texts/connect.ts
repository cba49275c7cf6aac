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

  "clone.localFolder":
    "This is a folder on this computer. To work with a repository that is already here, add it with “Add existing folder” instead of cloning it.",
  "clone.useAdd": "Add existing folder",
} as const;
