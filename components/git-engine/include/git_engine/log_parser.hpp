#pragma once
// Formatted log records into history rows, and the graph lanes that connect
// each row to its parents.
//
// The records are those of `log -z --decorate=short` with the format
// kLogRecordFormat: one NUL-terminated record per commit, twelve lines of
// fixed order and the body last, so no message text can move a field or
// start a record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/commit_rows.hpp"
#include "git_domain/history.hpp"
#include "git_domain/refs.hpp"

namespace parsers {

// Id, short id, parents, author and committer dates (strict ISO), signature
// letter, author name and e-mail, committer name and e-mail, decorations,
// subject, then the body. Used with "-z".
inline constexpr std::string_view kLogRecordFormat =
    "--format=%H%n%h%n%P%n%aI%n%cI%n%G?%n%an%n%ae%n%cn%n%ce%n%D%n%s%n%b";

// Rows in record order with lanes assigned; a record with too few lines or
// a fixed-form field that is not what git writes there is skipped.
std::vector<git_domain::CommitSummary> log_records(std::string_view text);

// One record of that output without its NUL, read while git is still
// writing: the row without lanes (`assign_lanes` places a run of rows), or
// none when the record is not one `log_records` would keep.
std::optional<git_domain::CommitSummary> log_record(std::string_view record);

// Whether `log_record` would keep the record, without building its row.
bool is_log_record(std::string_view record);

// Whether the record is the commit HEAD points at (its decorations name
// HEAD): the row whose first-parent line the lanes keep straight.
bool is_head_record(std::string_view record);

// The row of one such record appended to `rows` (no lane yet), or false
// when the record is not one `log_record` would keep.
bool log_record_into(std::string_view record, git_domain::CommitRows& rows);

// A decoration of `oid` as a ref: "refs/heads/", "refs/remotes/" or
// "refs/tags/" before `name` for the three branch and tag types.
git_domain::GitRef decoration_ref(std::string_view name, git_domain::RefType type, std::string_view oid);

// Places every row in a graph lane and gives it one edge per parent. Uses a
// hashed table of the ids each lane waits for, so it stays linear in the
// number of rows and parents however many lanes are open. `head_row`, the
// row HEAD points at when it is among them, keeps the checked-out branch's
// first-parent line in one lane: a commit of that line takes its first
// parent into its own lane even where a side branch's commit already waits
// for it in another one (that branch's line bends into it at the parent).
void assign_lanes(std::vector<git_domain::CommitSummary>& commits,
                  std::optional<std::uint32_t> head_row = std::nullopt);

// The same, one row at a time while the rows still arrive, so a streamed
// history has its lanes when its last row comes. Rows are placed in order
// (0, 1, 2, ...) and appended to `rows` before they are placed; `finish`
// ends the edges whose parent never came at the row count, as
// `assign_lanes` does.
class LaneAssigner {
 public:
  struct Impl;
  explicit LaneAssigner(std::vector<git_domain::CommitSummary>& rows);
  explicit LaneAssigner(git_domain::CommitRows& rows);
  ~LaneAssigner();
  LaneAssigner(const LaneAssigner&) = delete;
  LaneAssigner& operator=(const LaneAssigner&) = delete;
  // `head`: the row is the commit HEAD points at (see `assign_lanes`).
  void place(std::uint32_t row, bool head = false);
  void finish();

 private:
  std::unique_ptr<Impl> impl_;
};

// Removes the control characters below U+0020 except TAB.
std::string sanitize_render(std::string_view text);
// The same, keeping LF as well.
std::string sanitize_render_block(std::string_view text);

}  // namespace parsers
