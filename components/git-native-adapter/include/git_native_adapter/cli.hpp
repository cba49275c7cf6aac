#pragma once
// Small text rules of the runner shared with its callers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_native_adapter::cli {

// The error tail of a text: trimmed; when longer than 600 bytes, "…" and the
// last 600 bytes (starting at a character boundary).
std::string tail(std::string_view text);

// The version token of `git --version` output ("git version 2.43.0" gives
// "2.43.0"); none when the text does not have that form.
std::optional<std::string> parse_version(std::string_view output);

// The index of the subcommand in git's argument list, skipping global
// options (and the values of those that take one); none when there is none.
std::optional<std::size_t> locate_subcommand(const std::vector<std::string>& args);

// Subcommands that only read the repository; they run without hooks.
bool is_read_only_subcommand(std::string_view subcommand);

// Whether the subcommand at `sub` is "stash show" (which prints diffs like
// `git diff`).
bool is_stash_show(const std::vector<std::string>& args, std::size_t sub);

// Whether the subcommand at `sub` merges content into the working tree and
// so would use a merge driver (merge, pull, rebase, cherry-pick, revert, am,
// stash apply/pop/branch, checkout/switch with --merge).
bool merges_into_worktree(const std::vector<std::string>& args, std::size_t sub);

// Whether the run is `git config` without its editor: it starts no program.
bool only_reads_config(const std::vector<std::string>& args);

// Whether the subcommand at `sub` may contact a remote.
bool contacts_remote(const std::vector<std::string>& args, std::size_t sub);

}  // namespace git_native_adapter::cli
