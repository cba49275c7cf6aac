/*
 * Reads and writes Git's author identity by running git config, and lists the credentials and
 * signing key that Git is set up to use. Reads go through git_config_value(), which separates an
 * unset key from a failed read; the identity functions call it for name and email in each scope.
 * git_author_identity_set() validates, obtains the repository's runner, checks Safe Mode, writes
 * name then email, and reads the result back before reporting success. identity_list() uses the
 * same reader with a runner of its own and shapes the answers as JSON. No state is kept between
 * calls, so Git's configuration is the sole record.
 */
#include "git_identities.hpp"

#include <filesystem>
#include <system_error>

#include "git_domain/kvr_error.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "core_support.hpp"

namespace app_core {

using git_domain::KvrError;
using git_native_adapter::GitCli;
using git_native_adapter::GitOutput;

namespace {

// kRuntimeCode marks a single git config call that failed; kOperationCode marks an identity update
// that was refused, half done or not confirmed.
constexpr std::string_view kRuntimeCode = "KVR-GIT-RUNTIME-0003";
constexpr std::string_view kOperationCode = "KVR-OPERATION-0001";
// The limits count characters as char_count() does, not bytes. The error text for names spells out
// 256 itself, so change both together.
constexpr std::size_t kMaxNameChars = 256;
constexpr std::size_t kMaxEmailChars = 320;

// exit_code can be empty, in which case there is no number to show.
std::string exit_text(const GitOutput& out) {
  return out.exit_code ? std::to_string(*out.exit_code) : std::string("unknown");
}

std::string trimmed(std::string_view s) { return std::string(git_domain::text::trim(s)); }

std::string scope_label(git_domain::GitAuthorIdentityScope scope) {
  return scope == git_domain::GitAuthorIdentityScope::Repository ? "this repository" : "your global Git configuration";
}

// Must agree with scope_label(): both treat Repository as one case and everything else as global,
// so messages name the scope that was really written.
std::string_view scope_option(git_domain::GitAuthorIdentityScope scope) {
  return scope == git_domain::GitAuthorIdentityScope::Repository ? "--local" : "--global";
}

using detail::temp_dir;

}  // namespace

git_domain::Result<std::optional<std::string>> git_config_value(const GitCli& git,
                                                                std::optional<std::string_view> scope,
                                                                std::string_view key) {
  std::vector<std::string> args{"config"};
  // With no scope option Git merges its configuration files and --get returns the value that wins.
  if (scope) args.emplace_back(*scope);
  args.emplace_back("--get");
  args.emplace_back(key);
  KVR_TRY(auto out, git.run_with_env_allow_failure(args, {}));
  // Exit code 0 means a value was found. One that is blank after trimming is reported as none, so
  // callers need not tell an empty name from an unset one.
  if (out.exit_code == 0) {
    auto value = trimmed(out.text());
    if (value.empty()) return std::optional<std::string>();
    return std::optional(std::move(value));
  }
  // git config --get exits with 1 when the key is not set, which is an ordinary answer. Other
  // codes, and an absent exit code, fall through to the error below, so a broken configuration
  // file is not mistaken for an unset key.
  if (out.exit_code == 1) return std::optional<std::string>();
  return git_domain::fail(KvrError::make(
      std::string(kRuntimeCode), "Git could not read its configuration.",
      "Git could not read " + std::string(key) + " from the requested configuration scope (exit code " +
          exit_text(out) + "). " + trimmed(out.stderr),
      "No Git configuration or repository files were changed.",
      "Check that Git can read its configuration files, then try again."));
}

git_domain::Status git_config_set_value(const GitCli& git, std::string_view scope, std::string_view key,
                                        std::string_view value) {
  // A plain set fails when the key already has several values; --replace-all leaves exactly one,
  // so the later read back finds the value written here.
  KVR_TRY(auto out, git.run_with_env_allow_failure(
                        {"config", std::string(scope), "--replace-all", std::string(key), std::string(value)}, {}));
  if (out.success()) return {};
  return git_domain::fail(KvrError::make(
      std::string(kRuntimeCode), "Git could not save the author identity.",
      "Git rejected the update to " + std::string(key) + " (exit code " + exit_text(out) + "). " +
          trimmed(out.stderr),
      "No commit was created. Git may have retained an earlier value for this identity field.",
      "Check the Git configuration file and retry the identity update."));
}

// Unlike git_config_value(), this drops errors and does not look at the exit code: an unset key
// and a git that cannot run both give an empty list.
std::vector<std::string> git_config_list(const GitCli& git, std::string_view scope, std::string_view key) {
  std::vector<std::string> values;
  auto out = git.run_allow_failure({"config", std::string(scope), "--get-all", std::string(key)});
  if (!out) return values;
  const std::string text = out->text();
  std::size_t start = 0;
  // For "a\n\nb" (size 4) start takes the values 0, 2 and 3, giving "a", a skipped blank and "b",
  // then 5 ends the loop. The last line therefore needs no newline after it.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = trimmed(std::string_view(text).substr(start, end - start));
    if (!line.empty()) values.push_back(std::move(line));
    start = end + 1;
  }
  return values;
}

// Name and email are independent: either may be none while the other is set. A failed read of one
// fails the whole identity.
git_domain::Result<git_domain::GitAuthorIdentity> git_author_identity_in_scope(const GitCli& git,
                                                                               std::optional<std::string_view> scope) {
  git_domain::GitAuthorIdentity identity;
  KVR_TRY(identity.name, git_config_value(git, scope, "user.name"));
  KVR_TRY(identity.email, git_config_value(git, scope, "user.email"));
  return identity;
}

git_domain::Result<git_domain::GitAuthorIdentityConfiguration> git_author_identity_read(const GitCli& git) {
  git_domain::GitAuthorIdentityConfiguration configuration;
  // --local only works inside a repository, so `git` must be a runner placed in one; elsewhere
  // this first read fails and the other scopes are not tried.
  KVR_TRY(configuration.repository, git_author_identity_in_scope(git, "--local"));
  KVR_TRY(configuration.global, git_author_identity_in_scope(git, "--global"));
  KVR_TRY(configuration.effective, git_author_identity_in_scope(git, std::nullopt));
  return configuration;
}

git_domain::Result<git_domain::GitAuthorIdentityUpdate> validated_author_identity(
    const git_domain::GitAuthorIdentityUpdate& update) {
  using git_domain::text::char_count;
  using git_domain::text::contains_control;
  // Trimming comes before the checks, so a name of only spaces counts as empty and the limits
  // apply to what would be stored. The trimmed copy is returned, and callers must write that one.
  git_domain::GitAuthorIdentityUpdate out{trimmed(update.name), trimmed(update.email), update.scope};
  if (out.name.empty()) return git_domain::fail(KvrError::invalid_input("Git author name cannot be empty."));
  if (char_count(out.name) > kMaxNameChars) {
    return git_domain::fail(KvrError::invalid_input("Git author name must be 256 characters or fewer."));
  }
  if (contains_control(out.name)) {
    return git_domain::fail(KvrError::invalid_input("Git author name cannot contain control characters."));
  }
  // This checks the shape and does not parse the address: "a@b" passes, "ada" and "ada b@c" do
  // not. White space around the address is already gone, so only inner white space is refused.
  if (out.email.empty() || out.email.find('@') == std::string::npos ||
      git_domain::text::contains_white_space(out.email)) {
    return git_domain::fail(
        KvrError::invalid_input("Enter a Git author email address such as ada@example.com."));
  }
  if (char_count(out.email) > kMaxEmailChars || contains_control(out.email)) {
    return git_domain::fail(
        KvrError::invalid_input("Git author email must be a normal address without control characters."));
  }
  return out;
}

git_domain::Result<git_domain::GitAuthorIdentityConfiguration> git_author_identity_set(
    const git_domain::GitAuthorIdentityUpdate& update, const RepositoryGitLookup& repository_git,
    const RepositorySafeModeLookup& safe_mode) {
  KVR_TRY(auto valid, validated_author_identity(update));
  // The repository's runner is needed for the global scope too, because the read back at the end
  // covers the repository's own configuration.
  KVR_TRY(auto git, repository_git());
  const auto label = scope_label(valid.scope);
  const auto option = scope_option(valid.scope);
  // An empty safe_mode function skips the check. If the lookup itself fails, the update stops
  // before anything is written.
  if (valid.scope == git_domain::GitAuthorIdentityScope::Repository && safe_mode) {
    KVR_TRY(const bool in_safe_mode, safe_mode());
    if (in_safe_mode) {
      return git_domain::fail(KvrError::make(
          std::string(kOperationCode), "This repository is open in Safe Mode.",
          "Tarnwick does not write to a repository's configuration while that repository is in Safe Mode, because "
          "its index or HEAD is not trustworthy.",
          "No configuration file was written. The identity Git is currently using is unchanged.",
          "Repair the repository from Doctor and rescan, or save this identity to your global Git configuration "
          "instead."));
    }
  }
  // The two writes are separate git runs and nothing undoes the first. A failure here stops before
  // the email is tried; a failure of the email leaves the new name in place, which is why that
  // case has its own message.
  KVR_TRY_STATUS(git_config_set_value(git, option, "user.name", valid.name));
  if (auto email = git_config_set_value(git, option, "user.email", valid.email); !email) {
    return git_domain::fail(KvrError::make(
        std::string(kOperationCode), "Git could not save the complete author identity.",
        "Git saved the author name in " + label + " but rejected the email. The name may have changed. " +
            email.error().summary(),
        "No commit was created. Re-open Settings to read the identity Git is currently using.",
        "Correct the Git configuration problem, then save the name and email again."));
  }
  KVR_TRY(auto configuration, git_author_identity_read(git));
  // The comparison uses the scope just written, not the effective identity: a repository's own
  // name can override the global one, and a correct global write would then look like a failure.
  const auto& written = valid.scope == git_domain::GitAuthorIdentityScope::Repository ? configuration.repository
                                                                                       : configuration.global;
  // Reading trims values, so this match relies on valid holding trimmed text as well. An unset
  // value never equals the requested one.
  if (written.name == valid.name && written.email == valid.email) return configuration;
  return git_domain::fail(KvrError::make(
      std::string(kOperationCode), "Git did not verify the author identity change.",
      "Git did not report the requested name and email in " + label +
          " after writing them. Another Git tool may have changed the configuration at the same time.",
      "No commit was created. The app has not claimed that the identity was saved.",
      "Re-open Settings to inspect the current values, then retry after other Git tools finish."));
}

git_domain::Result<nlohmann::json> identity_list(const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
                                                 const std::optional<git_runtime::GitRuntimeProblem>& problem,
                                                 const AuthenticationDiagnosticsLookup& diagnostics) {
  // A known runtime problem explains more than the general "not found" error, so it is preferred
  // when present.
  if (!runtime) return git_domain::fail(problem ? problem->to_error() : KvrError::git_not_found());
  const GitCli git(runtime->path, temp_dir(), false);

  nlohmann::json profiles = nlohmann::json::array();
  KVR_TRY(auto identity, git_author_identity_in_scope(git, std::nullopt));
  // A profile needs both parts; with only a name or only an email the array stays empty, which is
  // not an error.
  if (identity.name && identity.email) {
    profiles.push_back({{"id", "idp-git-global"},
                        {"name", *identity.name},
                        {"email", *identity.email},
                        {"assignment", {{"kind", "global"}, {"targetLabel", "Default (git global config)"}}},
                        {"signingKeyId", nullptr},
                        {"isDefault", true}});
  }

  nlohmann::json credentials = nlohmann::json::array();
  git_domain::GitAuthenticationDiagnostics diagnosis;
  // Without a lookup the diagnosis keeps its default values; a lookup that fails makes the whole
  // list fail.
  if (diagnostics) {
    KVR_TRY(diagnosis, diagnostics());
  }
  // The agent entry is present in each successful result. Any availability other than Available is
  // shown as "missing".
  credentials.push_back({{"id", "cr-ssh-agent"},
                         {"kind", "ssh-agent"},
                         {"label", "SSH agent"},
                         {"target", "System agent"},
                         {"status", diagnosis.ssh.availability == git_domain::GitAuthAvailability::Available
                                        ? "available"
                                        : "missing"}});
  // The id is derived from the helper's name: "store" becomes "cr-helper-store".
  for (const auto& helper : diagnosis.https.helpers) {
    nlohmann::json scopes = nlohmann::json::array();
    for (auto scope : helper.scopes) scopes.push_back(git_domain::json::to_json(scope).get<std::string>());
    credentials.push_back({{"id", "cr-helper-" + helper.name},
                           {"kind", "credential-helper"},
                           {"label", helper.name},
                           {"target", "git credential helper"},
                           {"status", "available"},
                           {"scopes", std::move(scopes)},
                           {"occurrences", helper.occurrences}});
  }

  nlohmann::json signing = nlohmann::json::array();
  KVR_TRY(auto key, git_config_value(git, std::nullopt, "user.signingkey"));
  if (key) {
    KVR_TRY(auto format, git_config_value(git, std::nullopt, "gpg.format"));
    // Git's default for an unset gpg.format is openpgp, so a missing value gives "gpg". "ssh"
    // gives "ssh", while "x509" also ends up as "gpg".
    const std::string kind = format.value_or("openpgp").find("ssh") != std::string::npos ? "ssh" : "gpg";
    // The key is only read from the configuration and never tried, hence "unverified".
    signing.push_back({{"id", "sig-configured"},
                       {"kind", kind},
                       {"keyIdShort", *key},
                       {"label", "Configured signing key"},
                       {"status", "unverified"},
                       {"usedByProfileIds", nlohmann::json::array({"idp-git-global"})}});
  }
  return nlohmann::json{{"credentials", std::move(credentials)},
                        {"profiles", std::move(profiles)},
                        {"signing", std::move(signing)}};
}

}  // namespace app_core
