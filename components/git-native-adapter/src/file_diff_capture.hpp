#pragma once
// The file-diff read shared by the diff view and partial staging: the
// parsed diff together with the exact bytes git printed, from which partial
// changes are written.

#include <string>
#include <string_view>

#include "git_domain/diff.hpp"
#include "git_domain/file_diff.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {

class GitCli;

struct CapturedFileDiff {
  git_domain::FileDiff diff;  // state token set
  std::string raw;            // git's diff output; empty for an untracked file read directly
};

// The beginning of a diff whose output ran over the cap: `kept` (the first
// bytes git printed) is cut back to its last whole line and parsed, and the
// diff carries both sizes. Moved blocks are not marked, since their other
// halves may lie in the part left out.
git_domain::FileDiff beginning_of_diff(std::string& kept, std::uint64_t total, std::string_view path, bool staged);

// file_diff_with_display for an already normalised path and validated
// options, keeping the raw output of the diff that was parsed.
git_domain::Result<CapturedFileDiff> capture_file_diff(const GitCli& git, const std::string& path, bool staged,
                                                       const git_domain::DiffDisplayOptions& options);

}  // namespace git_native_adapter
