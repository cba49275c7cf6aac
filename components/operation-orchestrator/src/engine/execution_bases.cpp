// Execution bases captured at planning, and the stale-plan checks of an
// execution.

#include "operation_orchestrator/execution_bases.hpp"

#include <algorithm>
#include <set>

#include "git_domain/json.hpp"
#include "git_domain/record.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repo_reads/index_copy.hpp"
#include "operation_orchestrator/planner.hpp"
#include "repo_reads/repo_queries.hpp"
#include "repo_reads/nul_fields.hpp"
#include "operations/operation_record.hpp"

namespace operation_orchestrator::exec {

using git_domain::fail;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using repo_reads::params_bool;
using repo_reads::params_exact;
using repo_reads::params_opt;
using T = OperationType;

namespace {

// Git ids are 40 hex digits under SHA-1 and 64 under SHA-256, so an abbreviated id such as
// `1a2b3c4`, or empty text, is refused here.
bool is_full_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text);
}

// Git ends its output with a newline, which would make an id 41 characters long and fail
// is_full_id. The result is a copy, so it may outlive the output it was cut from.
std::string trimmed(std::string_view text) { return std::string(git_domain::text::trim(text)); }

// The error of a command that failed under the allow-failure runner, from a
// repeated run with the failing runner. When the repeat succeeds the
// repository changed between the two runs, and the basis is refused all the
// same: the caller needs a basis read in one consistent state.
KvrError repeated_failure(const repo_reads::GitCli& git, const std::vector<std::string>& args) {
  auto again = git.run(args);
  if (!again) return std::move(again).error();
  return KvrError::operation_failed("commit basis",
                                    "The repository changed while HEAD was being read; refresh and try again.");
}

Result<std::vector<std::string>> read_string_array(std::string_view text) {
  auto read = git_domain::json::read_text<std::vector<std::string>>(text);
  if (!read) return fail(KvrError::invalid_input("expectedStagedPaths must be a JSON string array: " +
                                                 read.error().to_string()));
  return std::move(*read);
}

}  // namespace

// The pair holds the ref HEAD is attached to and the commit it resolves to. A branch with commits
// gives {"refs/heads/main", id}, a detached HEAD gives {"HEAD", id}, and an unborn branch gives
// {"refs/heads/main", none}. Any other combination of answers is an error, so a caller may read a
// missing id as "no commit yet" and not as "could not tell".
Result<HeadBasis> commit_head_basis(const repo_reads::GitCli& git) {
  const std::vector<std::string> rev_args = {"rev-parse", "--verify", "HEAD^{commit}"};
  // With --quiet, symbolic-ref exits with 1 when HEAD is not symbolic, which keeps a detached HEAD
  // apart from a real failure.
  const std::vector<std::string> sym_args = {"symbolic-ref", "--quiet", "HEAD"};
  KVR_TRY(const auto rev, git.run_allow_failure(rev_args));
  KVR_TRY(const auto sym, git.run_allow_failure(sym_args));
  if (rev.success()) {
    const std::string id = trimmed(rev.text());
    if (!is_full_id(id)) {
      return fail(KvrError::operation_failed("commit basis",
                                             "Git resolved HEAD but did not return a full commit object id."));
    }
    if (sym.success()) {
      KVR_TRY(std::string ref, repo_reads::validate_local_head_ref(git, trimmed(sym.text())));
      return HeadBasis{std::move(ref), id};
    }
    // Only exit code 1 means detached. Another code is a failure of git itself, so the command is
    // repeated to get its error.
    if (sym.exit_code == 1) return HeadBasis{"HEAD", id};
    return fail(repeated_failure(git, sym_args));
  }
  if (sym.success()) {
    KVR_TRY(std::string ref, repo_reads::validate_local_head_ref(git, trimmed(sym.text())));
    // HEAD names a branch but gives no commit: either the branch is unborn or something is broken.
    // Exit code 1 from show-ref says the ref does not exist, which is the unborn case. If the ref
    // does exist, the failed rev-parse is what needs explaining, so its error is the one returned.
    const std::vector<std::string> show_args = {"show-ref", "--verify", "--quiet", ref};
    KVR_TRY(const auto show, git.run_allow_failure(show_args));
    if (show.exit_code == 1) return HeadBasis{std::move(ref), std::nullopt};
    if (show.success()) return fail(repeated_failure(git, rev_args));
    return fail(repeated_failure(git, show_args));
  }
  return fail(repeated_failure(git, rev_args));
}

// Only a failure to read HEAD fails the reading. An index tree that cannot be had leaves
// index_tree empty, and capture_commit_execution_basis turns that into an error only if it needs
// the tree.
Result<CommitBasisReading> read_commit_basis(const repo_reads::GitCli& git) {
  CommitBasisReading reading;
  KVR_TRY(reading.head, commit_head_basis(git));
  if (auto tree = git.index_tree_oid()) {
    std::string id = trimmed(*tree);
    if (is_full_id(id)) reading.index_tree = std::move(id);
  }
  // The staged paths are the difference between HEAD's tree and the tree
  // just written from the index. Comparing two trees skips every subtree
  // they share, where comparing the index with HEAD would load the whole
  // index a second time.
  bool listed = false;
  // An unborn branch has no commit to compare with, so it takes the fallback below, as does a
  // missing index tree or a failed diff-tree.
  if (reading.index_tree && reading.head.second) {
    // -r lists files instead of the directories holding them, and -z leaves unusual path names
    // unquoted. With -M and --name-only a rename appears once, under its new path.
    auto out = git.run_allow_failure(
        {"diff-tree", "-r", "-z", "--name-only", "--no-commit-id", "-M", *reading.head.second, *reading.index_tree});
    if (out && out->success()) {
      reading.staged_paths = repo_reads::split_nul_paths(out->stdout);
      listed = true;
    }
  }
  if (!listed) reading.staged_paths = plan::staged_paths(git);
  // The caller's reviewed list is sorted the same way before the two are compared, so neither
  // side's order matters.
  std::ranges::sort(reading.staged_paths);
  return reading;
}

// Fills `seen` step by step, checking each expectation the caller named against the repository. A
// failure can therefore leave `seen` partly filled, and it should be used only after success. A
// type that makes no commit leaves it untouched.
Status capture_commit_execution_basis(const repo_reads::GitCli& git, OperationType type, const repo_reads::Params& params,
                                      Observations& seen, const CommitBasisReading* reading) {
  const auto commit = operations::record_for(type).commit;
  if (commit == operations::MakesCommit::No) return git_domain::ok();
  const bool amend = commit == operations::MakesCommit::Amend;
  // Declared at function level because `reading`, and the references bound to it below, point into
  // it until the function returns.
  std::optional<CommitBasisReading> own;
  if (reading == nullptr) {
    KVR_TRY(own, read_commit_basis(git));
    reading = &*own;
  }
  const auto& [head_ref, head_id] = reading->head;
  const std::vector<std::string>& staged = reading->staged_paths;
  if (const auto expected = params_exact(params, "expectedStagedPaths")) {
    KVR_TRY(std::vector<std::string> reviewed, read_string_array(*expected));
    std::ranges::sort(reviewed);
    // This compares whole sorted lists: ["b","a"] matches staged paths a and b, while ["a","a"]
    // does not match a single a.
    if (reviewed != staged) {
      return fail(KvrError::invalid_input(
          "the staged paths changed after the commit was reviewed; refresh and review the staged diff before "
          "retrying"));
    }
  }
  seen.staged_paths = staged;

  if (const auto expected_ref = params_exact(params, "expectedHeadRef")) {
    if (!(*expected_ref == "HEAD" || (expected_ref->starts_with("refs/heads/") && expected_ref->size() > 10))) {
      return fail(KvrError::invalid_input("expectedHeadRef must be a full refs/heads/* name or HEAD when detached"));
    }
    // A detached HEAD is compared as the literal "HEAD", the name commit_head_basis gives it, so
    // moving between detached and attached is caught even when the commit is the same.
    if (*expected_ref != head_ref) {
      return fail(KvrError::invalid_input(
          "HEAD attachment changed after the commit draft was prepared; refresh and review the draft before "
          "retrying"));
    }
  }
  // The commit is made on the caller's expected HEAD when it names one (the
  // plan checks that HEAD is still there), else on the HEAD just read.
  seen.head = head_id;
  if (const auto before = params_exact(params, "beforeHead")) seen.head = *before;
  const auto expected_oid = params_exact(params, "expectedHeadOid");
  if (expected_oid) {
    const KvrError changed = KvrError::invalid_input(
        "HEAD changed after the commit draft was prepared; refresh and review the draft before retrying");
    // A parameter given as empty differs from one left out: empty asserts that the branch has no
    // commit yet, while leaving it out skips this check. The reset also drops a value taken from
    // beforeHead.
    if (expected_oid->empty()) {
      if (head_id) return fail(changed);
      seen.head.reset();
    } else if (is_full_id(*expected_oid)) {
      if (!head_id || *head_id != *expected_oid) return fail(changed);
      seen.head = *expected_oid;
    } else {
      return fail(
          KvrError::invalid_input("expectedHeadOid must be a full Git commit object id or empty for an unborn branch"));
    }
  }
  // An amend replaces HEAD's commit, so the new commit takes that commit's parents and not the
  // commit itself.
  if (amend) {
    if (!head_id) return fail(KvrError::invalid_input("amend requires an existing HEAD commit"));
    KVR_TRY(seen.parents, repo_reads::commit_parent_oids(git, *head_id));
  }
  seen.head_ref = head_ref;

  // A message-only amend keeps HEAD's own tree, so this branch returns before the index tree could
  // be taken as the tree to commit. Here expectedHeadOid is required, where an ordinary commit may
  // leave it out.
  if (amend && params_bool(params, "messageOnly")) {
    KVR_TRY(const std::string expected_head, repo_reads::params_get(params, "expectedHeadOid"));
    if (!head_id || *head_id != expected_head) {
      return fail(KvrError::invalid_input(
          "HEAD changed after the message edit was prepared; refresh and review the commit before retrying"));
    }
    KVR_TRY(const std::string index_tree, git.index_tree_oid());
    if (trimmed(index_tree).empty()) {
      return fail(
          KvrError::operation_failed("message-only amend preview", "Git did not return the current index tree id."));
    }
    if (const auto reviewed = params_exact(params, "messageOnlyIndexTree"); reviewed && *reviewed != index_tree) {
      return fail(KvrError::invalid_input("the staged index changed after the message edit was reviewed; refresh and retry"));
    }
    // Kept apart from seen.tree, since the two differ whenever something is staged: one is what
    // the index holds, the other what the commit keeps.
    seen.message_only_index_tree = index_tree;
    const auto head_tree = repo_reads::rev_parse(git, "HEAD^{tree}");
    if (!head_tree) {
      return fail(KvrError::operation_failed("message-only amend preview",
                                             "Git did not return the checked-out commit tree id."));
    }
    // Here expectedTree is compared at once with HEAD's tree, unlike the ordinary path below,
    // which takes it as given.
    if (const auto reviewed = params_exact(params, "expectedTree"); reviewed && *reviewed != *head_tree) {
      return fail(KvrError::invalid_input(
          "the checked-out commit changed after the message edit was reviewed; refresh and retry"));
    }
    seen.tree = *head_tree;
    return git_domain::ok();
  }
  // The tree the caller reviewed, when it names one (the plan checks that
  // the index still writes it), else the one the index writes now.
  if (const auto reviewed = params_exact(params, "expectedTree")) {
    seen.tree = *reviewed;
    return git_domain::ok();
  }
  if (!reading->index_tree) {
    // The reading keeps no error of its own; asking again gives git's.
    auto again = git.index_tree_oid();
    if (!again) return fail(std::move(again).error());
    // The second request succeeded where the first gave no usable id. Its tree is still refused,
    // because the head and staged paths were read earlier and may not belong with it.
    return fail(KvrError::operation_failed("commit preview", "Git did not return the staged index tree id."));
  }
  seen.tree = *reading->index_tree;
  return git_domain::ok();
}

plan::PlanReads plan_reads_of(const CommitBasisReading& reading) {
  plan::PlanReads reads;
  reads.staged_paths = reading.staged_paths;
  reads.index_tree = reading.index_tree;
  reads.head = reading.head.second;
  reads.head_ref = reading.head.first;
  return reads;
}

// Records the remote tip this clone last saw, for revalidate_push_lease to compare later. With no
// remote given and ref "main", that is refs/remotes/origin/main. It reports no error: where no
// branch or tracking ref is found, the basis stays empty.
void capture_push_lease_basis(const repo_reads::GitCli& git, OperationType type, const repo_reads::Params& params,
                              Observations& seen) {
  if (operations::record_for(type).remote_tip == operations::RemoteTip::NotChecked) return;
  if (params_bool(params, "pushTags")) return;
  if (const auto given = params_exact(params, "leaseBasis")) {
    seen.lease_basis = *given;
    return;
  }
  const std::string remote = params_opt(params, "remote").value_or("origin");
  std::optional<std::string> branch = params_opt(params, "ref");
  if (!branch) branch = repo_reads::current_branch(git);
  if (!branch) return;
  seen.lease_basis = repo_reads::rev_parse(git, "refs/remotes/" + remote + "/" + *branch);
}

// Pins the stash entry by object id, because stash@{n} is only a position: after another push,
// what was stash@{0} becomes stash@{1}.
void capture_stash_target(const repo_reads::GitCli& git, OperationType type, const repo_reads::Params& params,
                          Observations& seen) {
  if (operations::record_for(type).stash == operations::StashUse::None) return;
  if (const auto given = params_exact(params, "stashOid")) {
    seen.stash_oid = *given;
    return;
  }
  const std::string text = params_opt(params, "index").value_or("0");
  // The number is capped at 32 bits, and text that does not parse leaves stash_oid unset. The
  // revision is built from the parsed number, not from the caller's text.
  const auto number = repo_reads::parse_unsigned(text, 0xFFFFFFFFull);
  if (!number) return;
  seen.stash_oid = repo_reads::rev_parse(git, "stash@{" + std::to_string(*number) + "}");
}

bool material_plan_matches(const OperationPreview& confirmed, const OperationPreview& fresh) {
  return git_domain::operations::same_plan(confirmed, fresh);
}

// Compares the captured basis with the branch's tip as the remote reports it now. If the basis was
// the id A and the remote answers B, the result is a stale-lease error naming, for example,
// origin/main.
Status revalidate_push_lease(const repo_reads::GitCli& git, const repo_reads::Params& params, const Observations& seen) {
  const std::string remote = params_opt(params, "remote").value_or("origin");
  std::optional<std::string> branch = params_opt(params, "ref");
  if (!branch) branch = repo_reads::current_branch(git);
  if (!branch) return git_domain::ok();
  const std::string name = remote + "/" + *branch;
  const std::string lease = seen.lease_basis.transform(trimmed).value_or("");

  std::optional<std::string> live;
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.timeout = std::chrono::minutes(2);
  auto listed = git.run_with_options({"ls-remote", remote, "refs/heads/" + *branch}, options);
  if (listed) {
    const std::string text = listed->text();
    const std::string_view view = git_domain::text::trim(text);
    // A line of ls-remote is the id, a tab and the ref name, so the id ends at the first
    // whitespace.
    if (!view.empty()) live = std::string(view.substr(0, view.find_first_of(" \t\r\n")));
  }
  if (!live) live = repo_reads::rev_parse(git, "refs/remotes/" + remote + "/" + *branch);
  // An empty lease means no basis was captured, which leaves nothing to compare the live tip with.
  if (lease.empty()) return git_domain::ok();
  if (!live || *live != lease) return fail(KvrError::remote_lease_stale(name));
  return git_domain::ok();
}

// The operation's record decides which branch is checked, and the checker decides whether this
// agent session may use it. Without a checker, or for a type with no branch lease, there is
// nothing to violate.
Status branch_lease_violation(BranchLeaseChecker* checker, const repo_reads::GitCli& git, const std::string& repository_id,
                              const OperationTransaction& transaction, const RepoSnapshot* before) {
  if (checker == nullptr) return git_domain::ok();
  std::optional<std::string> branch;
  switch (operations::record_for(transaction.type).lease) {
    case operations::BranchLease::CurrentBranch: {
      // The snapshot's branch is preferred when it has one, which spares a git call; otherwise git
      // is asked for the current branch.
      const auto known = before != nullptr ? before->short_branch() : std::nullopt;
      branch = known ? *known : repo_reads::current_branch(git);
      break;
    }
    case operations::BranchLease::NamedBranch:
      branch = params_exact(transaction.input_parameters, "name");
      break;
    default:
      return git_domain::ok();
  }
  // No branch could be named, as with a detached HEAD, so no branch lease can apply.
  if (!branch) return git_domain::ok();
  return checker->check(repository_id, *branch, params_exact(transaction.input_parameters, "agentSessionId"));
}


}  // namespace operation_orchestrator::exec
