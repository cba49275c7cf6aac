#include "git_native_adapter/program_config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/ops.hpp"
#include "program_config_cache.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter::program_config {

namespace {

// How a key of the table is put back when the repository sets it.
enum class Kind {
  single,          // the last value wins: the user's last value, or the neutral one
  helper_list,     // a list that an empty value clears: cleared, then the user's values again
  merge_driver,    // neutral value, and runs that merge into the working tree are refused
  bang_command,    // only a value starting with "!" names a program
  // The first value git finds wins, so nothing given later replaces it: a run
  // that contacts a remote is refused instead.
  transport_refusal,
  hooks_path,      // the user's folder, else the repository's own hooks folder
};

enum class Sub { none, any, either, prefixed };

struct ProgramKey {
  std::string_view section;
  Sub sub;
  std::string_view subsection_prefix;  // for Sub::prefixed
  std::string_view name;               // "*" for every name of the section
  std::string_view neutral;
  Kind kind = Kind::single;
};

// Every configuration key with which git (or a program git starts for the
// repository, such as the LFS filter) runs a program named by the value, and
// the keys that decide whose signatures git calls valid.
// Keys whose empty value git reads as "none" are neutralised with it; where
// git would try to run an empty command, the neutral value is a program of
// the system's own choosing that does nothing harmful.
constexpr ProgramKey kProgramKeys[] = {
    // Clean/smudge filters and long-running filter processes: an empty value
    // switches the filter off; a required filter that is switched off must
    // not fail the run.
    {"filter", Sub::any, "", "clean", ""},
    {"filter", Sub::any, "", "smudge", ""},
    {"filter", Sub::any, "", "process", ""},
    {"filter", Sub::any, "", "required", "false"},
    // Diff drivers: the runner passes --no-textconv and --no-ext-diff to the
    // commands that would use them; the neutral values cover every other
    // command that might.
    {"diff", Sub::any, "", "textconv", "cat"},
    {"diff", Sub::any, "", "command", "false"},
    {"diff", Sub::none, "", "external", "false"},
    {"merge", Sub::any, "", "driver", "false", Kind::merge_driver},
    {"difftool", Sub::any, "", "cmd", "false"},
    {"difftool", Sub::any, "", "path", "false"},
    {"mergetool", Sub::any, "", "cmd", "false"},
    {"mergetool", Sub::any, "", "path", "false"},
    // Signing and verification programs (listing a signed commit verifies it).
    {"gpg", Sub::none, "", "program", "gpg"},
    {"gpg", Sub::any, "", "program", ""},  // neutral chosen per format below
    {"gpg", Sub::any, "", "defaultkeycommand", ""},
    // Whose signatures count as valid: a repository that lists its own
    // signers would make a stranger's signature show as trusted, and one that
    // lowers the minimum trust would let an unknown key pass a verified
    // merge. Trust is the user's alone: the user's own values, else no
    // trusted signers, no revocations and git's default minimum.
    {"gpg", Sub::any, "", "allowedsignersfile", "/dev/null"},
    {"gpg", Sub::any, "", "revocationfile", "/dev/null"},
    {"gpg", Sub::none, "", "mintrustlevel", "undefined"},
    // Editors, pagers and the file-system monitor.
    {"core", Sub::none, "", "fsmonitor", "false"},
    {"core", Sub::none, "", "editor", ":"},
    {"sequence", Sub::none, "", "editor", ":"},
    {"core", Sub::none, "", "pager", "cat"},
    {"pager", Sub::none, "", "*", "false"},
    // Transport: the gate refuses a network run when the repository sets
    // these; every other run gets the user's values.
    {"core", Sub::none, "", "sshcommand", "ssh"},
    {"core", Sub::none, "", "askpass", ""},
    {"core", Sub::none, "", "gitproxy", "", Kind::transport_refusal},
    {"core", Sub::none, "", "hookspath", "", Kind::hooks_path},
    {"core", Sub::none, "", "alternaterefscommand", "true"},
    {"credential", Sub::none, "", "helper", "", Kind::helper_list},
    {"credential", Sub::any, "", "helper", "", Kind::helper_list},
    {"remote", Sub::any, "", "uploadpack", "", Kind::transport_refusal},
    {"remote", Sub::any, "", "receivepack", "", Kind::transport_refusal},
    {"submodule", Sub::any, "", "update", "checkout", Kind::bang_command},
    // Programs of the LFS filter, which reads the same configuration.
    {"lfs", Sub::prefixed, "customtransfer.", "path", ""},
    {"lfs", Sub::prefixed, "extension.", "clean", ""},
    {"lfs", Sub::prefixed, "extension.", "smudge", ""},
    // Where the HTTP transport goes and whether it checks the server: a
    // repository's proxy would see every request (and a lazy fetch of a
    // partial clone makes even a read send some), its certificate settings
    // would hand the connection to whoever it names. The transport gate
    // refuses a network run outright; every other run gets the user's values.
    {"http", Sub::either, "", "proxy", ""},
    {"http", Sub::either, "", "sslverify", "true"},
    {"http", Sub::either, "", "sslcainfo", ""},
    {"http", Sub::either, "", "sslcapath", ""},
    {"http", Sub::either, "", "proxysslcainfo", ""},
    {"remote", Sub::any, "", "proxy", ""},
    // The cookie jar is written over whatever file it names when cookies are
    // saved; an empty name keeps cookies in memory only.
    {"http", Sub::either, "", "cookiefile", ""},
    {"http", Sub::either, "", "savecookies", "false"},
    // Help and browser programs.
    {"browser", Sub::any, "", "cmd", "false"},
    {"browser", Sub::any, "", "path", "false"},
    {"man", Sub::any, "", "cmd", "false"},
    {"man", Sub::any, "", "path", "false"},
};

struct SplitKey {
  std::string_view section, subsection, name;
  bool has_subsection = false;
};

SplitKey split_key(std::string_view key) {
  SplitKey out;
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  if (first == std::string_view::npos) {
    out.section = key;
    return out;
  }
  out.section = key.substr(0, first);
  out.name = key.substr(last + 1);
  if (last != first) {
    out.has_subsection = true;
    out.subsection = key.substr(first + 1, last - first - 1);
  }
  return out;
}

const ProgramKey* find_rule(std::string_view key) {
  const SplitKey k = split_key(key);
  for (const ProgramKey& rule : kProgramKeys) {
    if (k.section != rule.section) continue;
    if (rule.name != "*" && k.name != rule.name) continue;
    switch (rule.sub) {
      case Sub::none:
        if (k.has_subsection) continue;
        break;
      case Sub::any:
        if (!k.has_subsection) continue;
        break;
      case Sub::either:
        break;
      case Sub::prefixed:
        if (!k.has_subsection || !k.subsection.starts_with(rule.subsection_prefix)) continue;
        break;
    }
    return &rule;
  }
  return nullptr;
}

std::string neutral_value(const ProgramKey& rule, std::string_view key) {
  if (rule.section == "gpg" && rule.name == "program" && rule.sub == Sub::any) {
    const SplitKey k = split_key(key);
    if (k.subsection == "x509") return "gpgsm";
    if (k.subsection == "ssh") return "ssh-keygen";
    return "gpg";
  }
  return std::string(rule.neutral);
}

bool starts_with_bang(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string_view v = git_domain::text::trim(*value);
  return v.starts_with("!");
}

// git's reading of a boolean: a key without "=" is true.
bool config_true(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string v = git_domain::text::ascii_lower(git_domain::text::trim(*value));
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v.empty() || v == "false" || v == "no" || v == "off") return false;
  return v.find_first_not_of("0") != std::string::npos && v.find_first_not_of("0123456789") == std::string::npos;
}

// git's reading of core.sharedRepository: "umask" (or a mode of 0) leaves
// the permissions to the user's umask; a group's or everyone's name, an
// octal mode or a true boolean shares the files.
bool shares_files(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string v = git_domain::text::ascii_lower(git_domain::text::trim(*value));
  if (v == "umask") return false;
  if (!v.empty() && v.find_first_not_of("01234567") == std::string::npos) return v.find_first_not_of('0') != std::string::npos;
  if (v == "group" || v == "all" || v == "world" || v == "everybody") return true;
  return config_true(value);
}

// Marks a plan whose repository fetches missing objects by itself, and
// refuses it where such a fetch would start a program: the runner's
// transport refusals then hold for every run, and the URL of each promisor
// remote (and every rewrite the repository makes of URLs) must be a
// transport that runs no program.
void plan_lazy_fetches(const std::vector<ScopedEntry>& entries, Plan& plan) {
  std::string extension_remote;                        // named by extensions.partialClone
  std::vector<std::pair<std::string, bool>> flagged;   // remote.<name>.promisor, last value
  for (const ScopedEntry& e : entries) {
    if (e.key == "extensions.partialclone") {
      extension_remote = e.value ? std::string(git_domain::text::trim(*e.value)) : std::string();
      continue;
    }
    const SplitKey k = split_key(e.key);
    if (k.section != "remote" || !k.has_subsection || k.name != "promisor") continue;
    const auto it =
        std::find_if(flagged.begin(), flagged.end(), [&](const auto& f) { return f.first == k.subsection; });
    if (it == flagged.end()) {
      flagged.emplace_back(std::string(k.subsection), config_true(e.value));
    } else {
      it->second = config_true(e.value);
    }
  }
  const auto is_promisor = [&](std::string_view name) {
    if (!extension_remote.empty() && name == extension_remote) return true;
    return std::any_of(flagged.begin(), flagged.end(), [&](const auto& f) { return f.second && f.first == name; });
  };
  const bool any = !extension_remote.empty() ||
                   std::any_of(flagged.begin(), flagged.end(), [](const auto& f) { return f.second; });
  if (!any) return;
  plan.fetches_lazily = true;
  const auto refuse = [&](const std::string& key) {
    if (std::find(plan.refused_for_transport.begin(), plan.refused_for_transport.end(), key) ==
        plan.refused_for_transport.end()) {
      plan.refused_for_transport.push_back(key);
    }
  };
  for (const ScopedEntry& e : entries) {
    if (!e.value) continue;
    const SplitKey k = split_key(e.key);
    if (k.section == "remote" && k.has_subsection && k.name == "url") {
      if (is_promisor(k.subsection) && !ops::validate_remote_url_for_transport(*e.value)) refuse(e.key);
    } else if (is_repository_scope(e.scope) && k.section == "url" && k.has_subsection && k.name == "insteadof") {
      if (!ops::validate_remote_url_for_transport(k.subsection)) refuse(e.key);
    }
  }
}

std::atomic<std::uint64_t> g_reads{0};

}  // namespace

std::vector<ScopedEntry> parse_scoped_list(std::string_view output) {
  std::vector<ScopedEntry> entries;
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < output.size()) {
    const std::size_t nul = output.find('\0', pos);
    if (nul == std::string_view::npos) break;  // an unterminated tail is not an entry
    parts.push_back(output.substr(pos, nul - pos));
    pos = nul + 1;
  }
  for (std::size_t i = 0; i + 3 <= parts.size(); i += 3) {
    ScopedEntry entry;
    entry.scope = std::string(parts[i]);
    entry.origin = std::string(parts[i + 1]);
    const std::string_view raw = parts[i + 2];
    const std::size_t newline = raw.find('\n');
    entry.key = std::string(raw.substr(0, newline));
    if (newline != std::string_view::npos) entry.value = std::string(raw.substr(newline + 1));
    const bool known_scope = entry.scope == "system" || entry.scope == "global" || entry.scope == "local" ||
                             entry.scope == "worktree" || entry.scope == "command";
    if (!known_scope || entry.key.empty()) break;  // not git's listing: stop rather than guess
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool is_repository_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

bool is_program_key(std::string_view key) { return find_rule(key) != nullptr; }

bool is_written_file_key(std::string_view key) {
  const SplitKey k = split_key(key);
  return k.section == "http" && (k.name == "cookiefile" || k.name == "savecookies");
}

bool has_conditional_include(const std::vector<ScopedEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const ScopedEntry& e) {
    return is_repository_scope(e.scope) && e.key.starts_with("includeif.");
  });
}

bool is_network_key(std::string_view key) {
  const SplitKey k = split_key(key);
  if (k.section == "http") {
    return k.name == "proxy" || k.name == "sslverify" || k.name == "sslcainfo" || k.name == "sslcapath" ||
           k.name == "proxysslcainfo";
  }
  if (k.section == "remote" && k.has_subsection) return k.name == "proxy";
  return false;
}

Plan plan_for(const std::vector<ScopedEntry>& entries, const std::filesystem::path& cwd) {
  Plan plan;
  // Keys (exactly as listed) that the repository sets, in first-seen order.
  std::vector<std::string> chosen;
  for (const ScopedEntry& e : entries) {
    if (!is_repository_scope(e.scope)) continue;
    const ProgramKey* rule = find_rule(e.key);
    if (rule == nullptr) continue;
    if (rule->kind == Kind::bang_command && !starts_with_bang(e.value)) continue;
    if (std::find(chosen.begin(), chosen.end(), e.key) == chosen.end()) chosen.push_back(e.key);
  }

  bool helpers_cleared = false;
  for (const std::string& key : chosen) {
    const ProgramKey& rule = *find_rule(key);
    if (rule.kind == Kind::helper_list) {
      plan.overrides.push_back({key, ""});
      helpers_cleared = true;
      continue;
    }
    if (rule.kind == Kind::transport_refusal) {
      plan.refused_for_transport.push_back(key);
      continue;
    }
    std::optional<std::string> user_value;
    for (const ScopedEntry& e : entries) {
      if (e.key != key || is_repository_scope(e.scope) || e.scope == "command") continue;
      if (rule.kind == Kind::bang_command && starts_with_bang(e.value)) continue;
      user_value = e.value.value_or("");
    }
    std::string neutral = neutral_value(rule, key);
    if (rule.kind == Kind::hooks_path) {
      // Where git looks when nobody sets the key: "hooks" beside the
      // repository's own configuration file.
      for (const ScopedEntry& e : entries) {
        if (e.scope != "local" || !e.origin.starts_with("file:")) continue;
        std::filesystem::path origin(std::string_view(e.origin).substr(5));
        if (origin.is_relative()) origin = cwd / origin;
        neutral = (git_layout::hooks(origin.parent_path())).lexically_normal().string();
        break;
      }
    }
    plan.overrides.push_back({key, user_value ? *user_value : neutral});
    if (rule.kind == Kind::merge_driver) plan.refused_for_merging.push_back(key);
  }
  if (helpers_cleared) {
    // The helpers the user configured are listed again after the clearing
    // entries, in their order, so they keep answering.
    for (const ScopedEntry& e : entries) {
      if (is_repository_scope(e.scope) || e.scope == "command" || !e.value) continue;
      const ProgramKey* rule = find_rule(e.key);
      if (rule != nullptr && rule->kind == Kind::helper_list) plan.overrides.push_back({e.key, *e.value});
    }
  }
  plan_lazy_fetches(entries, plan);
  // The last value git reads decides.
  for (const ScopedEntry& e : entries) {
    if (e.key == "core.sharedrepository") plan.shared_repository = shares_files(e.value);
  }
  return plan;
}

FileIdentity identify(const std::filesystem::path& path) {
  FileIdentity id;
  id.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

std::vector<std::filesystem::path> repository_files(const std::vector<ScopedEntry>& entries,
                                                    const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> files;
  const auto add = [&](std::filesystem::path p) {
    p = p.lexically_normal();
    if (std::find(files.begin(), files.end(), p) == files.end()) files.push_back(std::move(p));
  };
  const auto resolve = [&](std::string_view path, const std::filesystem::path& base) {
    std::filesystem::path p(path);
    if (path.starts_with("~/")) {
      const char* home = std::getenv("HOME");
      p = std::filesystem::path(home != nullptr ? home : "") / path.substr(2);
    } else if (p.is_relative()) {
      p = base / p;
    }
    return p;
  };
  for (const ScopedEntry& e : entries) {
    if (!is_repository_scope(e.scope) || !e.origin.starts_with("file:")) continue;
    const std::filesystem::path origin = resolve(std::string_view(e.origin).substr(5), cwd);
    add(origin);
    // An include names a file whose later appearance or change must be
    // noticed too, even when it does not exist yet.
    const bool include = e.key == "include.path" || (e.key.starts_with("includeif.") && e.key.ends_with(".path"));
    if (include && e.value && !e.value->empty()) add(resolve(*e.value, origin.parent_path()));
  }
  return files;
}

git_domain::KvrError repository_program_refusal(std::string_view key, bool while_contacting_remote) {
  if (while_contacting_remote) {
    return git_domain::KvrError::make(
        "KVR-REMOTE-0413", "This repository's own configuration would run a program.",
        "\"" + std::string(key) +
            "\" is set in this repository's .git/config, which tells Git to execute a program while contacting a "
            "remote. A repository that arrived from a zip, a shared drive, or someone else's clone chose that value, "
            "not you.",
        "The network operation was not started and nothing was changed.",
        "Remove it with `git config --unset` in this repository, or move the setting to your own global Git "
        "configuration, where Tarnwick keeps honouring it.");
  }
  return git_domain::KvrError::make(
      "KVR-REMOTE-0413", "This repository's own configuration would run a program.",
      "\"" + std::string(key) +
          "\" is set in this repository's .git/config, which tells Git to execute a program while merging files. "
          "A repository that arrived from a zip, a shared drive, or someone else's clone chose that value, not you.",
      "The operation was not started and nothing was changed.",
      "Remove it with `git config --unset` in this repository, or move the setting to your own global Git "
      "configuration, where Tarnwick keeps honouring it.");
}

bool inside_repository(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::path p = folder.lexically_normal();; p = p.parent_path()) {
    if (std::filesystem::exists(git_layout::dot_git(p), ec)) return true;
    if (std::filesystem::is_regular_file(git_layout::head(p), ec) && std::filesystem::is_directory(git_layout::objects(p), ec)) {
      return true;
    }
    if (p == p.parent_path() || p.empty()) return false;
  }
}

std::uint64_t reads_so_far() { return g_reads.load(); }

// ---- cache -----------------------------------------------------------------

void PlanCache::clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
  listings_.clear();
}

std::optional<PlanCache::Cached> PlanCache::find(const std::string& key, const std::filesystem::path& folder) {
  std::string configuration;
  std::vector<FileIdentity> files;
  Cached cached;
  {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    configuration = it->second.configuration;
    files = it->second.files;
    cached = Cached{it->second.plan, it->second.index, it->second.index_signature};
  }
  for (const FileIdentity& f : files) {
    if (!(identify(f.path) == f)) return std::nullopt;
  }
  if (configuration_identity_at(folder) != configuration) return std::nullopt;
  return cached;
}

void PlanCache::store(const std::string& key, std::string configuration, std::vector<FileIdentity> files,
                      std::shared_ptr<const Plan> plan, std::optional<FileIdentity> index,
                      std::string index_signature) {
  if (configuration.empty()) return;
  const std::lock_guard lock(mutex_);
  entries_[key] =
      Entry{std::move(configuration), std::move(files), std::move(plan), std::move(index), std::move(index_signature)};
}

void PlanCache::refresh_index(const std::string& key, FileIdentity index) {
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it != entries_.end() && it->second.index && it->second.index->path == index.path) {
    it->second.index = std::move(index);
  }
}

void PlanCache::count_read() { g_reads.fetch_add(1); }

std::optional<std::vector<ScopedEntry>> PlanCache::find_listing(const std::string& key,
                                                                const std::filesystem::path& git_dir) {
  Listing listing;
  {
    const std::lock_guard lock(mutex_);
    const auto it = listings_.find(key);
    if (it == listings_.end()) return std::nullopt;
    listing = it->second;
  }
  for (const FileIdentity& f : listing.files) {
    if (!(identify(f.path) == f)) return std::nullopt;
  }
  if (configuration_identity_at(git_dir) != listing.configuration) return std::nullopt;
  return std::move(listing.entries);
}

void PlanCache::store_listing(const std::string& key, std::string configuration, std::vector<FileIdentity> files,
                              std::vector<ScopedEntry> entries) {
  if (configuration.empty()) return;
  const std::lock_guard lock(mutex_);
  listings_[key] = Listing{std::move(configuration), std::move(files), std::move(entries)};
}

}  // namespace git_native_adapter::program_config
