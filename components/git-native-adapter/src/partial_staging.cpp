// Staging, unstaging or discarding single hunks and lines of one file
// through a patch built from the reviewed diff and proven by a dry run, and
// the two plain staging helpers other operations share.
#include <map>
#include <set>

#include "file_diff_capture.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/worktree_ops.hpp"

namespace git_native_adapter {

using git_domain::DiffHunk;
using git_domain::DiffLineKind;
using git_domain::FileDiff;
using git_domain::KvrError;
using git_domain::PartialDiffMutationRequest;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;

namespace {

// Bounds on what a request may carry, checked before any of it is used. All four are inclusive: a
// 512-byte token, 256 selections, a 128-byte hunk id and 50,000 line indexes still pass, one more
// is refused.
constexpr std::size_t kMaxTokenBytes = 512;
constexpr std::size_t kMaxSelections = 256;
constexpr std::size_t kMaxHunkIdBytes = 128;
constexpr std::size_t kMaxLinesPerSelection = 50'000;

KvrError partial_failed(std::string_view detail) { return KvrError::operation_failed("partial diff", detail); }

// The one error for a state token that no longer matches. Its promise that nothing was changed
// holds because it is returned before a patch is built, so keep it ahead of any step that writes.
KvrError stale_diff() {
  return KvrError::make("KVR-OPERATION-0413", "The diff changed after it was opened.",
                        "The index, HEAD, or working-tree file no longer matches the selection you reviewed.",
                        "Nothing was staged, unstaged, or discarded.",
                        "Refresh the diff, review the current changes, then select the hunk or lines again.");
}

// The views returned here point at string literals, so they stay valid after the call. The empty
// string after the switch only satisfies the signature, as each mode shown has its own case.
std::string_view mode_refusal(PartialDiffMode mode) {
  switch (mode) {
    case PartialDiffMode::Stage:
      return "partial stage requires an unstaged diff";
    case PartialDiffMode::Unstage:
      return "partial unstage requires a staged diff";
    case PartialDiffMode::Discard:
      return "partial discard requires an unstaged diff";
  }
  return "";
}

// Only unstaging works on the staged diff (HEAD against index). Staging and discarding both start
// from the unstaged one, and prepare_partial_diff compares the request's flag with this answer.
bool mode_wants_staged(PartialDiffMode mode) { return mode == PartialDiffMode::Unstage; }

// An empty line counts as context, the same as one starting with a space. Any other unknown marker
// also falls through to context, so a wrong guess surfaces in raw_matches as a kind that differs
// from the parsed line.
DiffLineKind kind_of_marker(std::string_view raw_line) {
  const char marker = raw_line.empty() ? ' ' : raw_line.front();
  switch (marker) {
    case '-':
      return DiffLineKind::Del;
    case '+':
      return DiffLineKind::Add;
    case '\\':
      return DiffLineKind::Meta;
    default:
      return DiffLineKind::Context;
  }
}

// The line's bytes after git's marker, exactly as git printed them.
std::string_view raw_content(std::string_view raw_line) { return raw_line.empty() ? raw_line : raw_line.substr(1); }

// True when git's bytes of the hunk are the bytes the parsed hunk was read
// from: same number of lines, same kinds, and the same text once decoded the
// way the reader decodes it (invalid sequences replaced, the carriage return
// before a line feed dropped).
bool raw_matches(const DiffHunk& hunk, const std::vector<std::string>& raw) {
  // Comparing the sizes first is what makes indexing hunk.lines with the same i safe in the loop
  // below.
  if (raw.size() != hunk.lines.size()) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (kind_of_marker(raw[i]) != hunk.lines[i].kind) return false;
    std::string_view bytes = raw_content(raw[i]);
    // Only this local view loses the carriage return. The patch is later written from the
    // untouched raw line, so a CRLF file keeps its line endings.
    if (bytes.ends_with('\r')) bytes.remove_suffix(1);
    if (git_domain::text::utf8_lossy(bytes) != hunk.lines[i].content) return false;
  }
  return true;
}

}  // namespace

// Checks run from cheap to costly: the request's own shape, then a fresh read of the diff, then
// the patch, then Git's dry run. A patch comes back only when all of them pass, and it is not
// applied here, so a failure at any step leaves the index and the file as they were.
Result<PreparedPartialDiff> GitCli::prepare_partial_diff(const PartialDiffMutationRequest& request,
                                                         PartialDiffMode mode) const {
  KVR_TRY(const std::string path, ops::validate_read_path(request.path));
  if (request.expected_state_token.empty() || request.expected_state_token.size() > kMaxTokenBytes) {
    return fail(KvrError::invalid_input(
        "expectedStateToken must be the short-lived token returned with the displayed diff"));
  }
  if (request.selections.empty() || request.selections.size() > kMaxSelections) {
    return fail(KvrError::invalid_input("select between one and 256 diff hunks before applying a partial change"));
  }
  // The staged flag picks which diff is read again below, so it has to agree with the mode.
  // Unstage with staged=false, for example, is refused here instead of being compared with the
  // wrong diff.
  if (request.staged != mode_wants_staged(mode)) return fail(KvrError::invalid_input(mode_refusal(mode)));

  // Never trust the diff the user looked at: read it again and require the
  // same state.
  KVR_TRY(const CapturedFileDiff captured, capture_file_diff(*this, path, request.staged, {}));
  const FileDiff& diff = captured.diff;
  // The token is compared before the kind of file is looked at, so a file that has turned binary
  // since the review is reported as a stale diff, not as an unsupported one.
  if (diff.state_token != request.expected_state_token) return fail(stale_diff());
  if (diff.is_binary || diff.is_image || diff.too_large.value_or(false) || diff.is_cut()) {
    return fail(KvrError::invalid_input(
        "partial changes are available only for normal-sized text files; use the whole-file action for this path"));
  }
  // The patch header built later names one path on both sides and carries no mode, rename,
  // creation or deletion lines, so only a plain modification can be expressed by it.
  if (diff.kind != git_domain::ChangeKind::Modified) {
    return fail(KvrError::invalid_input(
        "partial changes are available only for ordinary text modifications; use the whole-file action for added, "
        "deleted, renamed, or metadata-only paths"));
  }

  // The raw hunks come from the same capture as the parsed diff, so hunk h here and diff.hunks[h]
  // describe the same change. Taking them from a second read would break that pairing.
  const ops::RawHunkLines raw = ops::raw_hunk_lines(captured.raw);
  KVR_TRY(PreparedPartialDiff prepared, ops::partial_patch_from_diff(diff, request, mode, &raw));

  // The allow-failure variant lets a rejected patch come back as an ordinary result, so it gets
  // the specific message below, while a failure to run Git at all is passed on by KVR_TRY.
  KVR_TRY(const GitOutput dry_run, run_with_input_allow_failure(ops::partial_apply_args(mode, true), prepared.patch));
  if (!dry_run.success()) {
    return fail(partial_failed(
        "Git could not apply the reviewed selection exactly. Refresh the diff and review the current file before "
        "trying again."));
  }
  return prepared;
}

// Computes only the current token and compares it, without building a patch. True means that the
// selection in the request no longer describes the current state.
Result<bool> GitCli::partial_diff_state_changed(const PartialDiffMutationRequest& request) const {
  KVR_TRY(const std::string path, ops::validate_read_path(request.path));
  KVR_TRY(const std::string token, diff_state_token(path, request.staged));
  return token != request.expected_state_token;
}

Status GitCli::stage(const std::vector<std::string>& paths) const {
  if (paths.empty()) return fail(KvrError::invalid_input("stage needs at least one path"));
  KVR_TRY(const std::vector<std::string> normalised, ops::validate_paths(paths));
  // The "--" keeps a path starting with a dash from being read as an option, and literal pathspecs
  // keep a file named "*.txt" from matching every text file.
  std::vector<std::string> args = {"add", "--"};
  args.insert(args.end(), normalised.begin(), normalised.end());
  RunOptions options;
  options.literal_pathspecs = true;
  KVR_TRY_STATUS(run_with_options(args, options));
  return {};
}

// With an empty path list nothing is added and the index is committed as it stands. The commit
// itself is given no paths, so it also takes whatever was staged before. If it fails after the
// add, the added paths stay staged.
Status GitCli::commit_paths(const std::vector<std::string>& paths, std::string_view message) const {
  if (!paths.empty()) {
    std::vector<std::string> args = {"add", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    RunOptions options;
    options.literal_pathspecs = true;
    KVR_TRY_STATUS(run_with_options(args, options));
  }
  KVR_TRY_STATUS(run({"commit", "-m", std::string(message)}));
  return {};
}

namespace ops {

// Splits Git's diff text into the lines of each hunk, markers included and "@@" headers left out.
// File headers are skipped because no hunk is open while they pass.
RawHunkLines raw_hunk_lines(std::string_view output) {
  RawHunkLines hunks;
  bool open = false;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (open) {
      // Each body line begins with its marker (space, plus, minus or backslash), so file text that
      // itself reads "@@ " or "diff --git " cannot end the hunk: it arrives as "+@@ " or " diff
      // --git ".
      if (line.starts_with("@@ ") || line.starts_with("diff --git ")) {
        open = false;
      } else {
        hunks.back().emplace_back(line);
        continue;
      }
    }
    if (line.size() >= 3 && line.starts_with("@@ ")) {
      hunks.emplace_back();
      open = true;
    }
  }
  return hunks;
}

// With check set, Git only tests the patch and writes nothing. --cached aims it at the index, and
// its absence for Discard aims it at the working-tree file. --reverse undoes a change the target
// already holds. --unidiff-zero lets Git accept hunks that have no context lines.
std::vector<std::string> partial_apply_args(PartialDiffMode mode, bool check) {
  std::vector<std::string> args = {"apply"};
  if (check) args.emplace_back("--check");
  switch (mode) {
    case PartialDiffMode::Stage:
      args.insert(args.end(), {"--cached", "--unidiff-zero"});
      break;
    case PartialDiffMode::Unstage:
      args.insert(args.end(), {"--cached", "--reverse", "--unidiff-zero"});
      break;
    case PartialDiffMode::Discard:
      args.insert(args.end(), {"--reverse", "--unidiff-zero"});
      break;
  }
  return args;
}

Result<PreparedPartialDiff> partial_patch_from_diff(const FileDiff& diff, const PartialDiffMutationRequest& request,
                                                    PartialDiffMode mode, const RawHunkLines* raw) {
  // Pass 1: check every selection against the diff.
  std::map<std::string, std::set<std::size_t>> selected;
  std::uint64_t line_total = 0;
  for (const auto& selection : request.selections) {
    if (selection.hunk_id.empty() || selection.hunk_id.size() > kMaxHunkIdBytes) {
      return fail(KvrError::invalid_input("a partial diff hunk id is invalid"));
    }
    if (selected.contains(selection.hunk_id)) {
      return fail(KvrError::invalid_input("each partial diff hunk may be selected only once"));
    }
    if (selection.line_indexes.size() > kMaxLinesPerSelection) {
      return fail(KvrError::invalid_input("too many lines were selected from one diff hunk"));
    }
    const DiffHunk* hunk = nullptr;
    for (const auto& candidate : diff.hunks) {
      if (candidate.id == selection.hunk_id) {
        hunk = &candidate;
        break;
      }
    }
    if (hunk == nullptr) return fail(KvrError::invalid_input("the selected hunk is no longer present"));
    // One such marker refuses the whole hunk, even when the selected lines are far from it,
    // because pass 2 ends every line it writes with a line feed and has no way to express a
    // missing one.
    for (const auto& line : hunk->lines) {
      if (line.kind == DiffLineKind::Meta) {
        return fail(KvrError::invalid_input(
            "partial changes are unavailable for a hunk without a final newline; use the whole-file action"));
      }
    }
    // A set, so an index sent twice counts once and line_total reflects distinct lines.
    std::set<std::size_t> positions;
    // An empty index list means the whole hunk: every added and deleted line in it is taken.
    if (!selection.line_indexes.empty()) {
      for (const std::uint32_t index : selection.line_indexes) {
        if (index >= hunk->lines.size()) {
          return fail(KvrError::invalid_input("a selected line is no longer present in this hunk"));
        }
        const DiffLineKind kind = hunk->lines[index].kind;
        if (kind != DiffLineKind::Add && kind != DiffLineKind::Del) {
          return fail(KvrError::invalid_input("only added or deleted diff lines can be selected"));
        }
        positions.insert(index);
      }
    } else {
      for (std::size_t i = 0; i < hunk->lines.size(); ++i) {
        const DiffLineKind kind = hunk->lines[i].kind;
        if (kind == DiffLineKind::Add || kind == DiffLineKind::Del) positions.insert(i);
      }
    }
    if (positions.empty()) {
      return fail(KvrError::invalid_input("the selected hunk does not contain a change that Git can apply"));
    }
    // The size must be read before the set is moved into the map on the next line.
    line_total += positions.size();
    selected.emplace(selection.hunk_id, std::move(positions));
  }

  // Pass 2: write the selected hunks in the diff's own order. Only selected
  // changes reach the side of the patch that changes; every other line is
  // either context or left out, so the patch changes exactly the reviewed
  // lines.
  const std::string a_path = git_patch_path("a/", diff.path);
  const std::string b_path = git_patch_path("b/", diff.path);
  std::string patch = "diff --git " + a_path + " " + b_path + "\n--- " + a_path + "\n+++ " + b_path + "\n";
  // Stage applies the patch forward, onto its old side. Unstage and Discard apply it in reverse,
  // onto its new side. This flag decides what becomes of unselected lines below.
  const bool forward = mode == PartialDiffMode::Stage;
  std::int64_t offset = 0;
  std::size_t written = 0;
  for (std::size_t h = 0; h < diff.hunks.size(); ++h) {
    const DiffHunk& hunk = diff.hunks[h];
    const auto found = selected.find(hunk.id);
    if (found == selected.end()) continue;
    const std::set<std::size_t>& positions = found->second;
    const std::vector<std::string>* raw_lines = nullptr;
    if (raw != nullptr) {
      // Patches are written from git's own bytes; a hunk whose bytes cannot
      // be matched to what the user reviewed is refused rather than written
      // from decoded text, which would change the staged content.
      if (h >= raw->size() || !raw_matches(hunk, (*raw)[h])) {
        return fail(partial_failed(
            "The selected hunk could not be matched byte for byte with Git's diff; use the whole-file action for "
            "this path."));
      }
      raw_lines = &(*raw)[h];
    }

    // The body is collected apart from the patch because the header, which comes first, needs
    // counts that are known only once all the lines have been walked.
    std::string body;
    std::uint64_t old_count = 0, new_count = 0, additions = 0, deletions = 0;
    for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
      const auto& line = hunk.lines[i];
      const std::string_view bytes = raw_lines != nullptr ? raw_content((*raw_lines)[i]) : line.content;
      const bool chosen = positions.contains(i);
      char prefix = 0;
      // An unselected line is context if the target file holds it, and is left out if not. Take
      // lines " a", "-b", "+c", "+d" with only "+c" selected. Stage writes " a", " b", "+c": the
      // index still has b and lacks d. Unstage writes " a", "+c", " d": the index already has d
      // and lacks b. Both give counts 2 and 3.
      switch (line.kind) {
        case DiffLineKind::Context:
          prefix = ' ';
          break;
        case DiffLineKind::Add:
          prefix = chosen ? '+' : (forward ? 0 : ' ');
          break;
        case DiffLineKind::Del:
          prefix = chosen ? '-' : (forward ? ' ' : 0);
          break;
        case DiffLineKind::HunkHeader:
          return fail(partial_failed("Git returned an invalid nested hunk header."));
        case DiffLineKind::Meta:
          break;  // refused in pass 1
      }
      if (prefix == 0) continue;
      body.push_back(prefix);
      body.append(bytes);
      body.push_back('\n');
      if (prefix == ' ') {
        ++old_count;
        ++new_count;
      } else if (prefix == '-') {
        ++old_count;
        ++deletions;
      } else {
        ++new_count;
        ++additions;
      }
    }

    const std::uint64_t old_start = hunk.old_start;
    std::int64_t new_start = 0;
    if (new_count == 0) {
      new_start = static_cast<std::int64_t>(old_start) + offset - 1;
    } else if (old_start == 0) {
      new_start = offset + 1;
    } else {
      new_start = static_cast<std::int64_t>(old_start) + offset;
    }
    if (new_start < 0) return fail(partial_failed("Git produced an invalid line range for the selected change."));
    patch += "@@ -" + format_patch_range(old_start, old_count) + " +" +
             format_patch_range(static_cast<std::uint64_t>(new_start), new_count) + " @@\n";
    patch += body;
    offset += static_cast<std::int64_t>(additions) - static_cast<std::int64_t>(deletions);
    ++written;
  }

  // Catches two hunks sharing one id, which would make written larger than the selection, and a
  // direct call with no selections, where both counts are zero.
  if (written != selected.size() || line_total == 0) {
    return fail(KvrError::invalid_input("the selected hunk no longer contains an applicable change"));
  }
  if (patch.size() > kMaxPartialPatchBytes) {
    return fail(KvrError::invalid_input(
        "the selected patch exceeds the 1 MiB partial-change limit; use a whole-file action or an external Git tool"));
  }
  return PreparedPartialDiff{std::move(patch)};
}

// Returns a path for the patch header, quoted in Git's C style when needed. The prefix goes inside
// the quotes. A space also forces quoting, so "my file" becomes "a/my\040file" in quotes and its
// end stays unambiguous.
std::string git_patch_path(std::string_view prefix, std::string_view path) {
  std::string text;
  text.reserve(prefix.size() + path.size());
  text.append(prefix);
  text.append(path);
  bool plain = true;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) return text;
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      // Each continue moves on to the next character of the loop, so a byte with a short escape
      // never reaches the octal branch.
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (b >= 0x21 && b <= 0x7E) {
      out.push_back(c);
    } else {
      out.push_back('\\');
      // Three octal digits, highest bits first: byte 0xC3 (195) gives 3, 0 and 3, written as \303.
      // Using the unsigned value matters, as a plain char may be negative here.
      out.push_back(static_cast<char>('0' + ((b >> 6) & 7)));
      out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
      out.push_back(static_cast<char>('0' + (b & 7)));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace ops
}  // namespace git_native_adapter
