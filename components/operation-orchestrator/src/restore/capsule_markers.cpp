// The state of an operation in progress in the git directory: the markers a
// capsule saved written back, and one that stopped after the capsule was
// taken cleared away.

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "capsule_apply.hpp"
#include "capsule_reading.hpp"
#include "git_domain/atomic_file.hpp"

namespace operation_orchestrator::restore_detail {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kOperationMarkers = {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD",
                                                               "ORIG_HEAD", "MERGE_MSG"};

}  // namespace

std::uint32_t restore_operation_markers(const CapsuleSource& source, const RepoLayout& layout) {
  std::uint32_t count = 0;
  for (std::string_view marker : kOperationMarkers) {
    const auto saved = source.entry("operation-state/" + std::string(marker));
    if (!saved) continue;
    const fs::path file = layout.git_dir / std::string(marker);
    if (read_bytes(file) == saved) {
      ++count;
      continue;
    }
    if (git_domain::atomic_file::write(file, *saved, 0644)) ++count;
  }
  return count;
}

std::uint32_t clear_operation_in_progress(const CapsuleSource& source, const RepoLayout& layout) {
  // ORIG_HEAD and FETCH_HEAD are notes of earlier commands, not an
  // operation in progress; the others are.
  for (std::string_view saved : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "BISECT_LOG", "rebase-merge.dir",
                                 "rebase-apply.dir"}) {
    if (source.entry("operation-state/" + std::string(saved))) return 0;
  }
  std::error_code ec;
  auto present = [&](std::string_view name) { return fs::exists(fs::symlink_status(layout.git_dir / std::string(name), ec)); };
  bool in_progress = false;
  for (std::string_view name : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "REBASE_HEAD", "rebase-merge",
                                "rebase-apply", "sequencer"}) {
    in_progress = in_progress || present(name);
  }
  if (!in_progress) return 0;
  // Left in place, these would turn the next commit into a merge, or let an
  // "abort" wipe what the restore just brought back; the pseudo-refs the
  // stopped operation wrote would still name its commits. The capsule taken
  // before this restore keeps them.
  std::uint32_t removed = 0;
  std::vector<std::string_view> names = {"MERGE_HEAD",  "MERGE_MSG",    "MERGE_MODE",   "AUTO_MERGE",
                                         "CHERRY_PICK_HEAD", "REVERT_HEAD", "REBASE_HEAD", "rebase-merge",
                                         "rebase-apply", "sequencer"};
  // ORIG_HEAD is git's note of where HEAD was before the last command that
  // moved it; the capsule's own copy has been written back already. One the
  // capsule did not have was written by the operation.
  if (!source.entry("operation-state/ORIG_HEAD")) names.emplace_back("ORIG_HEAD");
  for (std::string_view name : names) {
    if (!present(name)) continue;
    if (fs::remove_all(layout.git_dir / std::string(name), ec) > 0 && !ec) ++removed;
  }
  return removed;
}

}  // namespace operation_orchestrator::restore_detail
