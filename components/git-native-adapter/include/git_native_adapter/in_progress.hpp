#pragma once
// What of an operation under way a Git folder holds, read from git's
// markers alone (git_domain/git_markers.hpp): the one answer to "is
// something in progress" for the status the screens show, the engine's
// snapshot, the flight recorder, the doctor and the restore. It reads only
// file-system metadata and the start of the sequencer's todo; it starts no
// process and keeps nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/git_markers.hpp"
#include "git_domain/repository_facts.hpp"

namespace git_native_adapter::ops {

struct InProgress {
  // The markers found that say an operation is under way, in the order
  // git's status tests them and as it tests them: MERGE_HEAD, BISECT_LOG
  // and the two rebase folders whatever stands at their names (a folder
  // named MERGE_HEAD, a pipe), the other file markers as files (git reads
  // them as ids), the sequencer folder only while its todo names a next
  // pick or revert; links followed, what cannot be examined is absent. A
  // note of an earlier command (ORIG_HEAD) or a part of an operation's
  // state alone (a REBASE_HEAD left behind) is never among them.
  std::vector<const git_domain::git_markers::Marker*> markers;
  // The operation, as the first of them decides it.
  std::optional<git_domain::OperationInProgressKind> kind;

  bool has(const git_domain::git_markers::Marker& marker) const;
  // Their names in ascending byte order.
  std::vector<std::string> sorted_names() const;
};

InProgress in_progress(const std::filesystem::path& git_dir);

// Whether `marker` is in the Git folder in its shape (a file as a file, a
// folder as a folder; links followed, what cannot be examined is absent).
bool marker_present(const std::filesystem::path& git_dir, const git_domain::git_markers::Marker& marker);

}  // namespace git_native_adapter::ops
