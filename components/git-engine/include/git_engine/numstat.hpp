#pragma once
// git's NUL-separated per-file change listings ("--numstat -z" and
// "--name-status -z") and their conversion to the changed-file rows of the
// history and comparison views.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/file_change.hpp"

namespace parsers {

// One row of either listing.
struct NumstatEntry {
  std::optional<std::uint64_t> additions;  // absent for "-" (binary) and for name-status rows
  std::optional<std::uint64_t> deletions;
  std::string path;                        // the path after the change
  std::optional<std::string> old_path;     // the path before a rename or copy

  bool operator==(const NumstatEntry&) const = default;
};

// Rows of "--numstat -z" in git's order; a rename or copy gives one row with
// its old path.
std::vector<NumstatEntry> numstat_z(std::string_view bytes);

// Rows of "--name-status -z" in git's order, without counts.
std::vector<NumstatEntry> name_status_z(std::string_view bytes);

// One commit's files: the commit's rows, then the rows of a stash's
// untracked-files commit. With `counts_omitted` no file is called binary,
// since the missing counts mean nothing was counted.
std::vector<git_domain::ChangedFile> changed_file_for_commit(const std::vector<NumstatEntry>& rows,
                                                             const std::vector<NumstatEntry>& untracked_rows,
                                                             bool counts_omitted);

// The files of a comparison of two refs; adds every row's counts to the
// caller's running totals.
std::vector<git_domain::ChangedFile> changed_file_for_compare(const std::vector<NumstatEntry>& rows,
                                                              std::uint64_t& total_additions,
                                                              std::uint64_t& total_deletions);

}  // namespace parsers
