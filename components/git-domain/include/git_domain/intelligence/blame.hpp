#pragma once
// One line of a blamed file.

#include <cstdint>
#include <string>
#include <tuple>

#include "git_domain/record.hpp"

namespace git_domain::intelligence {

struct BlameLine {
  std::uint64_t line_no = 0;  // position among the blamed lines, from 1
  std::string oid;
  std::string short_oid;
  std::string author;
  std::string author_time;
  std::string summary;
  std::string content;
  bool uncommitted = false;  // the line comes from a change not committed yet

  friend bool operator==(const BlameLine&, const BlameLine&) = default;
};

}  // namespace git_domain::intelligence

template <>
struct git_domain::json::RecordTraits<git_domain::intelligence::BlameLine> {
  using R = git_domain::intelligence::BlameLine;
  static constexpr std::string_view name = "BlameLine";
  static constexpr auto fields = std::make_tuple(
      field("lineNo", &R::line_no), field("oid", &R::oid), field("shortOid", &R::short_oid),
      field("author", &R::author), field("authorTime", &R::author_time), field("summary", &R::summary),
      field("content", &R::content), field("uncommitted", &R::uncommitted));
};
