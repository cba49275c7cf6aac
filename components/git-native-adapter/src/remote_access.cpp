// Explaining a failed remote lookup, and reading the remote's default branch.
#include "git_native_adapter/remote_access.hpp"

#include <array>
#include <string>
#include <vector>

#include "git_domain/text.hpp"

namespace git_native_adapter {

using git_domain::RemoteAccessCheck;
using git_domain::RemoteAccessStatus;

namespace {

// One row of the table: any one of the patterns is enough to select the status and message. The
// patterns must be lower case because they are searched for in lowered text; a capital letter
// would keep a pattern from ever matching.
struct FailureCause {
  std::vector<std::string_view> patterns;  // lower case
  RemoteAccessStatus status;
  std::string_view message;
};

// Tried in order; the first cause with a matching phrase decides. Causes
// that name credentials come before the general refusals, so a missing
// credential is not reported as a refusal.
const std::array<FailureCause, 8>& failure_causes() {
  // Built once, on the first call, and then shared by reference. Row order is part of the
  // behaviour: a text with both "invalid username or token" and "authentication failed" gives
  // CredentialsExpired, since that row comes before AccessDenied. A broad phrase added to an early
  // row takes over texts that later rows now decide.
  static const std::array<FailureCause, 8> causes = {{
      {{"host key verification failed", "host key is not cached"},
       RemoteAccessStatus::HostKey,
       "SSH rejected the host key. Verify the host through your normal SSH setup, then try again."},
      {{"ssl certificate problem", "certificate verify failed", "unable to get local issuer certificate",
        "server certificate verification failed"},
       RemoteAccessStatus::Certificate,
       "Git could not verify the server certificate. Check the self-hosted certificate chain or your system trust "
       "settings; do not disable verification."},
      {{"could not resolve host", "temporary failure in name resolution", "network is unreachable"},
       RemoteAccessStatus::Network,
       "The host name could not be reached. Check your network, DNS, VPN, or proxy."},
      {{"connection timed out", "connection refused", "could not connect", "failed to connect"},
       RemoteAccessStatus::HostUnreachable,
       "The remote host could not be contacted. Check the URL, network, VPN, or firewall."},
      {{"repository not found", "does not appear to be a git repository", "not found"},
       RemoteAccessStatus::RepositoryNotFound,
       "The server could not find this repository. Check the remote URL and your access."},
      {{"expired", "invalid username or token"},
       RemoteAccessStatus::CredentialsExpired,
       "Your system Git credentials were rejected or expired. Refresh them in your normal credential helper, then "
       "try again."},
      {{"terminal prompts disabled", "could not read username", "no supported authentication methods"},
       RemoteAccessStatus::CredentialsRequired,
       "Git needs credentials, but the app does not collect them. Configure SSH or your system credential helper, "
       "then try again."},
      {{"authentication failed", "permission denied", "access denied", "authorization failed"},
       RemoteAccessStatus::AccessDenied,
       "The server denied access. Check that your SSH key or system credential helper has permission for this "
       "repository."},
  }};
  return causes;
}

// Used together with the Failed status when no row of the table matches, which includes empty
// error output.
constexpr std::string_view kOtherFailure =
    "Git could not verify this remote. Check the remote URL and your normal Git setup, then try again.";

// A shell that cannot find a program (a missing remote helper or ssh)
// reports "command not found"; that says nothing about the repository, so
// only other occurrences of "not found" count for it.
bool contains_repository_not_found(std::string_view text) {
  constexpr std::string_view kPhrase = "not found";
  constexpr std::string_view kShellPrefix = "command ";
  // Every occurrence is looked at, not just the first, so "command not found" followed by
  // "repository not found" still counts.
  for (std::size_t at = text.find(kPhrase); at != std::string_view::npos; at = text.find(kPhrase, at + 1)) {
    // The size check comes first because the subtraction is unsigned: with a hit at 3, 3 - 8 would
    // wrap to a huge offset and substr would throw. In "command not found" the hit is at 8, and
    // the 8 characters before it are the prefix.
    if (at >= kShellPrefix.size() && text.substr(at - kShellPrefix.size(), kShellPrefix.size()) == kShellPrefix) {
      continue;
    }
    return true;
  }
  return false;
}

// Only the bare "not found" pattern gets the special treatment; longer patterns that contain it,
// such as "repository not found", are plain substring searches. Expects text already in lower
// case.
bool matches(std::string_view text, std::string_view pattern) {
  if (pattern == "not found") return contains_repository_not_found(text);
  return text.find(pattern) != std::string_view::npos;
}

}  // namespace

// Lowers the error text once, then walks the table until a pattern matches. The result starts out
// as the general failure, so it is complete even without a match, and `reachable` is false on
// every path. The message is one of the fixed sentences, not the text Git printed.
RemoteAccessCheck classify_remote_access_failure(std::string_view remote, std::string_view stderr_text) {
  const std::string lower = git_domain::text::ascii_lower(stderr_text);
  RemoteAccessCheck check;
  check.remote = std::string(remote);
  check.reachable = false;
  check.status = RemoteAccessStatus::Failed;
  check.message = std::string(kOtherFailure);
  for (const FailureCause& cause : failure_causes()) {
    for (const std::string_view pattern : cause.patterns) {
      if (matches(lower, pattern)) {
        check.status = cause.status;
        check.message = std::string(cause.message);
        // Returning here, rather than leaving only the inner loop, is what makes the first
        // matching row final.
        return check;
      }
    }
  }
  return check;
}

// Reads the symbolic reference line that git ls-remote --symref prints for HEAD. From "ref:
// refs/heads/main", a tab and "HEAD" it returns "refs/heads/main", the full reference name and not
// just "main". Empty output, or output without such a line, gives nullopt.
std::optional<std::string> default_branch_from_ls_remote(std::string_view output) {
  constexpr std::string_view kSymref = "ref: ";
  constexpr std::string_view kBranches = "refs/heads/";
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The view is advanced before any check, so each `continue` below moves on to the next line. A
    // last line without a newline is still read, and the then empty view ends the loop.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // Drops the carriage return of output with CRLF line ends.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kSymref)) continue;
    const std::string_view rest = line.substr(kSymref.size());
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view target = rest.substr(0, tab);
    // Symbolic references other than HEAD are passed over, since only HEAD names the default
    // branch.
    if (git_domain::text::trim(rest.substr(tab + 1)) != "HEAD") continue;
    // At least one character must follow the prefix, so a bare "refs/heads/" is refused, as is a
    // HEAD that points outside the branches.
    if (target.size() < kBranches.size() + 1 || !target.starts_with(kBranches)) continue;
    // Copied into a string because `target` only views the caller's buffer.
    return std::string(target);
  }
  return std::nullopt;
}

}  // namespace git_native_adapter
