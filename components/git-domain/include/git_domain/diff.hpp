#pragma once
// Hunks and lines of a file diff, and the display options the interface asks
// a diff to be shown with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace git_domain {

enum class DiffLineKind : std::uint8_t { Context, Add, Del, HunkHeader, Meta };

// One line of a hunk.
struct DiffLine {
  DiffLineKind kind = DiffLineKind::Context;
  std::string content;  // without git's marker and line ending
  std::optional<std::uint64_t> old_line_no;  // context and deleted lines
  std::optional<std::uint64_t> new_line_no;  // context and added lines
  std::optional<std::uint32_t> moved_block_id;

  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// One hunk of a file diff.
struct DiffHunk {
  std::string id;      // "h0", "h1", ... or "display-h0", ... in the display lists
  std::string header;  // the "@@ " line as git wrote it
  std::uint64_t old_start = 0;
  std::uint64_t old_lines = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_lines = 0;
  bool staged = false;
  std::vector<DiffLine> lines;

  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// Pixel size of an image shown in a diff.
struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const ImageDimensions&, const ImageDimensions&) = default;
};

enum class DiffWhitespaceMode : std::uint8_t { Show, IgnoreSpaceChange, IgnoreAll };

// How the interface wants a file diff displayed. Read from the optional
// `displayOptions` argument; a missing "whitespace" means Show.
struct DiffDisplayOptions {
  DiffWhitespaceMode whitespace = DiffWhitespaceMode::Show;
  std::optional<std::uint8_t> context_lines;  // none: git's default of 3

  // The options unchanged when the context size is none, 3, 10 or 20 (the
  // sizes the diff viewer offers); otherwise invalid input.
  [[nodiscard]] Result<DiffDisplayOptions> validated() const;
  // True when a display pass differs from git's default output: whitespace
  // other than Show, or a context size other than 3.
  [[nodiscard]] bool is_non_default() const;

  friend bool operator==(const DiffDisplayOptions&, const DiffDisplayOptions&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<DiffLineKind> {
  static constexpr std::string_view name = "DiffLineKind";
  static constexpr std::array values{
      std::pair{DiffLineKind::Context, std::string_view("context")},
      std::pair{DiffLineKind::Add, std::string_view("add")},
      std::pair{DiffLineKind::Del, std::string_view("del")},
      std::pair{DiffLineKind::HunkHeader, std::string_view("hunk-header")},
      std::pair{DiffLineKind::Meta, std::string_view("meta")},
  };
};

template <>
struct EnumTraits<DiffWhitespaceMode> {
  static constexpr std::string_view name = "DiffWhitespaceMode";
  static constexpr std::array values{
      std::pair{DiffWhitespaceMode::Show, std::string_view("show")},
      std::pair{DiffWhitespaceMode::IgnoreSpaceChange, std::string_view("ignore-space-change")},
      std::pair{DiffWhitespaceMode::IgnoreAll, std::string_view("ignore-all")},
  };
};

template <>
struct RecordTraits<DiffLine> {
  static constexpr std::string_view name = "DiffLine";
  static constexpr auto fields = std::make_tuple(
      field("kind", &DiffLine::kind), field("content", &DiffLine::content),
      field("oldLineNo", &DiffLine::old_line_no), field("newLineNo", &DiffLine::new_line_no),
      field("movedBlockId", &DiffLine::moved_block_id));
};

template <>
struct RecordTraits<DiffHunk> {
  static constexpr std::string_view name = "DiffHunk";
  static constexpr auto fields = std::make_tuple(
      field("id", &DiffHunk::id), field("header", &DiffHunk::header), field("oldStart", &DiffHunk::old_start),
      field("oldLines", &DiffHunk::old_lines), field("newStart", &DiffHunk::new_start),
      field("newLines", &DiffHunk::new_lines), field("staged", &DiffHunk::staged),
      field("lines", &DiffHunk::lines));
};

template <>
struct RecordTraits<ImageDimensions> {
  static constexpr std::string_view name = "ImageDimensions";
  static constexpr auto fields =
      std::make_tuple(field("width", &ImageDimensions::width), field("height", &ImageDimensions::height));
};

template <>
struct RecordTraits<DiffDisplayOptions> {
  static constexpr std::string_view name = "DiffDisplayOptions";
  static constexpr auto fields = std::make_tuple(
      field("whitespace", &DiffDisplayOptions::whitespace, WhenAbsent::Always, WhenMissing::Default),
      field("contextLines", &DiffDisplayOptions::context_lines, WhenAbsent::Null));
};

}  // namespace git_domain::json
