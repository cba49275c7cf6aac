#pragma once
// One ref that an operation moves, creates or deletes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "git_domain/enum_table.hpp"
#include "git_domain/record.hpp"

namespace git_domain::operations {

struct RefMovement {
  std::string ref;                    // as git names it: "HEAD", "refs/heads/main", ...
  std::optional<std::string> before;  // absent: the ref did not exist, or unknown
  std::optional<std::string> after;   // absent: the ref is deleted, or unknown in advance

  friend bool operator==(const RefMovement&, const RefMovement&) = default;
};

// Where a ref of an operation's movements ends when the movement gives no
// "after": the operation's type says, so the interface never keeps a list
// of types of its own. Absent: only known once the operation has run.
enum class RefEnd : std::uint8_t { Deleted, NewCommit, NewStash, BeforeOperation };

inline constexpr std::array<EnumEntry<RefEnd>, 4> ref_end_table{{
    {RefEnd::Deleted, "deleted", "Deleted"},
    {RefEnd::NewCommit, "new-commit", "NewCommit"},
    {RefEnd::NewStash, "new-stash", "NewStash"},
    {RefEnd::BeforeOperation, "before-operation", "BeforeOperation"},
}};
static_assert(positions_match(ref_end_table));

}  // namespace git_domain::operations

template <>
struct git_domain::json::EnumTraits<git_domain::operations::RefEnd> {
  static constexpr std::string_view name = "RefEnd";
  static constexpr auto values = enum_text_pairs(git_domain::operations::ref_end_table);
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::RefMovement> {
  using R = git_domain::operations::RefMovement;
  static constexpr std::string_view name = "RefMovement";
  static constexpr auto fields = std::make_tuple(field("ref", &R::ref), field("before", &R::before),
                                                 field("after", &R::after));
};
