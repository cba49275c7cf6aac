/*
 * Turns unified diff text from git into one FileDiff with numbered hunk lines. diff_unified feeds
 * each line to a DiffState, which reads it as a header while no hunk is open and as content while
 * one is. Header lines settle the change kind, the paths and the binary flag; a hunk header also
 * sets the two line counters that later content lines advance. Paths and ranges go through the
 * public helpers parse_git_diff_path and parse_range.
 */
#include "git_engine/diff_parser.hpp"

#include <optional>

#include "git_engine/path_language.hpp"
#include "scan.hpp"

namespace parsers {
namespace {

using git_domain::ChangeKind;
using git_domain::DiffHunk;
using git_domain::DiffLine;
using git_domain::DiffLineKind;

// Takes off one prefix at most, so "a/a/x" becomes "a/x".
std::string_view strip_side_prefix(std::string_view p) {
  if (p.starts_with("a/") || p.starts_with("b/")) p.remove_prefix(2);
  return p;
}

// What has been read so far. An engaged `open` means the next line is hunk content; `old_no` and
// `new_no` are the numbers the next old and new line will get.
struct DiffState {
  ChangeKind kind = ChangeKind::Modified;
  bool binary = false;
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
  std::vector<DiffHunk> hunks;
  std::optional<DiffHunk> open;
  std::uint64_t old_no = 0;
  std::uint64_t new_no = 0;
  bool staged = false;

  // The id is the hunk's index, taken before the push: "h0", then "h1". Does nothing when no hunk
  // is open, so it can be called unconditionally at the end of input.
  void close_hunk() {
    if (!open) return;
    open->id = "h" + std::to_string(hunks.size());
    hunks.push_back(std::move(*open));
    // A moved-from optional still counts as engaged, so it has to be emptied explicitly.
    open.reset();
  }

  void open_hunk(std::string_view line) {
    DiffHunk hunk;
    hunk.header = std::string(line);
    std::string_view ranges = line.substr(3);
    // Text after the closing "@@" is the section heading; cutting it off keeps a heading word such
    // as "-x" from being read as a range.
    if (const std::size_t close = ranges.find("@@"); close != std::string_view::npos) ranges = ranges.substr(0, close);
    bool have_old = false, have_new = false;
    detail::for_each_token(ranges, [&](std::string_view token) {
      if (!have_old && token.starts_with('-')) {
        std::tie(hunk.old_start, hunk.old_lines) = parse_range(token.substr(1));
        have_old = true;
      } else if (!have_new && token.starts_with('+')) {
        std::tie(hunk.new_start, hunk.new_lines) = parse_range(token.substr(1));
        have_new = true;
      }
      return true;
    });
    hunk.staged = staged;
    // With "@@ -10,2 +12,3 @@" a first context line gets 10 and 12; a removed line after it gets
    // 11, an added one 13.
    old_no = hunk.old_start;
    new_no = hunk.new_start;
    open = std::move(hunk);
  }

  void header_line(std::string_view line) {
    if (line.size() < 3) return;
    if (line.starts_with("@@ ")) {
      open_hunk(line);
    } else if (line.starts_with("Binary files ") || line.starts_with("GIT binary patch")) {
      binary = true;
    } else if (line.starts_with("new file mode")) {
      kind = ChangeKind::Added;
    } else if (line.starts_with("deleted file mode")) {
      kind = ChangeKind::Deleted;
    } else if (line.starts_with("rename from ")) {
      kind = ChangeKind::Renamed;
      // Rename lines carry no "a/" or "b/" prefix, so nothing is stripped: a leading "a/" here is
      // a real directory.
      old_path = parse_git_diff_path(line.substr(12));
    } else if (line.starts_with("rename to ")) {
      kind = ChangeKind::Renamed;
      new_path = parse_git_diff_path(line.substr(10));
    } else if (line.starts_with("--- ")) {
      const std::string p = parse_git_diff_path(line.substr(4));
      if (p == "/dev/null") {
        kind = ChangeKind::Added;
      } else if (!old_path) {
        // Reached only when no rename line has given the old path already.
        old_path = std::string(strip_side_prefix(p));
      }
    } else if (line.starts_with("+++ ")) {
      const std::string p = parse_git_diff_path(line.substr(4));
      if (p == "/dev/null") {
        kind = ChangeKind::Deleted;
      } else {
        new_path = std::string(strip_side_prefix(p));
      }
    }
  }

  // Needs an open hunk. Removed lines advance the old counter, added lines the new one, context
  // lines both.
  void body_line(std::string_view line) {
    DiffLine out;
    // An empty line is a context line with a blank marker. The marker is one
    // character, so content after a multi-byte marker stays valid UTF-8.
    const char marker = line.empty() ? ' ' : line.front();
    if (!line.empty()) {
      const std::size_t marker_len = detail::char_len(static_cast<unsigned char>(marker));
      // substr throws when its start lies past the end, so the marker length is capped at the
      // line's size.
      out.content = std::string(line.substr(std::min(marker_len, line.size())));
    }
    switch (marker) {
      case '-':
        out.kind = DiffLineKind::Del;
        out.old_line_no = old_no++;
        break;
      case '+':
        out.kind = DiffLineKind::Add;
        out.new_line_no = new_no++;
        break;
      case '\\':  // "\ No newline at end of file"
        // The note belongs to the line before it and takes no number on either side.
        out.kind = DiffLineKind::Meta;
        break;
      default:
        out.kind = DiffLineKind::Context;
        out.old_line_no = old_no++;
        out.new_line_no = new_no++;
        break;
    }
    open->lines.push_back(std::move(out));
  }
};

int octal_digit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

}  // namespace

// A range without a comma covers one line: "12" gives {12, 1}, "12,5" gives {12, 5}. A number that
// can't be read becomes 0.
std::pair<std::uint64_t, std::uint64_t> parse_range(std::string_view text) {
  const auto read = [](std::string_view s) { return detail::parse_unsigned<std::uint64_t>(s).value_or(0); };
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {read(text), 1};
  return {read(text.substr(0, comma)), read(text.substr(comma + 1))};
}

std::string parse_git_diff_path(std::string_view text) {
  if (!text.starts_with('"')) {
    // git ends an unquoted name containing blanks with a tab, which is not part of the name.
    const std::size_t tab = text.find('\t');
    return std::string(detail::Utf8Text(text.substr(0, tab)).view());
  }
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') break;
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (i + 1 >= text.size()) {
      bytes += '\\';
      break;
    }
    // Stepping onto the escaped character here keeps \" from ending the name.
    const char e = text[++i];
    if (octal_digit(e) >= 0) {
      unsigned value = 0;
      std::size_t digits = 0;
      while (digits < 3 && i < text.size() && octal_digit(text[i]) >= 0) {
        // Escapes stand for single bytes: \303 gives 3*64 + 0*8 + 3 = 195 and \251 gives 169,
        // together the UTF-8 form of "é". That is why decoding to text waits until all bytes are
        // collected.
        value = value * 8 + static_cast<unsigned>(octal_digit(text[i]));
        ++i;
        ++digits;
      }
      --i;  // the loop's own increment moves past the last digit
      bytes += value >= 256 ? '?' : static_cast<char>(value);
      continue;
    }
    switch (e) {
      case 'a': bytes += '\a'; break;
      case 'b': bytes += '\b'; break;
      case 'f': bytes += '\f'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'v': bytes += '\v'; break;
      default: bytes += e; break;
    }
  }
  return std::string(detail::Utf8Text(bytes).view());
}

git_domain::FileDiff diff_unified(std::string_view input, std::string_view path, bool staged) {
  const detail::Utf8Text text(input);
  DiffState state;
  state.staged = staged;
  detail::LineSplitter lines(text.view());
  while (auto line = lines.next()) {
    if (state.open) {
      // A hunk ends only at the next hunk or file header; the counts in its
      // own header are not trusted to find its end.
      if (line->starts_with("@@ ") || line->starts_with("diff --git ")) {
        // The closing line is not consumed: it goes on to header_line, which may open the next
        // hunk with it.
        state.close_hunk();
      } else {
        state.body_line(*line);
        // Content never reaches header_line, so a removed line "-- x", shown as "--- x", is not
        // taken for a path.
        continue;
      }
    }
    state.header_line(*line);
  }
  // No header follows the last hunk to close it.
  state.close_hunk();

  git_domain::FileDiff diff;
  diff.kind = state.kind;
  // Ordinary changes also leave an old path in the state, from their "--- " line; it is reported
  // for renames only.
  if (state.kind == ChangeKind::Renamed) diff.old_path = std::move(state.old_path);
  // A deletion ends in "+++ /dev/null" and a binary change may have no "+++" line, so the caller's
  // path stands in.
  diff.path = state.new_path ? std::move(*state.new_path) : std::string(detail::Utf8Text(path).view());
  diff.language = language_for_path(diff.path);
  diff.is_image = is_image_path(diff.path);
  diff.is_binary = state.binary;
  diff.hunks = std::move(state.hunks);
  return diff;
}

// Works on a copy and replaces each id by position, leaving the given hunks and their own ids
// untouched.
std::vector<DiffHunk> display_hunks(const std::vector<DiffHunk>& hunks) {
  std::vector<DiffHunk> out = hunks;
  for (std::size_t i = 0; i < out.size(); ++i) out[i].id = "display-h" + std::to_string(i);
  return out;
}

}  // namespace parsers
