#pragma once
// One page of a captured commit history: the rows of a stable snapshot that
// the history view pages through. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/history.hpp"
#include "git_domain/record.hpp"

namespace git_domain {

struct HistorySnapshotPage {
  std::string snapshot_id;
  std::uint32_t offset = 0;
  std::uint32_t total_commits = 0;
  std::optional<std::uint32_t> next_offset;  // present only when commits follow this page
  std::vector<CommitSummary> commits;

  friend bool operator==(const HistorySnapshotPage&, const HistorySnapshotPage&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<HistorySnapshotPage> {
  using R = HistorySnapshotPage;
  static constexpr std::string_view name = "HistorySnapshotPage";
  static constexpr auto fields =
      std::make_tuple(field("snapshotId", &R::snapshot_id), field("offset", &R::offset),
                      field("totalCommits", &R::total_commits), field("nextOffset", &R::next_offset),
                      field("commits", &R::commits));
};

}  // namespace git_domain::json
