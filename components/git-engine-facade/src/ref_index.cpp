#include "ref_index.hpp"

namespace git_engine::detail {

RefIndex::RefIndex(const std::vector<git_domain::GitRef>& refs) {
  by_name_.reserve(refs.size());
  // The first of equal names wins, as a search of the list would find it.
  for (const auto& ref : refs) by_name_.try_emplace(ref.name, ref);
}

bool RefIndex::contains(std::string_view name) const { return by_name_.contains(std::string(name)); }

void RefIndex::enrich(git_domain::CommitSummary& commit, UnmatchedRemote unmatched) const {
  enrich(std::span<git_domain::GitRef>(commit.refs), unmatched);
}

void RefIndex::enrich(std::span<git_domain::GitRef> decorations, UnmatchedRemote unmatched) const {
  for (git_domain::GitRef& decoration : decorations) {
    const auto found = by_name_.find(decoration.name);
    if (found != by_name_.end()) {
      decoration.type = found->second.type;
      decoration.upstream = found->second.upstream;
      decoration.ahead_behind = found->second.ahead_behind;
    } else if (unmatched == UnmatchedRemote::as_local_branch &&
               decoration.type == git_domain::RefType::RemoteBranch) {
      // The log's guess was wrong: no remote-tracking branch of that name
      // exists, so the decoration is a local branch with a slash in it.
      decoration.type = git_domain::RefType::LocalBranch;
      decoration.name = "refs/heads/" + decoration.short_name;
    }
  }
}

}  // namespace git_engine::detail
