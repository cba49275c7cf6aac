#pragma once
// How a repository uses Git LFS, read without contacting any remote.

#include <cstdint>
#include <string>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/repository_facts.hpp"

namespace git_domain {

struct LfsStatus {
  bool enabled = false;  // the git-lfs extension is installed and answers
  // Patterns the top-level .gitattributes routes through the LFS filter, in
  // file order, duplicates kept.
  std::vector<std::string> tracked_patterns;
  std::uint32_t object_count = 0;  // files Git LFS tracks
  // Tracked files whose content is nowhere (neither staged nor in the working
  // tree), plus pointers whose object is absent from the local object store.
  std::uint32_t missing_local = 0;
  std::uint32_t missing_remote = 0;  // always 0: no remote is asked
  std::vector<LfsLock> locks;        // from the local lock cache

  friend bool operator==(const LfsStatus&, const LfsStatus&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<LfsStatus> {
  static constexpr std::string_view name = "LfsStatus";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &LfsStatus::enabled), field("trackedPatterns", &LfsStatus::tracked_patterns),
      field("objectCount", &LfsStatus::object_count), field("missingLocal", &LfsStatus::missing_local),
      field("missingRemote", &LfsStatus::missing_remote), field("locks", &LfsStatus::locks));
};

}  // namespace git_domain::json
