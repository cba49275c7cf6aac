#pragma once
// The parts of evidence capture that read the git directory and the working
// directory directly instead of asking git. None of them writes, renames or
// removes a file, and none fails: what cannot be read counts as absent.
// Every walk and every read is bounded, so a huge or hostile repository still
// ends quickly.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "repair_engine/evidence.hpp"

namespace repair_engine::evidence {

inline constexpr std::size_t kRefFilesCap = 2000;
inline constexpr std::uint32_t kLooseObjectsCap = 5000;
inline constexpr std::size_t kLfsFilesCap = 200;
inline constexpr std::uintmax_t kLfsPointerMaxBytes = 400;
inline constexpr std::size_t kLockWalkCap = 4000;
inline constexpr std::size_t kLocksKept = 50;
inline constexpr std::size_t kConfigValueChars = 120;

// Non-folder entries below `folder`, depth first (last-found folder first),
// at most `cap`. Links (to folders or files) are neither followed nor listed,
// so the walk never leaves `folder`; nor does it enter the folder `skip`.
std::vector<std::filesystem::path> walk_capped(const std::filesystem::path& folder, std::size_t cap,
                                               const std::filesystem::path& skip = {});
// The entries of `folder` that are folders (links not followed), in listing order.
std::vector<std::filesystem::path> walk_dirs_only(const std::filesystem::path& folder);

// Loose and symbolic refs under "refs", then the lines of "packed-refs".
std::vector<RefEvidence> read_loose_refs(const std::filesystem::path& git_dir);
std::vector<RefEvidence> read_packed_refs(const std::filesystem::path& git_dir);
// Branches HEAD moved away from, each once with the id of its last checkout away.
std::vector<TextPair> reflog_branch_tips(const std::filesystem::path& git_dir);
// loose_objects, loose_capped, pack_count, pack_bytes, has_multi_pack_index,
// has_commit_graph, has_alternates.
void census_objects(const std::filesystem::path& git_dir, EvidencePack& pack);
// op_markers, rebase_dir, rebase_progress.
void read_operation_markers(const std::filesystem::path& git_dir, EvidencePack& pack);
// Marks broken links of listed worktrees, or adds registrations git's list hid.
void capture_worktree_registrations(const std::filesystem::path& git_dir, EvidencePack& pack);
// Entries of the repository's own config file that make git run programs.
std::vector<TextPair> scan_risky_config(const std::filesystem::path& git_dir);
// Complaints about the working directory's ".gitmodules".
std::vector<std::string> check_gitmodules(const std::filesystem::path& work_dir);
// Git LFS pointer files that do not parse or whose object is missing.
std::vector<TextPair> check_lfs_pointers(const std::filesystem::path& work_dir);
// Lock files of the git directory, the first 50 in walk order.
std::vector<LockEvidence> capture_locks(const std::filesystem::path& git_dir);
// Whether the process list shows a process named "git". `ps` is the program
// to ask; absent means "/bin/ps", else "/usr/bin/ps".
bool live_git_process(const std::optional<std::filesystem::path>& ps = std::nullopt);

// Whether a remote or submodule URL is usable at all (no network access).
bool remote_url_plausible(std::string_view url);

// A decimal unsigned 32-bit number with one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace repair_engine::evidence
