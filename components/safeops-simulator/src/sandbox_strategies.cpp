// The rehearsals that run the operation's git command in a sandbox.

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/repo_queries.hpp"
#include "rehearsal.hpp"
#include "strategies.hpp"

namespace safeops_simulator::strategies {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;
using git_domain::operations::RewrittenCommit;
using git_domain::operations::SimulationConfidence;
using git_native_adapter::EnvPairs;
using git_native_adapter::GitOutput;

namespace {

// Both commit lists of `rebase` use this one limit, since they are paired by position and must be
// cut at the same length.
constexpr std::size_t kRebaseListLimit = 50;

std::string path_text(const fs::path& path) { return git_domain::text::utf8_lossy(path.string()); }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}

// Has to be called before the sandbox is handed to `Sandbox::cleanup`: the move takes the folder
// path out of the object, and the note would then name nothing.
std::optional<std::string> kept_note(const Sandbox& sandbox) {
  if (!sandbox.keep()) return std::nullopt;
  return std::string(kKeptNote) + path_text(sandbox.dir());
}

// What one rehearsal command left behind in the sandbox.
struct Outcome {
  // Unmerged paths in git's order. An empty list alone does not mean success: a merge git refuses
  // to start leaves no unmerged path, yet `clean` is false because the command failed.
  std::vector<std::string> conflicted;
  bool clean = false;
};

// Reads the sandbox's status, so it must run while the worktree still exists. `clean` needs both a
// zero exit and no unmerged path, which also covers a status that could not be read after a failed
// command.
Outcome read_outcome(const Sandbox& sandbox, const GitOutput& output) {
  Outcome outcome;
  outcome.conflicted = conflicted_paths(sandbox.git());
  outcome.clean = output.success() && outcome.conflicted.empty();
  return outcome;
}

// Runs a rehearsal command that may fail without that being an error:
// conflicts and refusals are findings. Only a git that cannot run (spawn
// failure, time-out) is an error; the sandbox then cleans up on its way out.
Result<Outcome> rehearse(const Sandbox& sandbox, std::vector<std::string> args, const EnvPairs& env = {}) {
  // `isolated` puts its "-c" options in front of the subcommand, the place where git accepts them,
  // so `args` has to begin with the subcommand itself.
  KVR_TRY(const auto output, sandbox.git().run_with_env_allow_failure(detail::isolated(std::move(args)), env));
  return read_outcome(sandbox, output);
}

// Builds the commands against the user's repository, not the sandbox, because that is where they
// will run. The preview is changed only after the builder succeeded.
Status refresh_commands(OperationPreview& preview, const SimulationRequest& request) {
  KVR_TRY(auto commands, exact_commands_for(request.git, request.operation_type, request.parameters));
  preview.exact_commands = std::move(commands);
  return git_domain::ok();
}

// The commit ids of "oids" with the "-m" option a merge commit among them
// needs, exactly as the executor will pass them.
Result<std::vector<std::string>> pick_arguments(const SimulationRequest& request) {
  // One merge commit with mainline 1 gives "-m", "1", "<oid>"; without a mainline the result is
  // just the ids in the order requested. `apply_commits` relies on "-m" being the first item when
  // it counts commits.
  KVR_TRY(const auto oids, repo_reads::param_oids(request.parameters, "oids"));
  KVR_TRY(const auto mainline, operation_orchestrator::commands::merge_mainline(request.git, oids, request.parameters));
  std::vector<std::string> args;
  if (mainline) {
    args.push_back("-m");
    args.push_back(*mainline);
  }
  args.insert(args.end(), oids.begin(), oids.end());
  return args;
}

// Removes the rebase todo folder on every way out once it exists.
class TodoDir {
 public:
  // Takes a path that need not exist yet, and an empty path means there is nothing to remove.
  // Copying is deleted because two owners would remove the same folder.
  explicit TodoDir(fs::path path) : path_(std::move(path)) {}
  TodoDir(const TodoDir&) = delete;
  TodoDir& operator=(const TodoDir&) = delete;
  ~TodoDir() { remove(); }
  void remove() noexcept {
    // May run twice, explicitly and again from the destructor: the path is cleared after the first
    // removal, so the second call returns here. Errors go into `ec` and are dropped, as a
    // destructor must not throw.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Single-quotes a text for /bin/sh: a quote inside becomes '\''.
std::string shell_quote(std::string_view text) {
  // Between single quotes the shell treats "$", spaces and backslashes as plain text, so only the
  // quote itself needs care. For a'b the result is 'a'\''b': close the quotes, add an escaped
  // quote, open them again.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

// Binary mode keeps the bytes unchanged, and an existing file is emptied first. `what` is the
// beginning of the error message, so callers pass it with its trailing ": ".
Status write_text_file(const fs::path& path, std::string_view content, std::string_view what) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Small writes sit in the stream's buffer, so a full disk may show only on flushing. The flush
  // has to come before the check for such a failure to be reported.
  if (file) file.flush();
  if (!file) {
    // Copied before anything else can overwrite it. The stream may fail without setting errno;
    // zero would read as success in the message, so a general input/output error is named instead.
    const int err = errno;
    return fail(KvrError::store(std::string(what) + std::generic_category().message(err != 0 ? err : EIO)));
  }
  return git_domain::ok();
}

// The environment that hands git the prepared todo list through a
// sequence-editor script, so the interactive rebase runs without a person.
Result<EnvPairs> prepare_todo(TodoDir& todo, const operation_orchestrator::commands::RebaseTodo& plan) {
  std::error_code ec;
  fs::create_directories(todo.path(), ec);
  if (ec) return fail(KvrError::store("cannot create todo dir: " + ec.message()));
  const fs::path todo_file = todo.path() / "todo.txt";
  KVR_TRY_STATUS(write_text_file(todo_file, plan.todo_text, "cannot write todo: "));
  const fs::path script = todo.path() / "sequence-editor.sh";
  const std::string body = "#!/bin/sh\ncp " + shell_quote(path_text(todo_file)) + " \"$1\"\n";
  KVR_TRY_STATUS(write_text_file(script, body, "cannot write sequence editor: "));
  // The owner's execute bit is what lets the script be started as a program; a newly written file
  // does not have it.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  ec);
  // "true" exits with success and changes nothing, so a step that would open a message editor
  // accepts the proposed text instead of waiting for a person.
  return EnvPairs{{"GIT_SEQUENCE_EDITOR", path_text(script)}, {"GIT_EDITOR", "true"}};
}

}  // namespace

// Tries the merge in a sandbox and reads the conflicts from its status. This strategy and `pull`
// can fall back to a prediction without a worktree; the other sandbox strategies return the
// creation error.
Result<OperationPreview> merge(const SimulationRequest& request, bool keep) {
  KVR_TRY(const std::string ref, repo_reads::params_get(request.parameters, "ref"));
  // The reference becomes a positional argument of "git merge", so it is checked before git sees
  // it: a value shaped like an option would change the command.
  KVR_TRY_STATUS(repo_reads::guard_positional(ref, "reference"));
  OperationPreview preview = request.preview;
  auto sandbox = Sandbox::create(request.git, request.sandbox_root, keep);
  if (!sandbox) {
    // "merge-tree" works on commits and needs no worktree, so it can still answer. HEAD is
    // resolved to an id when possible. This path returns early with Advisory confidence and with
    // the commands as they were planned.
    const std::string ours = repo_reads::rev_parse(request.git, "HEAD").value_or("HEAD");
    preview.files_conflicted = merge_tree_conflicts(detail::hooks_off(request.git), ours, ref).paths;
    preview.simulation_confidence = SimulationConfidence::Advisory;
    preview.simulation_limitations =
        "Sandbox creation failed; conflicts predicted via merge-tree (tree-level only, no file-level detail).";
    return preview;
  }
  const auto note = kept_note(*sandbox);
  // "--no-commit" stops before a merge commit is made. "--no-ff" goes with it because a
  // fast-forward makes no commit to hold back and would move HEAD straight away. If git cannot
  // run, the early return destroys the sandbox, which cleans up after itself.
  KVR_TRY(const Outcome outcome, rehearse(*sandbox, {"merge", "--no-commit", "--no-ff", ref}));
  Sandbox::cleanup(std::move(*sandbox), request.git);

  const std::size_t n = outcome.conflicted.size();
  preview.files_conflicted = outcome.conflicted;
  if (outcome.clean) {
    preview.working_tree_implication = "Rehearsed in an isolated worktree: the merge applies cleanly.";
    preview.summary = detail::textf("Rehearsal confirms the merge of {} applies cleanly.", ref);
  } else {
    preview.working_tree_implication =
        detail::textf("Rehearsed in an isolated worktree: conflicts in {} file(s): {}.", n, join(outcome.conflicted, ", "));
    preview.summary = detail::textf("Rehearsal confirms the merge of {} stops with conflicts in {} file(s).", ref, n);
  }
  // Set only when the sandbox is kept; otherwise the limitations from planning stay in place.
  if (note) preview.simulation_limitations = *note;
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  KVR_TRY_STATUS(refresh_commands(preview, request));
  return preview;
}

// Does not fetch: the merge is rehearsed against the upstream as the repository knows it now. This
// is why the confidence stays at High, below the level of `merge`, and the default limitation
// mentions the fetch.
Result<OperationPreview> pull(const SimulationRequest& request, bool keep) {
  const auto mode = repo_reads::params_opt(request.parameters, "mode");
  const auto upstream = repo_reads::upstream_of_current(request.git);
  OperationPreview preview = request.preview;
  // A missing mode is treated as a merge, since an empty optional differs from "rebase". In rebase
  // mode, without an upstream or with one shaped like an option, no rehearsal runs and the planned
  // findings remain.
  if (upstream && !upstream->starts_with("-") && mode != std::optional<std::string>("rebase")) {
    const std::uint32_t behind = repo_reads::ahead_behind(request.git, *upstream).behind;
    // Being behind by zero commits means the merge would have nothing to bring in, so the cost of
    // a worktree is spared.
    if (behind != 0) {
      auto sandbox = Sandbox::create(request.git, request.sandbox_root, keep);
      if (!sandbox) {
        preview.files_conflicted = merge_tree_conflicts(detail::hooks_off(request.git), "HEAD", *upstream).paths;
      } else {
        const auto note = kept_note(*sandbox);
        KVR_TRY(const Outcome outcome, rehearse(*sandbox, {"merge", "--no-commit", "--no-ff", *upstream}));
        Sandbox::cleanup(std::move(*sandbox), request.git);
        preview.files_conflicted = outcome.conflicted;
        preview.working_tree_implication =
            outcome.clean ? detail::textf("Rehearsed: the {} incoming commit(s) merge cleanly.", behind)
                          : std::string("Rehearsed: the incoming merge conflicts (see conflicted files).");
        if (note) preview.simulation_limitations = *note;
      }
    }
  }
  preview.simulation_confidence = SimulationConfidence::High;
  // Fills in the general caveat only where nothing is written yet, so a kept-sandbox note or a
  // limitation from planning is not overwritten.
  if (!preview.simulation_limitations || preview.simulation_limitations->empty()) {
    preview.simulation_limitations =
        "The merge/rebase part is rehearsed locally; the fetch may bring different commits by execution time.";
  }
  KVR_TRY_STATUS(refresh_commands(preview, request));
  return preview;
}

namespace {

// Cherry-pick and revert differ only in their command and texts.
Result<OperationPreview> apply_commits(const SimulationRequest& request, bool keep, bool is_revert) {
  // Runs before the sandbox is created, so wrong ids or a mainline error end the rehearsal without
  // a worktree having been registered.
  KVR_TRY(const auto pick_args, pick_arguments(request));
  // Counts the commits without the mainline option: "-m", "1", A, B has four items and gives 2,
  // while a single A gives 1.
  const std::size_t k = pick_args.size() - (pick_args.size() >= 2 && pick_args[0] == "-m" ? 2 : 0);
  OperationPreview preview = request.preview;
  KVR_TRY(Sandbox sandbox, Sandbox::create(request.git, request.sandbox_root, keep));
  const auto note = kept_note(sandbox);
  // "--no-commit" applies the changes to index and working tree without making commits, which is
  // enough to find conflicts. A revert also gets "--no-edit", so that no message editor can open.
  std::vector<std::string> args = is_revert ? std::vector<std::string>{"revert", "--no-commit", "--no-edit"}
                                            : std::vector<std::string>{"cherry-pick", "--no-commit"};
  args.insert(args.end(), pick_args.begin(), pick_args.end());
  KVR_TRY(const Outcome outcome, rehearse(sandbox, std::move(args)));
  Sandbox::cleanup(std::move(sandbox), request.git);

  preview.files_conflicted = outcome.conflicted;
  if (is_revert) {
    preview.working_tree_implication = outcome.clean
                                           ? detail::textf("Rehearsed: reverting {} commit(s) applies cleanly.", k)
                                           : std::string("Rehearsed: the revert conflicts (see conflicted files).");
  } else {
    preview.working_tree_implication = outcome.clean
                                           ? detail::textf("Rehearsed: {} commit(s) apply cleanly (no commit made).", k)
                                           : std::string("Rehearsed: the pick conflicts (see conflicted files).");
  }
  if (note) preview.simulation_limitations = *note;
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  // A revert keeps the commands it was planned with.
  if (!is_revert) KVR_TRY_STATUS(refresh_commands(preview, request));
  return preview;
}

}  // namespace

Result<OperationPreview> cherry_pick(const SimulationRequest& request, bool keep) {
  return apply_commits(request, keep, false);
}

Result<OperationPreview> revert(const SimulationRequest& request, bool keep) {
  return apply_commits(request, keep, true);
}

// Runs the real reset in the sandbox and compares the commits before and after it, adding the
// differing paths to those already planned.
Result<OperationPreview> reset(const SimulationRequest& request, bool keep) {
  const std::string target = repo_reads::params_opt(request.parameters, "target").value_or("HEAD");
  const std::string mode = repo_reads::params_opt(request.parameters, "mode").value_or("mixed");
  // The executor accepts only these modes; anything else would be an
  // arbitrary option of "git reset".
  if (mode != "soft" && mode != "mixed" && mode != "hard" && mode != "keep") {
    return fail(KvrError::invalid_input("mode must be soft, mixed, hard or keep"));
  }
  KVR_TRY_STATUS(repo_reads::guard_positional(target, "reference"));
  OperationPreview preview = request.preview;
  KVR_TRY(Sandbox sandbox, Sandbox::create(request.git, request.sandbox_root, keep));
  const auto note = kept_note(sandbox);
  // Must be read before the reset, which moves the sandbox's HEAD; afterwards the starting commit
  // could no longer be named as "HEAD".
  const auto before = repo_reads::rev_parse(sandbox.git(), "HEAD");
  // Uses `run`, not `rehearse`: a reset has no conflicts to report as findings, so a failing one,
  // such as for an unknown target, is returned as an error.
  KVR_TRY(const auto output, sandbox.git().run(detail::isolated({"reset", "--" + mode, target})));
  (void)output;
  // The paths whose content differs between the commit HEAD left and the
  // one it lands on: what the reset rewrites in the index (and, for a hard
  // reset, in the working tree).
  std::vector<std::string> listed;
  // Without a starting commit, or when the diff fails, the list stays empty and the preview shows
  // just the planned files. "-z" keeps unusual file names unquoted for `split_z`.
  if (before) {
    auto diff = sandbox.git().run_allow_failure({"diff", "--name-only", "-z", *before, "HEAD"});
    if (diff && diff->success()) listed = split_z(diff->stdout);
  }
  Sandbox::cleanup(std::move(sandbox), request.git);

  auto& files = preview.files_overwritten;
  const std::vector<std::string> planned = files;
  // Merges the two lists without repeating a path already present: planned b with listed a and b
  // gives b, a, and the sort below turns that into a, b.
  for (auto& path : listed) {
    if (std::find(planned.begin(), planned.end(), path) == planned.end() &&
        std::find(files.begin(), files.end(), path) == files.end()) {
      files.push_back(std::move(path));
    }
  }
  std::stable_sort(files.begin(), files.end());
  if (note) preview.simulation_limitations = *note;
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  KVR_TRY_STATUS(refresh_commands(preview, request));
  return preview;
}

// Lists the commits ahead of `onto` before and after a rehearsed replay and pairs them into old
// and new ids. The "before" list comes from the user's repository and the "after" list from the
// sandbox, which starts at the same HEAD.
Result<OperationPreview> rebase(const SimulationRequest& request, bool keep) {
  KVR_TRY(const std::string onto, repo_reads::params_get(request.parameters, "onto"));
  KVR_TRY_STATUS(repo_reads::guard_positional(onto, "reference"));
  OperationPreview preview = request.preview;
  KVR_TRY(Sandbox sandbox, Sandbox::create(request.git, request.sandbox_root, keep));
  const auto note = kept_note(sandbox);
  const auto before = repo_reads::commit_list(request.git, onto, "HEAD", kRebaseListLimit);
  KVR_TRY(const auto commands, operation_orchestrator::commands::build_commands(request.git, request.operation_type,
                                                                               request.parameters));
  // Guards the `front` call below, which is undefined on an empty vector. Only the first planned
  // command is rehearsed.
  if (commands.empty()) return fail(KvrError::invalid_input("the operation plans no command to rehearse"));
  const auto& first = commands.front();

  TodoDir todo(first.rebase_todo ? request.sandbox_root / ("todo-" + git_domain::new_uuid_v4()) : fs::path());
  EnvPairs env;
  if (first.rebase_todo) {
    KVR_TRY(env, prepare_todo(todo, *first.rebase_todo));
  }
  KVR_TRY(const Outcome outcome, rehearse(sandbox, first.args, env));
  // Git has read the list by now. The folder goes even when the sandbox itself is kept.
  todo.remove();
  // Must come before the cleanup, which may delete the worktree this runs in. If the replay
  // stopped on a conflict, HEAD stands at the last commit replayed, so the list can be shorter
  // than `before`.
  const auto after = repo_reads::commit_list(sandbox.git(), onto, "HEAD", kRebaseListLimit);
  Sandbox::cleanup(std::move(sandbox), request.git);

  preview.commits_rewritten.clear();
  // Pairs by position and uses the placeholder where `after` has run out: with three commits
  // before and one after, index 0 gets the new id and indexes 1 and 2 get the placeholder.
  for (std::size_t i = 0; i < before.size(); ++i) {
    preview.commits_rewritten.push_back(RewrittenCommit{
        before[i].oid, i < after.size() ? after[i].oid : std::string(git_domain::operations::kNotReachedPlaceholder),
        before[i].subject});
  }
  preview.files_conflicted = outcome.conflicted;
  if (outcome.clean) {
    preview.working_tree_implication = detail::textf(
        "Rehearsed in an isolated worktree: {} commit(s) replay cleanly onto {}.", before.size(), onto);
  } else {
    preview.working_tree_implication =
        detail::textf("Rehearsed in an isolated worktree: the replay stops with conflicts in {} file(s): {}.",
                    outcome.conflicted.size(), join(outcome.conflicted, ", "));
  }
  // Starts with one entry, so a rebase replaces the planned limitations in every case. The ids
  // differ at execution because a commit's id covers its committer time.
  std::vector<std::string> notes = {"New ids come from the rehearsal; execution re-mints them (committer timestamp)."};
  if (request.operation_type == OperationType::InteractiveRebase) {
    notes.emplace_back("reword/edit run as pick in v1 (no editor round-trip).");
  }
  if (note) notes.push_back(*note);
  preview.simulation_limitations = join(notes, " ");
  preview.simulation_confidence = SimulationConfidence::Deterministic;
  KVR_TRY_STATUS(refresh_commands(preview, request));
  return preview;
}

}  // namespace safeops_simulator::strategies
