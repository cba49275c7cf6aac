#pragma once
// A commit that lost-work discovery offers for recovery, and the kinds of
// evidence that can point at one.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/enum_table.hpp"
#include "git_domain/record.hpp"

namespace git_domain::intelligence {

// Declaration order is the order sources are listed in: a candidate's
// sources form a set ordered by these values.
enum class LostWorkSource : std::uint8_t {
  FlightRecorder,
  Reflog,
  DanglingObject,
  StashReflog,
  Capsule,
  KovraTempRef,
  ProviderPr,
  SiblingClone,
  PatchArchive,
};

inline constexpr std::array<EnumEntry<LostWorkSource>, 9> lost_work_source_table{{
    {LostWorkSource::FlightRecorder, "flight-recorder"},
    {LostWorkSource::Reflog, "reflog"},
    {LostWorkSource::DanglingObject, "dangling-object"},
    {LostWorkSource::StashReflog, "stash-reflog"},
    {LostWorkSource::Capsule, "capsule"},
    {LostWorkSource::KovraTempRef, "kovra-temp-ref"},
    {LostWorkSource::ProviderPr, "provider-pr"},
    {LostWorkSource::SiblingClone, "sibling-clone"},
    {LostWorkSource::PatchArchive, "patch-archive"},
}};
static_assert(positions_match(lost_work_source_table));

struct LostWorkCandidate {
  std::string id;  // "lw-" and the first 12 characters of the commit id
  std::string repository_id;
  std::string oid;
  std::string subject;
  std::string author;
  std::string committed_at;
  std::string lost_at;
  std::vector<LostWorkSource> sources;  // each at most once, in declaration order
  std::vector<std::string> rank_reasons;
  std::uint32_t changed_files = 0;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::vector<std::string> reachable_from;
  std::optional<std::string> completeness_note;  // left out when absent

  friend bool operator==(const LostWorkCandidate&, const LostWorkCandidate&) = default;
};

}  // namespace git_domain::intelligence

template <>
struct git_domain::json::EnumTraits<git_domain::intelligence::LostWorkSource> {
  static constexpr std::string_view name = "LostWorkSource";
  static constexpr auto values = enum_text_pairs(git_domain::intelligence::lost_work_source_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::LostWorkCandidate> {
  using R = git_domain::intelligence::LostWorkCandidate;
  static constexpr std::string_view name = "LostWorkCandidate";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("repositoryId", &R::repository_id), field("oid", &R::oid),
      field("subject", &R::subject), field("author", &R::author), field("committedAt", &R::committed_at),
      field("lostAt", &R::lost_at), field("sources", &R::sources), field("rankReasons", &R::rank_reasons),
      field("changedFiles", &R::changed_files), field("additions", &R::additions),
      field("deletions", &R::deletions), field("reachableFrom", &R::reachable_from),
      field("completenessNote", &R::completeness_note));
};
