#pragma once
// One commit with the files it changed, as the commit view shows it.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git_domain/file_change.hpp"
#include "git_domain/history.hpp"
#include "git_domain/record.hpp"

namespace git_domain {

// Every field of the commit's history row, then what only the detail view
// needs. Deriving keeps `detail.oid` and friends where readers of a row
// expect them, and lets a detail be passed wherever a row is wanted.
struct CommitDetail : CommitSummary {
  // Against the first parent; for a stash with untracked files, those files
  // follow the tracked ones.
  std::vector<ChangedFile> changed_files;
  // True when too many files changed to count lines; the counts are then 0.
  bool diffstat_omitted = false;
  std::vector<std::string> children;
  std::optional<std::string> notes;
  std::optional<std::string> provider_url;

  friend bool operator==(const CommitDetail&, const CommitDetail&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

namespace detail {
// A field of a base record re-declared as a field of a derived record, so a
// derived record's JSON form starts with the base's keys, in the base's
// order and with the base's rules, without listing them twice.
template <class Derived, class Base, class M>
constexpr FieldDesc<Derived, M> rebased_field(const FieldDesc<Base, M>& f) {
  return FieldDesc<Derived, M>{f.key, static_cast<M Derived::*>(f.member), f.absent, f.missing};
}

template <class Derived, class Base>
constexpr auto rebased_fields() {
  return std::apply([](const auto&... f) { return std::make_tuple(rebased_field<Derived>(f)...); },
                    RecordTraits<Base>::fields);
}
}  // namespace detail

template <>
struct RecordTraits<CommitDetail> {
  static constexpr std::string_view name = "CommitDetail";
  static constexpr auto fields = std::tuple_cat(
      detail::rebased_fields<CommitDetail, CommitSummary>(),
      std::make_tuple(field("changedFiles", &CommitDetail::changed_files),
                      field("diffstatOmitted", &CommitDetail::diffstat_omitted, WhenAbsent::SkipIfFalse,
                            WhenMissing::Default),
                      field("children", &CommitDetail::children), field("notes", &CommitDetail::notes),
                      field("providerUrl", &CommitDetail::provider_url)));
};

}  // namespace git_domain::json
