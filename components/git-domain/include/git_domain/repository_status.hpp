#pragma once
// The state of one repository's working tree and index, as the status read
// returns it.

#include <optional>
#include <string>
#include <vector>

#include "git_domain/file_change.hpp"
#include "git_domain/record.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/repository_facts.hpp"

namespace git_domain {

struct RepositoryStatus {
  HeadState head;
  std::optional<std::string> head_oid;
  std::optional<UpstreamInfo> upstream;
  // Tree id of the index; absent while conflicts exist. Quoted back with
  // head_oid by a commit request to prove what the user reviewed.
  std::optional<std::string> index_tree_oid;
  std::vector<FileChange> staged;
  std::vector<FileChange> unstaged;
  std::vector<FileChange> untracked;
  std::vector<FileChange> conflicted;
  std::vector<StashEntry> stashes;
  bool diffstat_omitted = false;  // line counts were not computed
  std::vector<WorktreeInfo> worktrees;
  std::vector<SubmoduleInfo> submodules;
  std::optional<OperationInProgress> in_progress;
  bool is_shallow = false;
  bool is_partial_clone = false;
  bool sparse_checkout = false;

  friend bool operator==(const RepositoryStatus&, const RepositoryStatus&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<RepositoryStatus> {
  static constexpr std::string_view name = "RepositoryStatus";
  static constexpr auto fields = std::make_tuple(
      field("head", &RepositoryStatus::head), field("headOid", &RepositoryStatus::head_oid),
      field("upstream", &RepositoryStatus::upstream), field("indexTreeOid", &RepositoryStatus::index_tree_oid),
      field("staged", &RepositoryStatus::staged), field("unstaged", &RepositoryStatus::unstaged),
      field("untracked", &RepositoryStatus::untracked), field("conflicted", &RepositoryStatus::conflicted),
      field("stashes", &RepositoryStatus::stashes),
      field("diffstatOmitted", &RepositoryStatus::diffstat_omitted, WhenAbsent::SkipIfFalse, WhenMissing::Default),
      field("worktrees", &RepositoryStatus::worktrees), field("submodules", &RepositoryStatus::submodules),
      field("inProgress", &RepositoryStatus::in_progress), field("isShallow", &RepositoryStatus::is_shallow),
      field("isPartialClone", &RepositoryStatus::is_partial_clone),
      field("sparseCheckout", &RepositoryStatus::sparse_checkout));
};

}  // namespace git_domain::json
