#pragma once
// The diff of one file as the diff viewer receives it.

#include <optional>
#include <string>
#include <vector>

#include "git_domain/diff.hpp"
#include "git_domain/file_change.hpp"
#include "git_domain/record.hpp"

namespace git_domain {

struct FileDiff {
  std::string path;
  std::optional<std::string> old_path;
  ChangeKind kind = ChangeKind::Modified;
  std::vector<DiffHunk> hunks;
  std::optional<std::vector<DiffHunk>> full_hunks;     // the whole file as context
  std::optional<std::vector<DiffHunk>> display_hunks;  // as the display options present it
  // Proves later that the file is still in the state the user saw; quoted
  // back as the expected token of a partial change.
  std::string state_token;
  bool is_binary = false;
  bool is_image = false;
  std::optional<bool> too_large;
  std::optional<std::string> language;
  // Present only when git's diff ran over the output cap: the hunks then
  // show the first `shown_bytes` of its `total_bytes`, and no part of the
  // diff can be picked for staging.
  std::optional<std::uint64_t> shown_bytes;
  std::optional<std::uint64_t> total_bytes;

  [[nodiscard]] bool is_cut() const { return total_bytes.has_value(); }

  friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<FileDiff> {
  static constexpr std::string_view name = "FileDiff";
  static constexpr auto fields = std::make_tuple(
      field("path", &FileDiff::path), field("oldPath", &FileDiff::old_path), field("kind", &FileDiff::kind),
      field("hunks", &FileDiff::hunks), field("fullHunks", &FileDiff::full_hunks),
      field("displayHunks", &FileDiff::display_hunks), field("stateToken", &FileDiff::state_token),
      field("isBinary", &FileDiff::is_binary), field("isImage", &FileDiff::is_image),
      field("tooLarge", &FileDiff::too_large), field("language", &FileDiff::language),
      field("shownBytes", &FileDiff::shown_bytes), field("totalBytes", &FileDiff::total_bytes));
};

}  // namespace git_domain::json
