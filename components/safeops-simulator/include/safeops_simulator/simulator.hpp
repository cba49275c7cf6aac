#pragma once
// Rehearsal of a planned operation before the user confirms it.
//
// `simulate` takes the operation's freshly planned preview and returns it
// annotated with what a rehearsal found: conflicting files, rewritten or
// stranded commits, overwritten files, refreshed exact commands and how far
// the prediction can be trusted. Operations that change history or files are
// rehearsed in a sandbox, a temporary detached worktree of the repository's
// HEAD inside a folder the caller provides; pushes and discards only read the
// real repository (dry runs and queries). The user's refs, index, working
// tree and stash are never changed: the only trace a rehearsal leaves in the
// repository is the sandbox's worktree registration, removed again on every
// way out unless the caller asked to keep it for debugging.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/operations/observations.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/preview.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repo_reads/parameters.hpp"

namespace safeops_simulator {

using git_domain::operations::OperationPreview;
using git_domain::operations::OperationType;
using git_native_adapter::GitCli;
using repo_reads::Params;

inline constexpr std::string_view kInProgressLimitation =
    "An operation is already in progress (merge/rebase/cherry-pick markers present); a rehearsal would be "
    "meaningless. Resolve or abort it first.";
inline constexpr std::string_view kKeptNote = "Sandbox kept for debugging at ";

// One rehearsal. The git handle and the parameters are borrowed from the
// caller and must outlive the call.
struct SimulationRequest {
  OperationPreview preview;             // the freshly planned preview, the starting point of the result
  std::filesystem::path sandbox_root;   // fresh, empty, the caller's; everything the simulator creates lies inside
  const GitCli& git;                    // runs git in the user's repository
  std::string_view intent;              // the operation's intent text (no strategy reads it)
  const Params& parameters;             // the operation's journaled input parameters
  OperationType operation_type;         // selects the strategy
  // What the engine pinned the operation to when it was planned (a forced
  // push's lease basis), beside its parameters.
  git_domain::operations::Observations observations = {};
};

// The entry point: dispatches on the operation type.
git_domain::Result<OperationPreview> simulate(SimulationRequest request);

// A temporary detached worktree of the repository's HEAD.
//
// Move-only. Every sandbox is cleaned up exactly once: explicitly through
// `cleanup`, or by its destructor on any other way out (an error return, an
// exception), so no path leaves a worktree registered behind unless the keep
// flag asks for it.
class Sandbox {
 public:
  // Creates the root (with parents), then "worktree add --detach" of HEAD at
  // root/"sandbox-<uuid>". The root failing is a store error "cannot create
  // sandbox root: <cause>"; git failing is the runner's error.
  static git_domain::Result<Sandbox> create(const GitCli& repo, const std::filesystem::path& root, bool keep);
  // Removes the worktree registration and the directory unless kept; never
  // fails (each step's failure is ignored).
  static void cleanup(Sandbox sandbox, const GitCli& repo);

  Sandbox(Sandbox&& other) noexcept;
  Sandbox& operator=(Sandbox&&) = delete;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  // Runs git inside the sandbox. Hooks are always off here: a rehearsal must
  // not run the user's programs, which could reach outside the sandbox.
  [[nodiscard]] const GitCli& git() const { return git_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] bool keep() const { return keep_; }

 private:
  Sandbox(GitCli git, std::filesystem::path dir, bool keep, GitCli repo, std::filesystem::path admin_dir);
  void release() noexcept;

  GitCli git_;
  std::filesystem::path dir_;
  bool keep_ = false;
  // For the destructor: the repository's runner (hooks off) and the
  // worktree's administrative folder inside the repository's Git directory.
  GitCli repo_;
  std::filesystem::path admin_dir_;
  bool live_ = false;
};

// Removes what rehearsals cut short by a crash left behind: every worktree of
// the repository registered at scratch_root/.tmp-*/sandbox-* (registration,
// administrative folder and files), then every scratch_root/.tmp-* folder.
// Only for start-up, when no rehearsal of this program runs. Gives the
// worktrees removed; never fails.
std::vector<std::filesystem::path> remove_leftover_sandboxes(const GitCli& repo,
                                                             const std::filesystem::path& scratch_root);

// The display form of the commands the operation will run ("git" and the
// arguments, credentials redacted); a builder error passes through.
git_domain::Result<std::vector<std::string>> exact_commands_for(
    const GitCli& git, OperationType type, const Params& params,
    const git_domain::operations::Observations& seen = {});

// The unmerged paths of a worktree in git's order; empty when the status
// cannot be read.
std::vector<std::string> conflicted_paths(const GitCli& git);

struct MergeTreePrediction {
  bool clean = false;
  std::vector<std::string> paths;
  friend bool operator==(const MergeTreePrediction&, const MergeTreePrediction&) = default;
};
// A merge prediction without a worktree ("merge-tree --write-tree"); never
// fails: git that cannot run gives not clean and no paths.
MergeTreePrediction merge_tree_conflicts(const GitCli& git, const std::string& ours, const std::string& theirs);

// NUL-separated git output into texts; empty pieces dropped, invalid UTF-8
// replaced.
std::vector<std::string> split_z(std::string_view bytes);

}  // namespace safeops_simulator
