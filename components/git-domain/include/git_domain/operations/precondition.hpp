#pragma once
// A condition checked before an operation runs (`Precondition`) and a
// postcondition checked after it ran (`ValidationResult`).

#include <string>
#include <tuple>

#include "git_domain/record.hpp"

namespace git_domain::operations {

struct Precondition {
  std::string description;  // one sentence, as shown to the user
  bool satisfied = false;

  friend bool operator==(const Precondition&, const Precondition&) = default;
};

struct ValidationResult {
  std::string description;
  bool passed = false;

  friend bool operator==(const ValidationResult&, const ValidationResult&) = default;
};

}  // namespace git_domain::operations

template <>
struct git_domain::json::RecordTraits<git_domain::operations::Precondition> {
  using R = git_domain::operations::Precondition;
  static constexpr std::string_view name = "Precondition";
  static constexpr auto fields = std::make_tuple(field("description", &R::description),
                                                 field("satisfied", &R::satisfied));
};

template <>
struct git_domain::json::RecordTraits<git_domain::operations::ValidationResult> {
  using R = git_domain::operations::ValidationResult;
  static constexpr std::string_view name = "ValidationResult";
  static constexpr auto fields = std::make_tuple(field("description", &R::description),
                                                 field("passed", &R::passed));
};
