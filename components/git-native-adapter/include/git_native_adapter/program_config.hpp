#pragma once
// Configuration keys that make git start a program, and what the runner does
// when a repository sets one itself.
//
// A repository that arrived from a zip, a shared drive or someone else's
// machine brings its own .git/config (and config.worktree, and whatever they
// include). Any key there that names a program would run that program while
// the user merely looks at the repository. Every run of the runner therefore
// puts back, for each such key the repository sets, the user's own value from
// the global or system configuration (so a globally installed LFS keeps
// working), or a neutral value where the user has none. The keys that decide
// whose signatures are valid (the allowed signers, revocations, the minimum
// trust) are put back the same way. The same holds for the configuration of
// every submodule Git folder a run may enter: values given on the command
// line reach the git that runs inside a submodule too.
// The repository's configuration is read once and kept per repository (in
// the runner's Caches) until what git reads as configuration changes (see
// configuration_identity.hpp and `repository_plan`), except
// when it holds a conditional include; a configuration that cannot be read
// whole refuses every run.
//
// Consequences of neutralising: a file whose filter is switched off is
// compared as its raw bytes, so it may show as changed; a diff of a file with
// a repository-chosen text conversion shows its raw content; a merge that
// would need the repository's merge driver is refused instead; a commit signed
// by a key only the repository vouches for shows as signed by an unknown key.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"

namespace git_native_adapter::program_config {

// One entry of `git config --list --show-scope --show-origin --includes -z`.
struct ScopedEntry {
  std::string scope;   // "system", "global", "local", "worktree", "command"
  std::string origin;  // "file:<path>", "command line:", ...
  std::string key;     // as git prints it: section and name lower-cased
  std::optional<std::string> value;  // absent for a key written without "="
};

// Splits the listing above. Anything that does not have its shape is skipped.
std::vector<ScopedEntry> parse_scoped_list(std::string_view output);

// Scopes whose values the repository itself chose.
bool is_repository_scope(std::string_view scope);

// Whether `key` (lower-case section and name, subsection as written) is one
// the runner governs: it names a program git may start, or decides whose
// signatures git calls valid.
bool is_program_key(std::string_view key);

// Whether `key` steers where the network goes or whether it is checked
// (proxies, certificate checks and authorities).
bool is_network_key(std::string_view key);

// Whether `key` names a file that git's HTTP transport writes (the cookie
// jar) or switches that writing on.
bool is_written_file_key(std::string_view key);

struct Override {
  std::string key;
  std::string value;
  friend bool operator==(const Override&, const Override&) = default;
};

// What the runner applies to every run in one repository.
struct Plan {
  // Written after the runner's own forced configuration, in order.
  std::vector<Override> overrides;
  // Merge-driver keys the repository sets: runs that merge into the working
  // tree are refused, since no neutral driver keeps the merge's meaning.
  std::vector<std::string> refused_for_merging;
  // Keys git reads "first value wins" (upload and receive programs, the git
  // protocol proxy): runs that contact a remote are refused.
  std::vector<std::string> refused_for_transport;
  // A partial clone: git fetches a missing object by itself from a promisor
  // remote in the middle of a read, so every run may contact a remote and is
  // refused for the same keys (and for a promisor URL or rewrite that names
  // a program).
  bool fetches_lazily = false;
  // core.sharedRepository asks git to give the files it writes into the
  // Git folder the permissions of a group or of everyone: a file written
  // there by anything but git would not get them.
  bool shared_repository = false;
};

// `cwd` resolves relative origins (the folder git ran in).
Plan plan_for(const std::vector<ScopedEntry>& entries, const std::filesystem::path& cwd = {});

// Whether the repository-scope entries hold a conditional include, whose
// outcome depends on more than the files (the branch checked out, the Git
// folder's path, the remotes): such a plan is read again for every run.
bool has_conditional_include(const std::vector<ScopedEntry>& entries);

// Identity of one configuration file, compared before each run.
struct FileIdentity {
  std::filesystem::path path;
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity identify(const std::filesystem::path& path);

// The files a listing was read from: the repository-scope origins and every
// file an include at repository scope names (present or not), resolved
// against `cwd`. Empty when nothing in the listing came from the repository.
std::vector<std::filesystem::path> repository_files(const std::vector<ScopedEntry>& entries,
                                                    const std::filesystem::path& cwd);

// The refusal of a run that a key of the repository's own configuration
// would make start a program ("KVR-REMOTE-0413"). `while_contacting_remote`
// is set by the transport gate; the runner's own refusal (a merge that needs
// the repository's merge driver) says what it stopped instead.
git_domain::KvrError repository_program_refusal(std::string_view key, bool while_contacting_remote = false);

// Whether `folder` or one above it looks like a repository (a ".git" entry,
// or a Git directory itself), by looking at the file system only.
bool inside_repository(const std::filesystem::path& folder);

// How many times the repository configuration was read by git (for tests of
// the cache).
std::uint64_t reads_so_far();

}  // namespace git_native_adapter::program_config
