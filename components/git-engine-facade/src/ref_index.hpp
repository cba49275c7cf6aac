#pragma once
// The full ref data of a repository by ref name, for the decorations of
// history rows.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git_domain/history.hpp"
#include "git_domain/refs.hpp"

namespace git_engine::detail {

// What to make of a decoration the log took for a remote-tracking branch
// when no remote-tracking branch of that name exists.
enum class UnmatchedRemote { keep, as_local_branch };

class RefIndex {
 public:
  RefIndex() = default;
  explicit RefIndex(const std::vector<git_domain::GitRef>& refs);

  // Copies the full ref data onto every decoration of `commit` that names a
  // known ref. Hashed, so a repository with many tags costs one look-up per
  // decoration.
  void enrich(git_domain::CommitSummary& commit, UnmatchedRemote unmatched) const;
  void enrich(std::span<git_domain::GitRef> decorations, UnmatchedRemote unmatched) const;
  [[nodiscard]] bool contains(std::string_view name) const;

 private:
  std::unordered_map<std::string, git_domain::GitRef> by_name_;
};

}  // namespace git_engine::detail
