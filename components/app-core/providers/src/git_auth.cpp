/*
 * Builds a report on how git would authenticate for a user and, optionally, for one repository's
 * remotes, and runs an access test on a single remote. The report starts from one git config
 * listing, which is parsed into records; those records feed the HTTPS, SSH and per-remote parts.
 * HTTPS remotes also get a lookup of the helper git would pick for their URL. SSH facts come from
 * the environment and file system. The access test works separately: it lays its outcome over
 * freshly refreshed remotes and stores them.
 */
#include "app_core/providers/git_auth.hpp"

#include <cstdlib>

#include "git_domain/text.hpp"
#include "repo_discovery/open.hpp"

namespace app_core::providers {

using git_domain::KvrError;
using git_domain::Result;

namespace {

// Passed to each git command on its own, not to the report as a whole: with three HTTPS remotes
// the config listing plus two lookups per remote make up to seven such runs.
constexpr std::chrono::seconds kDiagnosticRunLimit{5};

// A variable set to an empty string still counts as set, because getenv returns null only for a
// missing one.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

// Expects scope, tab, origin, tab, then key and value parted by a blank. "global", "file:x" and
// "credential.helper store" joined by tabs give scope Global, key "credential.helper" and value
// "store". Records keep the listing's order, and the origin is dropped.
std::vector<GitAuthConfigRecord> parse_git_auth_config_records(std::string_view listing) {
  std::vector<GitAuthConfigRecord> out;
  std::size_t start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    std::string_view line =
        listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Advance before the checks below, since their continue statements would otherwise read the
    // same line forever. A last line without a newline is still parsed.
    start = end == std::string_view::npos ? listing.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    // Only the first two tabs separate columns, so a later tab stays inside the value.
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    const std::string scope = git_domain::text::ascii_lower(git_domain::text::trim(line.substr(0, tab1)));
    const std::string_view rest = line.substr(tab2 + 1);
    GitAuthConfigRecord record;
    if (scope == "system") {
      record.scope = git_domain::GitConfigScope::System;
    } else if (scope == "global") {
      record.scope = git_domain::GitConfigScope::Global;
    } else if (scope == "local") {
      record.scope = git_domain::GitConfigScope::Local;
    } else if (scope == "worktree") {
      record.scope = git_domain::GitConfigScope::Worktree;
    } else if (scope == "command") {
      record.scope = git_domain::GitConfigScope::Command;
    } else {
      // An unfamiliar scope word keeps its record, so the setting still reaches the checks that
      // read the records.
      record.scope = git_domain::GitConfigScope::Unknown;
    }
    // The first blank ends the key and later ones belong to the value: "credential.helper cache
    // --timeout=300" gives the value "cache --timeout=300". Without a blank, the value keeps its
    // default.
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) {
      record.key = git_domain::text::ascii_lower(git_domain::text::trim(rest));
    } else {
      record.key = git_domain::text::ascii_lower(git_domain::text::trim(rest.substr(0, blank)));
      record.value = std::string(rest.substr(blank + 1));
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Reads the remote's URL, then asks git which helper applies to that URL. An empty optional means
// no helper was found or a command did not succeed; an error means a run itself failed, which the
// report records differently.
Result<std::optional<std::string>> remote_effective_helper(const git_native_adapter::GitCli& git,
                                                           std::string_view remote_name) {
  // The "--" ends git's options, so a remote name starting with a dash is still taken as a name.
  KVR_TRY(auto url_run,
          git.run_bounded_env({"remote", "get-url", "--", std::string(remote_name)}, kDiagnosticRunLimit, true, {}));
  if (!url_run.success()) return std::optional<std::string>();
  const std::string url(git_domain::text::trim(url_run.text()));
  if (url.empty()) return std::optional<std::string>();
  // The URL is an argument, visible to other processes: never with a password.
  KVR_TRY(auto helper_run, git.run_bounded_env({"config", "--get-urlmatch", "credential.helper",
                                                git_domain::url_without_password(url)},
                                               kDiagnosticRunLimit, true, {}));
  // git config exits with 1 when no setting matches, so an unsuccessful run is read as no helper.
  if (!helper_run.success()) return std::optional<std::string>();
  const std::string text = helper_run.text();
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = git_domain::text::trim(
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The first line with text wins; blank lines before it are passed over.
    if (!line.empty()) return std::optional<std::string>(std::string(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::optional<std::string>();
}

Result<git_native_adapter::GitCli> diagnostics_git_cli(const std::optional<std::filesystem::path>& git_program,
                                                        const std::optional<KvrError>& runtime_problem) {
  if (!git_program) {
    // The recorded runtime problem says why there is no program, so it takes precedence over the
    // general not-found error. When a program exists, the problem is ignored.
    if (runtime_problem) return git_domain::fail(*runtime_problem);
    return git_domain::fail(KvrError::git_not_found());
  }
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  // A TMPDIR that names a missing directory makes the lookup fail; the fallback keeps that from
  // stopping the diagnostics.
  if (ec) temp = "/tmp";
  return git_native_adapter::GitCli(*git_program, temp);
}

// A failed config listing fails the whole report, while a failed helper lookup only marks the one
// remote it belongs to.
Result<git_domain::GitAuthenticationDiagnostics> git_authentication_diagnostics(
    const git_native_adapter::GitCli& git, const std::optional<std::string>& repository_id) {
  // Both --show-scope and --show-origin are needed: they print the two leading columns without
  // which the parser would skip the lines.
  const std::vector<std::string> args{"config", "--show-origin", "--show-scope", "--get-regexp",
                                      std::string(kGitAuthConfigPattern)};
  KVR_TRY(auto run, git.run_bounded_env(args, kDiagnosticRunLimit, true, {}));
  // Exit code 1 means that no key matched the pattern, which is a valid report with no records. A
  // run that ended without an exit code counts as a failure.
  if (!run.exit_code || (*run.exit_code != 0 && *run.exit_code != 1)) {
    return git_domain::fail(
        KvrError::git_command_failed("git config --show-origin --show-scope", run.exit_code, run.stderr));
  }
  const auto records = parse_git_auth_config_records(run.text());

  git_domain::GitAuthenticationDiagnostics report;
  report.repository_id = repository_id;
  report.config_read = git_domain::GitConfigReadState::Live;
  report.https = git_domain::https_diagnostics(records);
  const bool blocked = git_domain::has_repository_level_helper(records);

  // Without a repository id the remotes list stays empty, even though config was read.
  if (repository_id) {
    for (const auto& remote : repo_discovery::read_remotes(git)) {
      git_domain::HelperLookup lookup;
      if (remote.protocol == git_domain::RemoteProtocol::Https) {
        auto helper = remote_effective_helper(git, remote.name);
        if (helper) {
          lookup.helper = *helper;
        } else {
          // Keeps "could not be looked up" apart from "looked up, none found", where ran is left
          // alone and helper is empty.
          lookup.ran = false;
        }
      }
      report.remotes.push_back(
          git_domain::remote_authentication(remote.name, remote.url_redacted, remote.protocol, lookup, blocked));
    }
  }

  auto& ssh = report.ssh;
  const char* sock = std::getenv("SSH_AUTH_SOCK");
  std::error_code ec;
  // Only the path's existence is tested; no agent is contacted. The null test must come first, and
  // the error_code overload avoids an exception.
  const bool socket_present =
      sock != nullptr && std::filesystem::exists(std::filesystem::status(sock, ec)) && !ec;
  if (socket_present) {
    ssh.availability = git_domain::GitAuthAvailability::Available;
    ssh.socket = "present";
  } else {
    ssh.availability = git_domain::GitAuthAvailability::Unavailable;
    ssh.socket = "missing";
  }
  ssh.identities = "unknown";
  ssh.ssh_command = git_domain::ssh_command_source(records);
  ssh.ssh_variant = git_domain::ssh_variant(records);
  const char* home = std::getenv("HOME");
  ssh.ssh_config = git_domain::GitSshConfigMode::Default;
  if (home != nullptr) {
    std::error_code config_ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(home) / ".ssh/config", config_ec)) {
      ssh.ssh_config = git_domain::GitSshConfigMode::CustomConfigPresent;
    }
  }
  // Either variable is enough, as || binds tighter than the conditional operator.
  ssh.git_ssh_environment = env_set("GIT_SSH") || env_set("GIT_SSH_COMMAND") ? "filtered" : "not-set";
  return report;
}

void apply_remote_access_check(git_domain::RemoteInfo& remote, const git_domain::RemoteAccessCheck& check) {
  git_domain::apply_access_check(remote, check);
}

// The test runs first and its outcome is applied to the refreshed record, so the refresh cannot
// replace it. Any failing step returns early, without the change notification.
// refresh_remote_metadata must be set, while emit_changed may be empty.
Result<git_domain::RemoteAccessCheck> repository_test_remote(const git_native_adapter::GitCli& git,
                                                             std::string_view repository_id,
                                                             std::string_view remote_name,
                                                             const repo_discovery::Catalogue& catalogue,
                                                             const RemoteTestSteps& steps) {
  KVR_TRY(auto check, git.test_remote_access(remote_name));
  KVR_TRY(auto record, steps.refresh_remote_metadata());
  auto remotes = record.remotes;
  for (auto& remote : remotes) {
    if (remote.name == check.remote) {
      apply_remote_access_check(remote, check);
      // The complete list is handed over, not just the tested remote, so the other entries must
      // stay in it.
      KVR_TRY(auto updated, catalogue.update_remotes(repository_id, remotes));
      (void)updated;
      break;
    }
  }
  // Also reached when no remote has the tested name, because the refresh has already run.
  if (steps.emit_changed) steps.emit_changed();
  return check;
}

}  // namespace app_core::providers
