#pragma once
// What the checks after a run share: the list of results they add to, what
// a type's own checks are given to read, and the readers several families'
// checks use (a remote's refs, the status of named paths). Each type's own
// checks live in its family's file under operations/; the checks every run
// gets (HEAD, the index, the refs it planned to move, an operation left in
// progress) stay with the postconditions. This header knows nothing of the
// records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/fill.hpp"
#include "git_domain/operations/precondition.hpp"
#include "git_domain/operations/ref_movement.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/repository_status.hpp"
#include "git_domain/text.hpp"
#include "repo_reads/parameters.hpp"
#include "repo_reads/repo_queries.hpp"

namespace operation_orchestrator::checks {

using git_domain::operations::OperationTransaction;
using git_domain::operations::RefMovement;
using git_domain::operations::ValidationResult;

// The names every type's checks read the repository and their parameters with.
using git_domain::text::textf;
using repo_reads::params_bool;
using repo_reads::params_exact;
using repo_reads::params_opt;
using repo_reads::rev_parse;

// The results of one run's checks, in the order they were made.
class Results {
 public:
  void add(std::string description, bool passed) {
    if (!passed) failed_ = true;
    list_.push_back({std::move(description), passed});
  }
  [[nodiscard]] bool failed() const { return failed_; }
  std::vector<ValidationResult> take() { return std::move(list_); }

 private:
  std::vector<ValidationResult> list_;
  bool failed_ = false;
};

// What a type's own checks read besides the repository.
struct CheckInput {
  const repo_reads::GitCli& git;
  const OperationTransaction& tx;
  const std::vector<RefMovement>& planned;
  // The named paths certainly match the index, as the data it cached for
  // them shows (git is then not asked).
  bool paths_unchanged = false;
  // The status of the named paths read beside the reading after the
  // commands: null or absent when not read early, present but empty when
  // git could not say.
  const std::optional<std::optional<git_domain::RepositoryStatus>>* path_status = nullptr;
};

inline std::string shown(std::string_view name) { return git_domain::text::display_name(name); }
inline std::string in_quotes(std::string_view name) { return git_domain::text::quoted_name(name); }
inline std::string trimmed_value(std::string_view text) { return std::string(git_domain::text::trim(text)); }

// A parameter's exact value, empty when it is missing.
std::string param(const repo_reads::Params& params, std::string_view key);
// The first word of `text`, none when it is blank.
std::optional<std::string> first_word(std::string_view text);

// "ls-remote" with the given arguments: the standard output when git exited
// with status 0.
std::optional<std::string> ls_remote(const repo_reads::GitCli& git, std::vector<std::string> args);

// The paths of one status list, sorted, for lookups that stay fast when an
// operation names tens of thousands of paths. A staged rename also stands at
// the path it came from: staging that path's deletion is what paired them.
class PathList {
 public:
  explicit PathList(const std::vector<git_domain::FileChange>& list);

  [[nodiscard]] bool has(std::string_view path) const;
  // The path itself, or anything below it as a folder.
  [[nodiscard]] bool has_at_or_under(std::string_view path) const;

 private:
  std::vector<std::string> paths_;
};

struct StatusPaths {
  PathList staged;
  PathList unstaged;
  PathList untracked;
  explicit StatusPaths(const git_domain::RepositoryStatus& status)
      : staged(status.staged), unstaged(status.unstaged), untracked(status.untracked) {}
};

// Whether the index holds anything at the path (a file, or files below a
// directory); the path is read literally, never as a pattern.
bool index_has(const repo_reads::GitCli& git, const std::string& path);

// The status lists of the requested paths, read-only and limited to them
// (read literally); many paths are read as the whole tree's changes.
std::optional<git_domain::RepositoryStatus> status_of_paths(const repo_reads::GitCli& git,
                                                            const std::vector<std::string>& paths);

// Whether a named path holds what the run promised, from the status of the
// named paths.
using PathHolds = bool (*)(const repo_reads::GitCli& git, const StatusPaths& status, const std::string& path);

// The check of a run over the paths it names: a partial diff's reviewed
// state changed, or every named path holds what `holds` says.
void check_paths(const CheckInput& in, Results& results, std::string_view description, PathHolds holds);

}  // namespace operation_orchestrator::checks
