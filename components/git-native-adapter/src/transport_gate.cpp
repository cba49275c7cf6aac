#include <string>
#include <vector>

#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/program_config.hpp"

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::Status;
using git_domain::fail;
using git_domain::text::trim;

namespace {

struct ConfigEntry {
  std::string key;    // trimmed and lower-cased
  std::string value;  // trimmed
};

KvrError program_in_repository_config(std::string_view key) {
  return program_config::repository_program_refusal(key, /*while_contacting_remote=*/true);
}

Status check_key(const ConfigEntry& entry) {
  const std::string& key = entry.key;
  if (key == "core.askpass" || key == "core.gitproxy" || key == "core.sshcommand") {
    return fail(program_in_repository_config(key));
  }
  const auto wraps = [&](std::string_view prefix, std::string_view suffix) {
    return key.size() >= prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix);
  };
  // Where the credentials go and whether the server is checked: a proxy of
  // the repository's choosing, or switched-off certificate checks, would
  // hand the user's stored credentials to whoever the repository named.
  if (program_config::is_network_key(key)) {
    const std::string value = git_domain::text::ascii_lower(entry.value);
    const bool keeps_checks = key.ends_with(".sslverify") && (value == "true" || value == "yes" || value == "on" ||
                                                               value == "1");
    if (!keeps_checks) return fail(program_in_repository_config(key));
  }
  if ((key.starts_with("credential.") && key.ends_with(".helper")) ||
      (key.starts_with("remote.") && key.ends_with(".uploadpack")) ||
      (key.starts_with("remote.") && key.ends_with(".receivepack"))) {
    return fail(program_in_repository_config(key));
  }
  // A URL rewrite in the repository's configuration turns any URL into its
  // base, so the base must itself be a safe transport.
  for (const std::string_view suffix : {std::string_view(".pushinsteadof"), std::string_view(".insteadof")}) {
    if (wraps("url.", suffix)) {
      const std::string base = key.substr(4, key.size() - 4 - suffix.size());
      return ops::validate_remote_url_for_transport(base);
    }
  }
  return git_domain::ok();
}

// Splits NUL-terminated "key\nvalue" entries. Entries without a value (no
// line feed) and entries with an empty value are not examined.
void add_entry(std::vector<ConfigEntry>& entries, std::string_view raw) {
  const std::size_t newline = raw.find('\n');
  if (newline == std::string_view::npos) return;
  ConfigEntry entry;
  entry.key = git_domain::text::ascii_lower(trim(raw.substr(0, newline)));
  entry.value = std::string(trim(raw.substr(newline + 1)));
  if (entry.value.empty()) return;
  entries.push_back(std::move(entry));
}

}  // namespace

Status GitCli::assert_transport_config_safe(std::optional<std::string_view> remote) const {
  // 1-2. The repository's own configuration. It is read with its scopes and
  // with includes followed: a file named by include.path or includeIf in
  // .git/config, and config.worktree, are as much the repository's choice as
  // .git/config itself. The user's global and the system configuration are
  // honoured as they are.
  {
    KVR_TRY(const GitOutput scoped, run_allow_failure({"config", "--list", "--show-scope", "--includes", "-z"}));
    std::vector<ConfigEntry> entries;
    bool readable = scoped.success();
    if (readable) {
      const std::string text = scoped.text();
      const auto parts = git_domain::text::terminated(text, '\0');
      for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i] == "local" || parts[i] == "worktree") add_entry(entries, parts[i + 1]);
      }
    } else {
      // A git too old to print scopes: the repository's own file with its
      // includes.
      KVR_TRY(const GitOutput local, run_allow_failure({"config", "--local", "--includes", "--list", "-z"}));
      readable = local.success();
      if (readable) {
        const std::string text = local.text();
        for (const auto part : git_domain::text::terminated(text, '\0')) add_entry(entries, part);
      }
    }
    for (const auto& entry : entries) KVR_TRY_STATUS(check_key(entry));
  }

  // 3. The remote whose URLs are about to be used.
  std::string remote_name;
  if (remote) {
    KVR_TRY_STATUS(ops::validate_remote_name(*remote));
    remote_name = std::string(trim(*remote));
  } else {
    auto head = run_allow_failure({"symbolic-ref", "--quiet", "--short", "HEAD"});
    if (head && head->success()) {
      const std::string branch(trim(head->text()));
      if (!branch.empty()) {
        auto configured = run_allow_failure({"config", "--get", "branch." + branch + ".remote"});
        if (configured && configured->success()) remote_name = std::string(trim(configured->text()));
      }
    }
    if (remote_name.empty()) {
      auto origin = run_allow_failure({"remote", "get-url", "--", "origin"});
      if (!origin || !origin->success()) return git_domain::ok();
      remote_name = "origin";
    }
  }

  // 4. Its fetch and push URLs.
  for (const bool push : {false, true}) {
    std::vector<std::string> args = {"remote", "get-url"};
    if (push) args.emplace_back("--push");
    args.emplace_back("--");
    args.push_back(remote_name);
    KVR_TRY(const GitOutput urls, run_allow_failure(args));
    if (!urls.success()) continue;
    const std::string text = urls.text();
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const std::size_t newline = text.find('\n', pos);
      const std::string_view line =
          trim(std::string_view(text).substr(pos, newline == std::string::npos ? std::string::npos : newline - pos));
      if (!line.empty()) KVR_TRY_STATUS(ops::validate_remote_url_for_transport(line));
      if (newline == std::string::npos) break;
      pos = newline + 1;
    }
  }
  return git_domain::ok();
}

}  // namespace git_native_adapter
