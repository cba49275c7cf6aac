/*
 * Turns a list of git configuration entries into a summary of how git would authenticate over SSH
 * and HTTPS. Values are trimmed before they are judged, and helper values pass through
 * safe_helper_name, so command lines and paths are not copied into the results. The remote summary
 * does not read the entries itself: its caller supplies the helper lookup and a flag of the kind
 * has_repository_level_helper computes.
 */
#include "git_domain/auth_diagnostics.hpp"

#include <algorithm>

#include "git_domain/text.hpp"

namespace git_domain {

namespace {

constexpr std::string_view kCustomHelper = "custom helper";
constexpr std::size_t kMaxHelperNameChars = 80;

std::string_view trimmed(const GitConfigEntry& e) { return text::trim(e.value); }

// The last match wins, and a later blank entry does not displace an earlier value. The pointer
// refers into the caller's vector and is valid only as long as that is unchanged.
const GitConfigEntry* last_with_value(const std::vector<GitConfigEntry>& entries, std::string_view key) {
  const GitConfigEntry* found = nullptr;
  for (const auto& e : entries) {
    if (e.key == key && !trimmed(e).empty()) found = &e;
  }
  return found;
}

// The plain key must be excluded by name: "credential.helper" passes both the prefix and the
// suffix test, because the two may share its single dot.
bool is_url_helper_key(std::string_view key) {
  return key != "credential.helper" && key.starts_with("credential.") && key.ends_with(".helper");
}

}  // namespace

std::string safe_helper_name(std::string_view value) {
  const std::string_view v = text::trim(value);
  // A leading "!" marks a shell command and a slash or backslash marks a path; either could reveal
  // more than a name.
  if (v.empty() || v.front() == '!' || v.find('/') != std::string_view::npos ||
      v.find('\\') != std::string_view::npos) {
    return std::string(kCustomHelper);
  }
  // White space means arguments, so "cache --timeout=300" becomes "custom helper" while "cache" is
  // kept. The limit counts characters, not bytes.
  if (!text::is_valid_utf8(v) || text::char_count(v) > kMaxHelperNameChars || text::contains_white_space(v) ||
      text::contains_control(v)) {
    return std::string(kCustomHelper);
  }
  return std::string(v);
}

std::string url_without_password(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority_start);
  const std::string_view authority =
      url.substr(authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                          : authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start));
  out.append(authority.substr(0, colon));
  out.append(url.substr(authority_start + at));
  return out;
}

GitSshCommandSource ssh_command_source(const std::vector<GitConfigEntry>& entries) {
  const GitConfigEntry* e = last_with_value(entries, "core.sshcommand");
  if (e == nullptr) return GitSshCommandSource::GitDefault;
  switch (e->scope) {
    case GitConfigScope::System: return GitSshCommandSource::ConfiguredSystem;
    case GitConfigScope::Global: return GitSshCommandSource::ConfiguredGlobal;
    case GitConfigScope::Local:
    case GitConfigScope::Worktree: return GitSshCommandSource::ConfiguredRepositoryBlocked;
    default: return GitSshCommandSource::Unknown;
  }
}

std::optional<GitSshVariant> ssh_variant(const std::vector<GitConfigEntry>& entries) {
  const GitConfigEntry* e = last_with_value(entries, "ssh.variant");
  if (e == nullptr) return std::nullopt;
  // The variant's JSON texts are git's own names for it; anything else git
  // would not recognise either is custom.
  return json::from_text<GitSshVariant>(text::ascii_lower(trimmed(*e))).value_or(GitSshVariant::Custom);
}

GitHttpsDiagnostics https_diagnostics(const std::vector<GitConfigEntry>& entries) {
  GitHttpsDiagnostics out;
  const GitConfigEntry* use_http_path = nullptr;
  for (const auto& e : entries) {
    // Noted before the blank check, so the last entry counts even when its value is empty, and
    // then reads as disabled.
    if (e.key == "credential.usehttppath") use_http_path = &e;
    if (trimmed(e).empty()) continue;
    if (is_url_helper_key(e.key)) {
      ++out.host_specific_rules;
      continue;
    }
    if (e.key != "credential.helper") continue;
    const std::string name = safe_helper_name(e.value);
    // Entries merge by their reduced name: "store" twice in Global and once in Local gives one
    // item with 3 occurrences and two scopes. Different custom commands likewise share one item.
    auto it = std::find_if(out.helpers.begin(), out.helpers.end(), [&](const auto& h) { return h.name == name; });
    if (it == out.helpers.end()) {
      out.helpers.push_back(GitCredentialHelperDiagnostic{name, 0, {}});
      // Adding an item may invalidate the iterator, so it is taken afresh.
      it = std::prev(out.helpers.end());
    }
    ++it->occurrences;
    if (std::find(it->scopes.begin(), it->scopes.end(), e.scope) == it->scopes.end()) it->scopes.push_back(e.scope);
  }
  if (use_http_path != nullptr) {
    const std::string lowered = text::ascii_lower(trimmed(*use_http_path));
    const bool enabled = lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
    out.use_http_path = enabled ? "enabled" : "disabled";
    out.use_http_path_scope = use_http_path->scope;
  }
  return out;
}

bool has_repository_level_helper(const std::vector<GitConfigEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const GitConfigEntry& e) {
    return (e.key == "credential.helper" || is_url_helper_key(e.key)) && !trimmed(e).empty() &&
           (e.scope == GitConfigScope::Local || e.scope == GitConfigScope::Worktree);
  });
}

GitRemoteAuthentication remote_authentication(std::string remote, std::string url_redacted, RemoteProtocol protocol,
                                              const HelperLookup& lookup, bool repository_level_helper) {
  GitRemoteAuthentication out{std::move(remote), std::move(url_redacted), protocol, std::nullopt,
                              GitAuthHelperStatus::NotConfigured};
  if (protocol != RemoteProtocol::Https) return out;
  // A lookup that did not run stays Unknown, even when a repository-level helper exists.
  if (!lookup.ran) {
    out.helper_status = GitAuthHelperStatus::Unknown;
    return out;
  }
  if (lookup.helper && !text::trim(*lookup.helper).empty()) {
    out.effective_helper = safe_helper_name(*lookup.helper);
    out.helper_status = GitAuthHelperStatus::Configured;
  }
  // Comes last so that Blocked replaces either earlier status; effective_helper keeps the name
  // that was found.
  if (repository_level_helper) out.helper_status = GitAuthHelperStatus::Blocked;
  return out;
}

}  // namespace git_domain
