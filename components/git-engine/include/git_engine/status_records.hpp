#pragma once
// The records of a "status --porcelain=v2 -z" read, split as git wrote
// them: the one reader of that format's records, for the parser of the
// whole status and for readers that keep or pass on git's own bytes, or
// want a record's fields, rather than the parsed lists.

#include <optional>
#include <string_view>
#include <vector>

namespace parsers::status_records {

struct Record {
  // The whole record as git wrote it; a rename's record ("2 ...") holds its
  // source path after a NUL of its own.
  std::string_view text;
  // '#' a header, '1' a changed path, '2' a renamed or copied one, 'u' a
  // conflicted one, '?' an untracked one, '!' an ignored one.
  char kind = '1';
  std::string_view path;    // none for a header
  std::string_view source;  // a rename's or copy's source path
  // The staged (X) and unstaged (Y) columns of a tracked path's record.
  char staged = '.';
  char unstaged = '.';
};

// The records of `output`, in git's order. None when one is cut short, is
// of a kind git does not print, or is a rename or copy without its source.
[[nodiscard]] std::optional<std::vector<Record>> split(std::string_view output);

// The `k`th blank-separated field of a record's text, the kind being the
// 0th: "1 XY sub mH mI mW hH hI path" has the index's mode at 4 and the
// working tree's at 5. Empty past the fields before the path.
[[nodiscard]] std::string_view field(const Record& record, std::size_t k);

// Whether a record is about a tracked path (changed, renamed or conflicted).
[[nodiscard]] inline bool tracked(const Record& record) {
  return record.kind == '1' || record.kind == '2' || record.kind == 'u';
}

}  // namespace parsers::status_records
