#pragma once
// What separates a head ref from a base ref: the commits only head has and
// the files head changed since the two diverged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/file_change.hpp"
#include "git_domain/history.hpp"
#include "git_domain/record.hpp"

namespace git_domain {

struct RefComparison {
  std::string base_ref;  // exactly as requested
  std::string head_ref;
  std::string base_oid;  // the commits the refs named when the comparison was read
  std::string head_oid;
  std::optional<std::string> merge_base_oid;  // absent when the refs share no history
  // Reachable from head but not from base, children before parents, at most
  // 500 of them.
  std::vector<CommitSummary> commits;
  std::uint32_t commit_count = 0;  // the full number, never capped
  bool commits_truncated = false;
  // From the merge base to head (from base to head when there is no merge base).
  std::vector<ChangedFile> changed_files;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;

  friend bool operator==(const RefComparison&, const RefComparison&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<RefComparison> {
  static constexpr std::string_view name = "RefComparison";
  static constexpr auto fields = std::make_tuple(
      field("baseRef", &RefComparison::base_ref), field("headRef", &RefComparison::head_ref),
      field("baseOid", &RefComparison::base_oid), field("headOid", &RefComparison::head_oid),
      field("mergeBaseOid", &RefComparison::merge_base_oid), field("commits", &RefComparison::commits),
      field("commitCount", &RefComparison::commit_count),
      field("commitsTruncated", &RefComparison::commits_truncated),
      field("changedFiles", &RefComparison::changed_files), field("additions", &RefComparison::additions),
      field("deletions", &RefComparison::deletions));
};

}  // namespace git_domain::json
