#pragma once
// One ref that an operation moves, creates or deletes.

#include <optional>
#include <string>
#include <tuple>

#include "git_domain/record.hpp"

namespace git_domain::operations {

struct RefMovement {
  std::string ref;                    // as git names it: "HEAD", "refs/heads/main", ...
  std::optional<std::string> before;  // absent: the ref did not exist, or unknown
  std::optional<std::string> after;   // absent: the ref is deleted, or unknown in advance

  friend bool operator==(const RefMovement&, const RefMovement&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::RefMovement> {
  using R = git_domain::operations::RefMovement;
  static constexpr std::string_view name = "RefMovement";
  static constexpr auto fields = std::make_tuple(field("ref", &R::ref), field("before", &R::before),
                                                 field("after", &R::after));
};
