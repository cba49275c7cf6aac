#pragma once
// One share rule as the rule logic and the requests to the sharing service
// carry it: a path relative to the repository root, whether that path is
// included in the share or kept out of it, and whether it names a folder
// (the path and everything below it) or a single entry.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "git_domain/record.hpp"

namespace git_domain::sharing {

// The numeric values are the byte written by the canonical encoding.
enum class ShareRuleKind : std::uint8_t { Include = 0, Exclude = 1 };

struct ShareRule {
  std::string path;
  ShareRuleKind kind = ShareRuleKind::Include;
  bool is_dir = false;

  friend bool operator==(const ShareRule&, const ShareRule&) = default;
};

}  // namespace git_domain::sharing

template <>
struct git_domain::json::EnumTraits<git_domain::sharing::ShareRuleKind> {
  static constexpr std::string_view name = "ShareRuleKind";
  static constexpr std::array values{
      std::pair{git_domain::sharing::ShareRuleKind::Include, std::string_view("include")},
      std::pair{git_domain::sharing::ShareRuleKind::Exclude, std::string_view("exclude")},
  };
};

template <>
struct git_domain::json::RecordTraits<git_domain::sharing::ShareRule> {
  using R = git_domain::sharing::ShareRule;
  static constexpr std::string_view name = "ShareRule";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("kind", &R::kind), field("isDir", &R::is_dir));
};
