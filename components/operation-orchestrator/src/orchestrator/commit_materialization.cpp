// Commit materialisation and the repository primitives around commits.

#include "commit_materialization.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/planner.hpp"
#include "repo_reads/repo_queries.hpp"
#include "operations/operation_record.hpp"
#include "operations/recovery_ref.hpp"

namespace operation_orchestrator::exec {

namespace fs = std::filesystem;
using git_domain::fail;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;

namespace {

// An empty string counts as blank too, since the search then finds nothing. A NUL byte or a
// vertical tab counts as content.
bool only_ascii_blank(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

}  // namespace

// The order of the checks matters: a command whose traits name no argument comes back before the
// id is looked at, so the steps that run ahead of the commit pass through while
// generated_commit_oid is still empty.
Result<PlannedCommand> materialize_commit_command(const PlannedCommand& command,
                                                  const std::optional<std::string>& generated_commit_oid) {
  const std::optional<std::size_t> at = command.traits.new_commit_arg;
  if (!at) return command;
  if (!generated_commit_oid) {
    return fail(KvrError::operation_failed(
        "commit", "Git did not provide the new commit object id required for the compare-and-swap ref update."));
  }
  // A builder that names an argument the command does not have: nothing
  // is run with the commit left out.
  if (*at >= command.args.size()) {
    return fail(KvrError::operation_failed(
        "commit", "The planned command has no argument for the new commit object id."));
  }
  // Only the copy changes, so the planned command keeps its placeholder. With new_commit_arg 2 and
  // the arguments update-ref, R, <new-commit-oid>, OLD, the third one becomes the id and the
  // others stay.
  PlannedCommand copy = command;
  copy.args[*at] = *generated_commit_oid;
  return copy;
}

Result<EnvPairs> amend_author_environment(const repo_reads::GitCli& git, const OperationTransaction& transaction) {
  if (operations::record_for(transaction.type).commit != operations::MakesCommit::Amend) return EnvPairs{};
  const auto& before = transaction.observations.head;
  if (!before) return fail(KvrError::invalid_input("amend requires the original HEAD commit id"));
  // The fields are parted by NUL because a name may hold blanks and other punctuation, but never a
  // NUL.
  KVR_TRY(const auto out, git.run({"show", "-s", "--format=%an%x00%ae%x00%aI", *before}));
  const std::string& bytes = out.stdout;
  const std::size_t first = bytes.find('\0');
  if (first == std::string::npos || first + 1 >= bytes.size()) {
    return fail(KvrError::operation_failed("amend", "Git did not return the original commit author metadata."));
  }
  // For "abc", NUL, "d@e", NUL and a date, first is 3 and second is 7, so the email is the 3 bytes
  // from offset 4. An empty name or email is let through; only the date has to be there.
  const std::size_t second = bytes.find('\0', first + 1);
  if (second == std::string::npos) {
    return fail(KvrError::operation_failed("amend", "Git did not return the original commit author metadata."));
  }
  // Git ends the output with a newline, which would otherwise become part of the date handed over
  // in the environment.
  std::string date = bytes.substr(second + 1);
  while (!date.empty() && (date.back() == '\n' || date.back() == '\r')) date.pop_back();
  if (date.empty()) {
    return fail(KvrError::operation_failed("amend", "Git did not return the original commit author date."));
  }
  return EnvPairs{{"GIT_AUTHOR_NAME", git_domain::text::utf8_lossy(bytes.substr(0, first))},
                  {"GIT_AUTHOR_EMAIL", git_domain::text::utf8_lossy(bytes.substr(first + 1, second - first - 1))},
                  {"GIT_AUTHOR_DATE", git_domain::text::utf8_lossy(date)}};
}

std::optional<PlannedCommand> recovery_ref_command(const repo_reads::GitCli& git, const repo_reads::Params& params,
                                                   const git_domain::operations::Observations& seen) {
  // The branch is the "ref" parameter or else the one checked out; with neither there is nothing
  // to name the hold after, and no command is made.
  std::optional<std::string> branch = repo_reads::params_opt(params, "ref");
  if (!branch) branch = repo_reads::current_branch(git);
  if (!branch) return std::nullopt;
  const std::string remote = repo_reads::params_opt(params, "remote").value_or("origin");
  std::optional<std::string> tip =
      seen.lease_basis.transform([](const std::string& text) { return std::string(git_domain::text::trim(text)); });
  // A lease basis that is blank after trimming counts as absent, so the remote-tracking ref is
  // asked instead of the whole step being given up.
  if (tip && tip->empty()) tip.reset();
  if (!tip) tip = repo_reads::rev_parse(git, "refs/remotes/" + remote + "/" + *branch);
  // The tip becomes both a part of the hold's name and the value written to it, so it is checked
  // as an object id before either use.
  if (!tip || !repo_reads::validate_oid_arg(*tip)) return std::nullopt;
  // A hold of its own for this tip: an earlier push's hold stays where it
  // is, for the undo that push still offers.
  std::string hold = force_push_hold_ref(remote, *branch, *tip);
  // No old value is passed to update-ref, so an existing hold is no obstacle: the tip is part of
  // the hold's name, and a repeat for the same tip writes the same value again.
  PlannedCommand command = PlannedCommand::cmd({"update-ref", hold, *tip}, "recovery-ref",
                                               commands::CommandTraits::quick().creates(hold));
  command.cancellation = git_domain::operations::CancellationBehavior::SafeBeforeStart;
  return command;
}

void apply_patch_best_effort(const repo_reads::GitCli& git, const std::optional<std::string>& patch, bool cached) {
  if (!patch || only_ascii_blank(*patch)) return;
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) return;
  // A new UUID in the name keeps runs that overlap from writing to each other's patch file.
  const fs::path file = dir / ("kovra-rollback-" + git_domain::new_uuid_v4() + ".patch");
  {
    // The block around the stream closes it before git is started, so git reads a file that is
    // complete on disk and no longer held open here.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(patch->data(), static_cast<std::streamsize>(patch->size()));
    out.flush();
    // The flush brings out write errors such as a full disk while they can still be acted on. A
    // patch cut short is removed and never handed to git.
    if (!out) {
      out.close();
      fs::remove(file, ec);
      return;
    }
  }
  std::vector<std::string> args = {"apply"};
  // With --cached the patch goes to the index alone; without it, to the files of the working tree.
  if (cached) args.emplace_back("--cached");
  args.push_back(git_domain::text::utf8_lossy(file.string()));
  (void)git.run_allow_failure(args);
  // Reached whether or not git accepted the patch, so the temporary file does not stay behind
  // after a failed apply.
  fs::remove(file, ec);
}

bool commit_ref_contains(const repo_reads::GitCli& git, const std::string& ref, const std::string& commit) {
  // HEAD has to resolve to the commit in either case, so this cheap test comes before the question
  // of how HEAD is attached.
  const auto head = repo_reads::rev_parse(git, "HEAD");
  if (!head || *head != commit) return false;
  auto symbolic = git.run_allow_failure({"symbolic-ref", "--quiet", "HEAD"});
  if (!symbolic) return false;
  // With --quiet, symbolic-ref exits with 1 when HEAD is detached. Any other failure code is a
  // real error and must not pass for a detached HEAD, hence the exact comparison.
  if (ref == "HEAD") return symbolic->exit_code == 1;
  if (ref.starts_with("refs/heads/") && ref.size() > 10) {
    if (!symbolic->success()) return false;
    if (git_domain::text::trim(symbolic->text()) != ref) return false;
    // The branch ref is resolved by itself as well, so the answer rests on the ref's own value and
    // not only on HEAD's.
    const auto at = repo_reads::rev_parse(git, ref);
    return at && *at == commit;
  }
  return false;
}

// Forwards to the planner's lookup, as same_worktree_path does below, so that execution compares
// paths by the same rule as planning.
std::optional<git_domain::WorktreeInfo> worktree_at_path(const repo_reads::GitCli& git, const std::string& path) {
  return plan::worktree_at_path(git, path);
}

bool same_worktree_path(const std::string& a, const std::string& b) { return plan::same_worktree_path(a, b); }

}  // namespace operation_orchestrator::exec
