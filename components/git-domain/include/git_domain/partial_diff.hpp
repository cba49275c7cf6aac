#pragma once
// A request to stage, unstage or discard selected hunks and lines of one
// file's displayed diff. It travels as JSON text in the operation parameter
// "partialDiff".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace git_domain {

// One selected hunk.
struct PartialDiffSelection {
  std::string hunk_id;  // the "id" of a displayed DiffHunk, such as "h0"
  // Positions within the hunk's lines; empty stands for every added and
  // deleted line of the hunk.
  std::vector<std::uint32_t> line_indexes;

  friend bool operator==(const PartialDiffSelection&, const PartialDiffSelection&) = default;
};

struct PartialDiffMutationRequest {
  std::string path;
  bool staged = false;  // the selection was made in the staged diff (unstage)
  std::string expected_state_token;  // refused when the file's diff has another token
  std::vector<PartialDiffSelection> selections;

  friend bool operator==(const PartialDiffMutationRequest&, const PartialDiffMutationRequest&) = default;
};

// The largest "partialDiff" parameter read at all.
inline constexpr std::size_t kMaxPartialDiffParameterBytes = 1'048'576;

// Reads the "partialDiff" operation parameter: an empty text or one above
// the bound is refused before reading; an unreadable one is invalid input
// naming the reader's message.
Result<PartialDiffMutationRequest> read_partial_diff_parameter(std::string_view text);

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<PartialDiffSelection> {
  static constexpr std::string_view name = "PartialDiffSelection";
  static constexpr auto fields = std::make_tuple(field("hunkId", &PartialDiffSelection::hunk_id),
                                                 field("lineIndexes", &PartialDiffSelection::line_indexes));
};

template <>
struct RecordTraits<PartialDiffMutationRequest> {
  static constexpr std::string_view name = "PartialDiffMutationRequest";
  static constexpr auto fields = std::make_tuple(
      field("path", &PartialDiffMutationRequest::path), field("staged", &PartialDiffMutationRequest::staged),
      field("expectedStateToken", &PartialDiffMutationRequest::expected_state_token),
      field("selections", &PartialDiffMutationRequest::selections));
};

}  // namespace git_domain::json
