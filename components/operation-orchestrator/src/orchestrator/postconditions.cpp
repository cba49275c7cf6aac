// Postcondition validation: read-only checks that an operation's promises
// hold once its commands succeeded.

#include "operation_orchestrator/postconditions.hpp"

#include <algorithm>
#include <fstream>

#include "conflict_types.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/commit_materialization.hpp"
#include "operation_orchestrator/repo_queries.hpp"
#include "operations/operation_record.hpp"

namespace operation_orchestrator::exec {

using git_domain::text::textf;
using git_domain::operations::OperationType;
using gitops::params_bool;
using gitops::params_exact;
using gitops::params_opt;
using gitops::rev_parse;
using T = OperationType;

namespace {

std::string shown(std::string_view name) { return git_domain::text::display_name(name); }
std::string in_quotes(std::string_view name) { return git_domain::text::quoted_name(name); }

std::string trimmed_value(std::string_view text) { return std::string(git_domain::text::trim(text)); }

// A ref as the user knows it: a branch or a remote-tracking branch by its
// short name, a tag as "tag v1", the stash as the stash; anything else whole.
std::string ref_named(std::string_view ref) {
  if (ref.starts_with("refs/heads/")) return shown(ref.substr(11));
  if (ref.starts_with("refs/remotes/")) return shown(ref.substr(13));
  if (ref.starts_with("refs/tags/")) return "tag " + shown(ref.substr(10));
  if (ref == "refs/stash") return "the stash";
  return shown(ref);
}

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

std::string param(const gitops::Params& params, std::string_view key) {
  return params_exact(params, key).value_or("");
}

std::optional<std::string> first_word(std::string_view text) {
  const std::string_view view = git_domain::text::trim(text);
  if (view.empty()) return std::nullopt;
  return std::string(view.substr(0, view.find_first_of(" \t\r\n")));
}

// "ls-remote" with the given arguments: the standard output when git exited
// with status 0.
std::optional<std::string> ls_remote(const gitops::GitCli& git, std::vector<std::string> args) {
  args.insert(args.begin(), "ls-remote");
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.timeout = std::chrono::minutes(2);
  auto out = git.run_with_options(args, options);
  if (!out || !out->success()) return std::nullopt;
  return out->text();
}

// The paths of one status list, sorted, for lookups that stay fast when an
// operation names tens of thousands of paths. A staged rename also stands at
// the path it came from: staging that path's deletion is what paired them.
class PathList {
 public:
  explicit PathList(const std::vector<git_domain::FileChange>& list) {
    paths_.reserve(list.size());
    for (const auto& change : list) {
      paths_.push_back(change.path);
      if (change.kind == git_domain::ChangeKind::Renamed && change.old_path) paths_.push_back(*change.old_path);
    }
    std::ranges::sort(paths_);
  }

  [[nodiscard]] bool has(std::string_view path) const { return std::ranges::binary_search(paths_, path); }

  // The path itself, or anything below it as a folder. Entries below sort
  // after "path/", past siblings such as "path-x" and "path.x".
  [[nodiscard]] bool has_at_or_under(std::string_view path) const {
    if (has(path)) return true;
    const std::string folder = std::string(path) + "/";
    const auto below = std::ranges::lower_bound(paths_, folder);
    return below != paths_.end() && below->starts_with(folder);
  }

 private:
  std::vector<std::string> paths_;
};

// Whether the index holds anything at the path (a file, or files below a
// directory); the path is read literally, never as a pattern.
bool index_has(const gitops::GitCli& git, const std::string& path) {
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.literal_pathspecs = true;
  auto out = git.run_with_options({"ls-files", "-z", "--", path}, options);
  return out && out->success() && !out->stdout.empty();
}

// A path was staged when the index now has its changes: it appears among the
// staged entries (a directory through the entries below it), or nothing at
// it differs from the index any more (a file staged back to its committed
// content has no staged entry, but is in the index with nothing left over).
struct StatusPaths {
  PathList staged;
  PathList unstaged;
  PathList untracked;
  explicit StatusPaths(const git_domain::RepositoryStatus& status)
      : staged(status.staged), unstaged(status.unstaged), untracked(status.untracked) {}
};

bool path_staged(const gitops::GitCli& git, const StatusPaths& status, const std::string& path) {
  if (status.staged.has_at_or_under(path)) return true;
  return !status.unstaged.has_at_or_under(path) && !status.untracked.has_at_or_under(path) && index_has(git, path);
}

// Above this many paths a status limited to them costs more than one of the
// whole tree: git matches every file against every path it is given.
constexpr std::size_t kPathspecLimit = 64;

// The status lists of the requested paths: one read-only porcelain read
// limited to the paths (read literally), instead of a whole-tree status with
// line counts, which in a large working tree costs several times more and
// tells these checks nothing more. Many paths are read as the whole tree's
// changes, of which the checks look only at theirs.
std::optional<git_domain::RepositoryStatus> status_of_paths(const gitops::GitCli& git,
                                                            const std::vector<std::string>& paths) {
  git_native_adapter::RunOptions options;
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  options.literal_pathspecs = true;
  std::vector<std::string> args = {"status", "--porcelain=v2", "--untracked-files=all", "-z"};
  if (paths.size() <= kPathspecLimit) {
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto out = git.run_with_options(args, options);
  if (!out) return std::nullopt;
  return parsers::status_porcelain_v2(out->stdout);
}

// Whether the checks of `type` read the status of its paths.
bool reads_path_status(T type, const gitops::Params& params) {
  return operations::record_for(type).checks == operations::Checks::Paths && !params.contains("partialDiff");
}

void path_checks(const gitops::GitCli& git, T type, const gitops::Params& params, const EarlyReads* early,
                 Results& results) {
  if (params.contains("partialDiff")) {
    bool passed = false;
    auto request = commands::partial_diff_request(params);
    if (request && request->has_value()) {
      auto changed = git.partial_diff_state_changed(**request);
      passed = changed && *changed;
    }
    results.add("The reviewed index/worktree state changed after Git applied the selected patch", passed);
    return;
  }
  const std::string description = type == T::Stage     ? "Every requested path is present in the staged index"
                                  : type == T::Unstage ? "Every requested path no longer has staged changes"
                                                       : "Every requested path no longer has unstaged or untracked changes";
  if ((type == T::Discard || type == T::Stage) && early != nullptr && early->paths_unchanged) {
    results.add(description, true);
    return;
  }
  auto paths = gitops::param_paths(params);
  std::optional<git_domain::RepositoryStatus> status;
  if (early != nullptr && early->path_status) {
    status = *early->path_status;
  } else if (paths) {
    status = status_of_paths(git, *paths);
  }
  if (!paths || !status) {
    results.add(description, false);
    return;
  }
  const StatusPaths lists(*status);
  bool passed = true;
  for (const std::string& path : *paths) {
    if (type == T::Stage) {
      passed = passed && path_staged(git, lists, path);
    } else if (type == T::Unstage) {
      passed = passed && !lists.staged.has(path);
    } else {
      passed = passed && !lists.unstaged.has(path) && !lists.untracked.has(path);
    }
  }
  results.add(description, passed);
}

void push_checks(const gitops::GitCli& git, const gitops::Params& params, Results& results) {
  const std::string remote = params_opt(params, "remote").value_or("origin");
  if (params_bool(params, "pushTags")) {
    if (const auto tag = params_opt(params, "tag")) {
      // The remote holds the tag object itself (not the commit it peels to).
      const std::string ref = "refs/tags/" + *tag;
      const auto expected = rev_parse(git, ref);
      bool passed = false;
      if (auto listed = ls_remote(git, {remote, ref})) {
        const auto word = first_word(*listed);
        passed = word && expected && *word == *expected;
      }
      results.add(textf("Remote {} tag {} points to the local tag", in_quotes(remote), in_quotes(*tag)), passed);
      return;
    }
    results.add(textf("Remote {} accepted a tag namespace read after the push", in_quotes(remote)),
                ls_remote(git, {"--tags", remote}).has_value());
    return;
  }
  std::optional<std::string> branch = params_opt(params, "ref");
  if (!branch) branch = gitops::current_branch(git);
  if (!branch) {
    results.add("A branch was available to verify after the push", false);
    if (params_bool(params, "setUpstream")) results.add("Current branch has a verified upstream", false);
    return;
  }
  std::optional<std::string> expected = rev_parse(git, "refs/heads/" + *branch);
  if (!expected) expected = rev_parse(git, "HEAD");
  bool passed = false;
  if (auto listed = ls_remote(git, {remote, "refs/heads/" + *branch})) {
    const auto word = first_word(*listed);
    passed = word && expected && *word == *expected;
  }
  results.add(textf("Remote {} branch {} points to the local tip", in_quotes(remote), in_quotes(*branch)), passed);
  if (params_bool(params, "setUpstream")) {
    const std::string wanted = remote + "/" + *branch;
    const auto upstream = gitops::upstream_of_branch(git, *branch);
    results.add(textf("Current branch now tracks {}", in_quotes(wanted)), upstream && *upstream == wanted);
  }
}

void worktree_checks(const gitops::GitCli& git, T type, const gitops::Params& params, Results& results) {
  const std::string path = param(params, "path");
  switch (type) {
    case T::WorktreeCreate: {
      const std::string branch = param(params, "branch");
      const bool registered = worktree_at_path(git, path).has_value();
      if (params_bool(params, "createBranch")) {
        results.add(textf("Linked worktree {} and branch {} were created", in_quotes(path), in_quotes(branch)),
                    registered && rev_parse(git, "refs/heads/" + branch).has_value());
      } else {
        results.add(textf("Linked worktree {} is registered for branch {}", in_quotes(path), in_quotes(branch)), registered);
      }
      break;
    }
    case T::WorktreeRemove:
      results.add(textf("Linked worktree {} is no longer registered", in_quotes(path)), !worktree_at_path(git, path));
      break;
    case T::WorktreeLock:
    case T::WorktreeUnlock: {
      const bool lock = type == T::WorktreeLock;
      const auto entry = worktree_at_path(git, path);
      results.add(textf("Linked worktree {} is {}", in_quotes(path), lock ? "locked" : "unlocked"),
                  entry && entry->locked == lock);
      break;
    }
    case T::WorktreePrune: {
      auto entries = git.worktree_entries();
      results.add("Git worktree metadata is readable and has no remaining prunable entries",
                  entries && std::ranges::none_of(*entries, [](const git_domain::WorktreeInfo& w) {
                    return w.prunable_reason.has_value();
                  }));
      break;
    }
    default:
      break;
  }
}

void stash_checks(const gitops::GitCli& git, T type, const gitops::Params& params, Results& results) {
  const auto stash_oid = params_exact(params, "stashOid");
  switch (type) {
    case T::StashApply:
      if (params_bool(params, "pop")) {
        results.add("The applied stash entry was dropped after Git accepted the changes",
                    !stash_oid || !gitops::stash_contains_oid(git, *stash_oid));
      } else {
        results.add("The applied stash entry remains available for reuse",
                    !stash_oid || gitops::stash_contains_oid(git, *stash_oid));
      }
      break;
    case T::StashBranch: {
      const std::string branch = param(params, "branch");
      results.add(textf("Branch {} exists and the applied stash entry was dropped", in_quotes(branch)),
                  rev_parse(git, "refs/heads/" + branch).has_value() && stash_oid &&
                      !gitops::stash_contains_oid(git, *stash_oid));
      break;
    }
    case T::StashDrop:
      results.add("The selected stash entry is no longer in the live stash list",
                  stash_oid && !gitops::stash_contains_oid(git, *stash_oid));
      break;
    case T::StashClear:
      results.add("No stash ref remains after clearing the stash list", !rev_parse(git, "refs/stash"));
      break;
    default:
      break;
  }
}

void remote_checks(const gitops::GitCli& git, T type, const gitops::Params& params, Results& results) {
  switch (type) {
    case T::RemoteAdd: {
      const std::string name = param(params, "name");
      results.add(textf("Remote {} is configured", in_quotes(name)), gitops::remote_exists(git, name));
      break;
    }
    case T::RemoteRemove: {
      const std::string name = param(params, "name");
      results.add(textf("Remote {} is no longer configured", in_quotes(name)), !gitops::remote_exists(git, name));
      break;
    }
    case T::RemotePrune: {
      const std::string name = param(params, "name");
      results.add(textf("Remote {} remains configured after pruning", in_quotes(name)), gitops::remote_exists(git, name));
      break;
    }
    case T::RemoteRename: {
      const std::string old_name = param(params, "oldName");
      const std::string new_name = param(params, "newName");
      results.add(textf("Remote {} was renamed to {}", in_quotes(old_name), in_quotes(new_name)),
                  !gitops::remote_exists(git, old_name) && gitops::remote_exists(git, new_name));
      break;
    }
    case T::RemoteSetUrl: {
      const std::string name = param(params, "name");
      const bool push = params_bool(params, "push");
      const auto url = params_exact(params, "url").transform(trimmed_value);
      const auto actual = gitops::remote_url(git, name, push);
      results.add(textf("Remote {} {} URL matches the reviewed value", in_quotes(name), push ? "push" : "fetch"),
                  url && actual && *url == *actual);
      break;
    }
    case T::RemoteBranchDelete: {
      const std::string remote = params_opt(params, "remote").value_or("origin");
      const std::string branch = param(params, "branch");
      const auto listed = ls_remote(git, {remote, "refs/heads/" + branch});
      results.add(textf("Remote branch {} is absent from {}", in_quotes(branch), in_quotes(remote)),
                  listed && !first_word(*listed));
      break;
    }
    default:
      break;
  }
}

void submodule_checks(const gitops::GitCli& git, const gitops::Params& params, Results& results) {
  if (params_exact(params, "action").transform(trimmed_value) != std::optional<std::string>("deinit")) return;
  auto entries = git.submodule_entries();
  if (const auto path = params_opt(params, "path")) {
    bool passed = false;
    if (entries) {
      auto it = std::ranges::find_if(*entries, [&](const git_domain::SubmoduleInfo& s) { return s.path == *path; });
      passed = it != entries->end() && !it->initialized;
    }
    results.add(textf("Submodule checkout {} is de-initialized and no longer has an active worktree", in_quotes(*path)),
                passed);
  } else {
    results.add("Every configured submodule is de-initialized and no longer has an active worktree",
                entries && !entries->empty() &&
                    std::ranges::none_of(*entries, [](const git_domain::SubmoduleInfo& s) { return s.initialized; }));
  }
}

void lfs_checks(const gitops::GitCli& git, Results& results) {
  auto facts = gitops::lfs_facts(git);
  if (!facts) {
    results.add(textf("Git LFS local object status could not be verified after the fetch: {}", facts.error().to_text()),
                false);
    return;
  }
  if (facts->enabled) {
    results.add(textf("All requested Git LFS objects are stored locally ({} missing)", facts->missing_local),
                facts->missing_local == 0);
  } else {
    results.add("Git LFS remains unavailable after the fetch operation", facts->missing_local == 0);
  }
}

// A reset moves its ref from whatever the ref holds when git runs, not from
// the value the preview showed: a commit made meanwhile (from a terminal,
// after the checks before the run) would leave the branch without a word.
// What git moved it from must be the value the plan saw.
void reset_checks(const gitops::GitCli& git, const std::vector<RefMovement>& planned, const RepoSnapshot* after,
                  Results& results) {
  if (planned.empty() || !planned.front().before) return;
  const RefMovement& movement = planned.front();
  const std::string& seen = *movement.before;
  const auto from = reset_moved_from(git, after);
  if (!from) {
    results.add(textf("What the reset moved {} from could not be read", shown(movement.ref)), false);
  } else if (*from == seen) {
    results.add(textf("{} moved from {}, where the preview showed it", shown(movement.ref), seen.substr(0, 7)), true);
  } else {
    results.add(textf("{} was at {}, not at {} where the preview showed it, when the reset moved it: commit {} was "
                      "made meanwhile and is not in the preview",
                      shown(movement.ref), from->substr(0, 7), seen.substr(0, 7), *from),
                false);
  }
}

void type_checks(const gitops::GitCli& git, OperationTransaction& tx, const std::vector<RefMovement>& planned,
                 const EarlyReads* early, Results& results) {
  const gitops::Params& params = tx.input_parameters;
  switch (tx.type) {
    case T::Push:
    case T::ForcePush:
      push_checks(git, params, results);
      break;
    case T::Stage:
    case T::Unstage:
    case T::Discard:
      path_checks(git, tx.type, params, early, results);
      break;
    case T::BranchSetUpstream: {
      const std::string branch = param(params, "branch");
      const std::string wanted = param(params, "remote") + "/" + param(params, "upstreamBranch");
      const auto upstream = gitops::upstream_of_branch(git, branch);
      results.add(textf("Branch {} now tracks {}", in_quotes(branch), in_quotes(wanted)), upstream && *upstream == wanted);
      break;
    }
    case T::BranchUnsetUpstream: {
      const std::string branch = param(params, "branch");
      results.add(textf("Branch {} no longer has a tracking branch", in_quotes(branch)),
                  !gitops::upstream_of_branch(git, branch));
      break;
    }
    case T::LostWorkRecover: {
      const std::string branch = param(params, "branchName");
      const auto candidate = rev_parse(git, param(params, "candidateOid") + "^{commit}");
      const auto at = rev_parse(git, "refs/heads/" + branch);
      results.add(textf("Recovery branch {} points to the selected lost-work commit", in_quotes(branch)),
                  candidate && at && *candidate == *at);
      break;
    }
    case T::RemoteAdd:
    case T::RemoteRemove:
    case T::RemotePrune:
    case T::RemoteRename:
    case T::RemoteSetUrl:
    case T::RemoteBranchDelete:
      remote_checks(git, tx.type, params, results);
      break;
    case T::StashCreate: {
      const auto now = rev_parse(git, "refs/stash");
      std::optional<std::string> before;
      for (const RefMovement& m : planned) {
        if (m.ref == "refs/stash") {
          before = m.before;
          break;
        }
      }
      results.add("A new stash entry exists after saving the working changes",
                  now.has_value() && (!before || *before != *now));
      break;
    }
    case T::StashApply:
    case T::StashBranch:
    case T::StashDrop:
    case T::StashClear:
      stash_checks(git, tx.type, params, results);
      break;
    case T::WorktreeCreate:
    case T::WorktreeRemove:
    case T::WorktreeLock:
    case T::WorktreeUnlock:
    case T::WorktreePrune:
      worktree_checks(git, tx.type, params, results);
      break;
    case T::SubmoduleUpdate:
      submodule_checks(git, params, results);
      break;
    case T::LfsFetch:
      lfs_checks(git, results);
      break;
    default:
      break;
  }
}

void commit_checks(const gitops::GitCli& git, OperationTransaction& tx, const std::vector<RefMovement>& planned,
                   const std::optional<std::string>& head, const RepoSnapshot* after, Results& results) {
  const gitops::Params& params = tx.input_parameters;
  std::optional<std::string> before = params_exact(params, "beforeHead");
  if (!before && !planned.empty() && planned.front().before) before = planned.front().before;

  if (before) results.add("HEAD moved to a new commit object", !(head && *head == *before));

  std::optional<std::vector<std::string>> expected;
  std::string description;
  if (tx.type == T::Amend) {
    description = "The amended commit preserves the complete original parent set";
    if (const auto parents = params_exact(params, "beforeParents")) {
      std::vector<std::string> list;
      std::size_t pos = 0;
      while (true) {
        const std::size_t comma = parents->find(',', pos);
        std::string piece = std::string(git_domain::text::trim(std::string_view(*parents).substr(
            pos, comma == std::string::npos ? std::string::npos : comma - pos)));
        if (!piece.empty()) list.push_back(std::move(piece));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      expected = std::move(list);
    }
  } else if (before) {
    description = "The new commit has exactly the previous HEAD as its parent";
    expected = std::vector<std::string>{*before};
  } else {
    description = "The initial commit has zero parents";
    expected = std::vector<std::string>{};
  }
  std::optional<std::vector<std::string>> actual;
  if (head) {
    if (auto parents = gitops::commit_parent_oids(git, *head)) actual = std::move(*parents);
  }
  results.add(description, expected && actual && *expected == *actual);

  if (!planned.empty()) {
    const std::string& ref = planned.front().ref;
    const bool landed = head && (after != nullptr ? after->head_at(ref, *head) : commit_ref_contains(git, ref, *head));
    results.add(textf("HEAD and {} point to the resulting commit", ref_named(ref)), landed);
    if (landed && !tx.affected_refs.empty()) tx.affected_refs.front().after = *head;
  } else {
    results.add("The resulting commit ref is known", false);
  }

  const bool message_only = params_bool(params, "messageOnly");
  if (const auto tree = params_exact(params, "expectedTree")) {
    const auto actual_tree = rev_parse(git, "HEAD^{tree}");
    results.add(message_only ? "The rewritten commit preserves the original checked-out tree"
                             : "The committed tree matches the submitted index",
                actual_tree && *actual_tree == *tree);
  }
  if (message_only) {
    const auto reviewed = params_exact(params, "messageOnlyIndexTree");
    auto index_tree = git.index_tree_oid();
    results.add("The staged index remains unchanged by the message-only amend",
                reviewed && index_tree && *index_tree == *reviewed);
  }
  if (params_bool(params, "sign")) {
    results.add("The resulting commit contains the requested Git signature",
                head && gitops::commit_has_signature(git, *head));
  }
  if (const auto branch = params_exact(params, "newBranchName")) {
    const auto current = gitops::current_branch(git);
    results.add(textf("HEAD is attached to the requested branch {}", shown(*branch)), current && *current == *branch);
  }
}

bool skips_head_check(T type) { return operations::record_for(type).head_check == operations::HeadCheck::Skipped; }

// An object id as a file of the Git folder holds it: 40 or 64 hexadecimal
// digits, then a line feed or nothing.
std::optional<std::string> id_in_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(66, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const std::string id(git_domain::text::trim(text));
  if ((id.size() != 40 && id.size() != 64) || !git_domain::text::is_hex(id)) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::string> reset_moved_from(const gitops::GitCli& git, const RepoSnapshot* after) {
  // git writes it on every reset, from the value it found; a ref backend
  // that keeps it elsewhere is asked through git.
  if (after != nullptr && !after->bare && !after->git_dir.empty()) {
    if (auto id = id_in_file(after->git_dir / "ORIG_HEAD")) return id;
  }
  return rev_parse(git, "ORIG_HEAD");
}

std::optional<std::optional<git_domain::OperationInProgressKind>> in_progress_before(const gitops::GitCli& git,
                                                                                     T type,
                                                                                     const RepoSnapshot* before) {
  if (conflict_capable(type) || before == nullptr || before->bare || !before->head ||
      (before->head->size() != 40 && before->head->size() != 64)) {
    return std::nullopt;
  }
  auto kind = git.operation_in_progress_kind_at(before->git_dir, true, before->head->size() / 2);
  if (!kind) return std::nullopt;
  return *kind;
}

EarlyReads read_early(const gitops::GitCli& git, const OperationTransaction& transaction,
                      const RepoSnapshot* before) {
  EarlyReads early;
  if (!reads_path_status(transaction.type, transaction.input_parameters)) return early;
  auto paths = gitops::param_paths(transaction.input_parameters);
  // The discard (or staging) just wrote these files (or their content into
  // the index) and git recorded what it wrote in the index: where that
  // record settles every path, a status of them would only read the whole
  // index again to say the same (a staged path is then in the index with
  // exactly its file's content).
  if (paths && (transaction.type == T::Discard || transaction.type == T::Stage) && before != nullptr &&
      !before->bare && before->head &&
      (before->head->size() == 40 || before->head->size() == 64) &&
      git_native_adapter::index_stat::certainly_unchanged(before->git_dir / "index", git.cwd(), *paths,
                                                          before->head->size() / 2)) {
    early.paths_unchanged = true;
    return early;
  }
  early.path_status.emplace(paths ? status_of_paths(git, *paths) : std::nullopt);
  return early;
}

std::pair<OperationStatus, std::vector<ValidationResult>> validate_postconditions(
    const gitops::GitCli& git, OperationTransaction& transaction, const std::vector<RefMovement>& planned_movements,
    const RepoSnapshot* after, const EarlyReads* early) {
  Results results;
  const auto head = after != nullptr ? after->head : rev_parse(git, "HEAD");
  if (!skips_head_check(transaction.type)) results.add("HEAD resolves to a commit", head.has_value());

  if (after != nullptr) {
    // The index git will read next starts with its signature; a whole-tree
    // status would only repeat what the commands' own exit codes said.
    if (after->bare) {
      results.add("Bare repository remains readable", true);
    } else {
      results.add("Index and worktree state parse cleanly", after->index_readable);
    }
  } else if (auto paths = git.repo_paths(); paths && !paths->is_bare) {
    results.add("Index and worktree state parse cleanly", git.status_porcelain_v2_read_only(false).has_value());
  } else {
    results.add("Bare repository remains readable", true);
  }

  type_checks(git, transaction, planned_movements, early, results);
  if (transaction.type == T::Reset) reset_checks(git, planned_movements, after, results);
  if (transaction.type == T::Commit || transaction.type == T::Amend) {
    commit_checks(git, transaction, planned_movements, head, after, results);
  }

  for (const RefMovement& movement : planned_movements) {
    if (!movement.after) continue;
    const std::string& wanted = *movement.after;
    const bool tag = transaction.type == T::TagCreate;
    const auto actual = rev_parse(git, tag ? movement.ref + "^{}" : movement.ref);
    results.add(textf("{} {} {}", ref_named(movement.ref), tag ? "resolves to" : "moved to", wanted.substr(0, 7)),
                actual && *actual == wanted);
  }

  // A commit writes objects and one ref and never the index, and its tree
  // was written from an index without conflicts: only the markers can show
  // an operation in progress. Other types may leave conflicts without one.
  std::optional<git_domain::OperationInProgressKind> left;
  if (after != nullptr && (transaction.type == T::Commit || transaction.type == T::Amend)) {
    left = git_native_adapter::ops::detect_operation_kind(after->git_dir);
  } else if (after != nullptr && !after->bare && after->head &&
             (after->head->size() == 40 || after->head->size() == 64)) {
    // The reading after the commands named the Git folder, and HEAD's id
    // tells the object format: nothing to ask git again.
    if (auto kind = git.operation_in_progress_kind_at(after->git_dir, true, after->head->size() / 2)) left = *kind;
  } else {
    if (auto kind = git.operation_in_progress_kind()) left = *kind;
  }
  const bool in_progress = left.has_value();
  // A run that cannot stop for conflicts found this very operation in
  // progress before its commands: it is still there, not the run's doing.
  const bool there_before = in_progress && !conflict_capable(transaction.type) && early != nullptr &&
                            early->in_progress_before && *early->in_progress_before == left;
  OperationStatus status;
  if (there_before) {
    results.add("An operation in progress before this change is still in progress; this change did not start it",
                true);
    status = results.failed() ? OperationStatus::RequiresIntervention : OperationStatus::Succeeded;
  } else if (in_progress) {
    const bool capable = conflict_capable(transaction.type);
    const bool failed_before = results.failed();
    results.add(
        "Stopped for conflict resolution: the repository shows an operation in progress. Resolve and continue, or "
        "abort from the journal's rollback plan.",
        capable);
    status = capable && !failed_before ? OperationStatus::PartiallySucceeded : OperationStatus::RequiresIntervention;
  } else {
    status = results.failed() ? OperationStatus::RequiresIntervention : OperationStatus::Succeeded;
  }
  return {status, results.take()};
}

}  // namespace operation_orchestrator::exec
