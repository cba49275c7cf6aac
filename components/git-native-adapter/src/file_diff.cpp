// The diff of one working-tree or index path for the diff viewer, with
// full-context and display hunks and a state token that proves later that
// the file is still in the state the user saw.
#include <time.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "file_diff_capture.hpp"
#include "git_domain/blob_id.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/sha1.hpp"
#include "git_domain/text.hpp"
#include "git_engine/diff_parser.hpp"
#include "git_engine/path_language.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "repo_state.hpp"
#include "worktree_fs.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter {

namespace fs = std::filesystem;
using git_domain::DiffDisplayOptions;
using git_domain::DiffHunk;
using git_domain::FileDiff;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;

namespace {

constexpr int kDiffAttempts = 3;
constexpr std::string_view kOutputTooLarge = "KVR-GIT-RUNTIME-0005";

KvrError diff_failed(std::string_view detail) { return KvrError::operation_failed("diff", detail); }

// Runs whose paths come from the caller read them literally: a file named
// "*.c" must never widen a diff to every C file.
RunOptions path_run(ExitPolicy policy = ExitPolicy::fail_on_nonzero, std::uint64_t cap = kDefaultStdoutCap) {
  RunOptions options;
  options.exit_policy = policy;
  options.stdout_cap = cap;
  options.literal_pathspecs = true;
  return options;
}

// The files git keeps refs in answer for HEAD without starting git: HEAD
// itself, the loose ref it names and the packed refs. A ref store this
// reader does not follow (a ref table, a symbolic ref pointing at another
// symbolic ref) leaves the answer to git.
std::optional<std::string> head_from_files(const repo_state::RepoFacts& facts) {
  const auto read_trimmed = [](const fs::path& file) -> std::optional<std::string> {
    auto bytes = worktree_fs::read_regular_file(file, 4096);
    if (!bytes || bytes->over_limit) return std::nullopt;
    return std::string(git_domain::text::trim(bytes->bytes));
  };
  std::error_code ec;
  if (fs::exists(facts.common_dir / "reftable", ec) || ec) return std::nullopt;
  const auto head = read_trimmed(git_layout::head(facts.git_dir));
  if (!head) return std::nullopt;
  if (ops::is_full_oid(*head)) return head;
  if (!head->starts_with("ref: ")) return std::nullopt;
  const std::string ref(git_domain::text::trim(std::string_view(*head).substr(5)));
  if (!ref.starts_with("refs/") || ref.find("..") != std::string::npos) return std::nullopt;
  for (const fs::path& dir : {facts.git_dir, facts.common_dir}) {
    if (!fs::exists(dir / ref, ec)) continue;
    auto loose = read_trimmed(dir / ref);
    if (loose && ops::is_full_oid(*loose)) return loose;
    return std::nullopt;
  }
  auto packed = worktree_fs::read_regular_file(git_layout::packed_refs(facts.common_dir), kDefaultStdoutCap);
  if (!packed) {
    // No packed refs and no loose ref: the branch is not born yet.
    if (!fs::exists(git_layout::packed_refs(facts.common_dir), ec) && !ec) return std::string("unborn");
    return std::nullopt;
  }
  if (packed->over_limit) return std::nullopt;
  const std::string_view text = packed->bytes;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.starts_with('#') || line.starts_with('^')) continue;
    if (line.substr(blank + 1) == ref && ops::is_full_oid(line.substr(0, blank))) {
      return std::string(line.substr(0, blank));
    }
  }
  return std::string("unborn");
}

Result<std::string> head_part(const GitCli& git, const repo_state::RepoFacts& facts) {
  if (auto head = head_from_files(facts)) return std::move(*head);
  KVR_TRY(const GitOutput output, git.run_allow_failure({"rev-parse", "--verify", "HEAD"}));
  if (!output.success()) return std::string("unborn");
  std::string head(git_domain::text::trim(output.text()));
  if (!ops::is_full_oid(head)) return fail(diff_failed("Git did not return a full HEAD object id."));
  return head;
}

// Files up to this size are hashed here; larger ones by git, which streams.
constexpr std::uint64_t kHashInProcessLimit = 64ULL << 20;

// The blob id git would give the file's bytes as they are (no filters).
Result<std::string> worktree_blob(const GitCli& git, const repo_state::RepoFacts& facts, const fs::path& file,
                                  std::string_view path) {
  auto content = worktree_fs::read_regular_file(file, kHashInProcessLimit);
  if (content && !content->over_limit) return git_domain::blob_id(content->bytes, facts.hash_bytes);
  KVR_TRY(const GitOutput output, git.run_allow_failure({"hash-object", "--no-filters", "--", std::string(path)}));
  if (!output.success()) {
    return fail(diff_failed("Git could not hash the working-tree file for stale-selection protection."));
  }
  std::string oid(git_domain::text::trim(output.text()));
  if (!ops::is_full_oid(oid)) return fail(diff_failed("Git did not return a full working-tree content object id."));
  return oid;
}

Result<std::string> worktree_part(const GitCli& git, const repo_state::RepoFacts& facts, std::string_view path) {
  KVR_TRY(const fs::path candidate, git.contained_worktree_path(path, "diff"));
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(candidate, ec);
  if (ec || own.type() == fs::file_type::not_found) {
    if (own.type() == fs::file_type::not_found) return std::string("missing");
    return fail(diff_failed("Cannot inspect the working-tree file for stale-selection protection: " + ec.message()));
  }
  if (fs::is_regular_file(own)) {
    KVR_TRY(const std::string oid, worktree_blob(git, facts, candidate, path));
    return "file:" + oid;
  }
  if (fs::is_symlink(own)) {
    const fs::path target = fs::read_symlink(candidate, ec);
    if (ec) return fail(diff_failed("Cannot inspect the working-tree symbolic link: " + ec.message()));
    return "symlink:" + ops::hex16(ops::stable_hash(target.string()));
  }
  return std::string("non-file");
}

// The index as a tree id. While a path is unmerged git cannot write that
// tree, yet the other files' diffs must still open and stay protected: the
// listing of every index entry (stages included) then stands for the index.
Result<std::string> index_part(const GitCli& git, const repo_state::RepoFacts& facts) {
  auto tree = repo_state::index_tree(git, facts);
  if (tree) return std::move(*tree);
  KVR_TRY(const GitOutput unmerged, git.run_allow_failure({"ls-files", "--unmerged", "-z"}));
  if (!unmerged.success() || unmerged.stdout.empty()) return fail(std::move(tree).error());
  KVR_TRY(const GitOutput listing, git.run_with_options({"ls-files", "--stage", "-z"}, path_run()));
  const git_domain::sha1::Digest digest = git_domain::sha1::sha1(listing.stdout);
  return "unmerged-" +
         git_domain::text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> state_token(const GitCli& git, const repo_state::RepoFacts& facts, std::string_view path,
                                bool staged) {
  KVR_TRY(const std::string head, head_part(git, facts));
  KVR_TRY(const std::string index, index_part(git, facts));
  if (staged) return "v1:staged:" + head + ":" + index;
  KVR_TRY(const std::string worktree, worktree_part(git, facts, path));
  return "v1:unstaged:" + head + ":" + index + ":" + worktree;
}

// Everything a token is made of, stamped: equal stamps around a diff prove
// that the token taken in between still describes what the diff read.
struct TokenStamp {
  repo_state::RepoStamp repo;
  repo_state::FileStamp file;

  friend bool operator==(const TokenStamp&, const TokenStamp&) = default;
};

TokenStamp token_stamp(const GitCli& git, const repo_state::RepoFacts& facts, std::string_view path, bool staged) {
  TokenStamp out{repo_state::repo_stamp(facts), {}};
  if (!staged) out.file = repo_state::stamp(git.cwd() / std::string(path));
  return out;
}

// The clock the kernel stamps a file's change time with.
std::int64_t change_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether a file stamped at `stamped_at` can show a rewrite by its stamp
// alone: a write after that moment gives the file a change time at or past
// it, so the one stamped must be strictly earlier. A file system that keeps
// whole seconds gives a later write in the same second the same time, so
// that second must have passed.
bool rewrite_would_show(const repo_state::FileStamp& file, std::int64_t stamped_at) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  if (!file.present) return true;
  if (file.ctime_ns % kSecond == 0) return file.ctime_ns / kSecond < stamped_at / kSecond;
  return file.ctime_ns < stamped_at;
}

// The stamp an attempt starts from. The working-tree file is rewritten in
// place by editors and tools, so equal stamps around a read prove nothing
// while the file was changed within the current tick of the clock (an A, B,
// A rewrite in that tick leaves the stamp as it was): then the tick is let
// pass first. A change time the clock does not reach within a little more
// than a second (a clock set back) is taken as it is.
TokenStamp attempt_stamp(const GitCli& git, const repo_state::RepoFacts& facts, std::string_view path, bool staged) {
  constexpr auto kStep = std::chrono::milliseconds(1);
  constexpr int kMaxSteps = 1500;
  for (int step = 0;; ++step) {
    const std::int64_t stamped_at = change_clock_ns();
    TokenStamp stamp = token_stamp(git, facts, path, staged);
    if (staged || step >= kMaxSteps || rewrite_would_show(stamp.file, stamped_at)) return stamp;
    std::this_thread::sleep_for(kStep);
  }
}

// One display pass; an output over the 2 MiB cap leaves the list absent.
Result<std::optional<std::vector<DiffHunk>>> display_pass(const GitCli& git, const std::vector<std::string>& args,
                                                          std::string_view path, bool staged) {
  auto output = git.run_with_options(args, path_run(ExitPolicy::fail_on_nonzero, kDisplayPassCap));
  if (!output) {
    if (output.error().code() == kOutputTooLarge) return std::optional<std::vector<DiffHunk>>{};
    return fail(std::move(output).error());
  }
  FileDiff parsed = parsers::diff_unified(output->stdout, path, staged);
  if (parsed.is_binary || parsed.is_image) return std::optional<std::vector<DiffHunk>>{};
  parsers::mark_moved_blocks(parsed);
  return std::optional(parsers::display_hunks(parsed.hunks));
}


// The hunks the display options ask for, in one more pass only when they
// differ from git's default; the whole-file context is not read for a
// working-tree diff, since no display option shows it.
Status attach_requested_display_hunks(const GitCli& git, FileDiff& diff, const std::vector<std::string>& args,
                                      std::string_view path, bool staged, const DiffDisplayOptions& options) {
  if (!options.is_non_default() || diff.hunks.empty() || diff.is_binary || diff.is_image ||
      diff.too_large.value_or(false)) {
    return {};
  }
  const std::string context = "--unified=" + std::to_string(options.context_lines.value_or(3));
  KVR_TRY(diff.display_hunks, display_pass(git, ops::display_git_args(args, options, context), path, staged));
  return {};
}

// Whether git printed nothing but white space. A diff begins with "diff",
// so its first byte answers without decoding a multi-megabyte output.
bool prints_nothing(const GitOutput& output) {
  if (output.stdout.empty()) return true;
  const auto first = static_cast<unsigned char>(output.stdout.front());
  if (first < 0x80 && first != ' ' && (first < '\t' || first > '\r')) return false;
  return git_domain::text::trim(output.text()).empty();
}

// The diff of one attempt: parsed, moved blocks marked, display hunks added.
Result<CapturedFileDiff> diff_once(const GitCli& git, const std::string& path, bool staged,
                                   const DiffDisplayOptions& options) {
  std::vector<std::string> args = {"diff"};
  if (staged) args.emplace_back("--cached");
  for (const char* fixed : {"--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "--"}) args.emplace_back(fixed);
  args.push_back(path);
  // The diff is a read: it must not refresh the index, which would both
  // disturb the user's own git and move the index under the token.
  RunOptions diff_options = path_run();
  diff_options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  // A diff over the cap still shows its beginning: git runs to its end and
  // the rest is only counted, so the viewer can say how much it left out.
  diff_options.over_cap = OverCap::keep_beginning;
  KVR_TRY(GitOutput output, git.run_with_options(args, diff_options));
  if (output.stdout_cut()) {
    FileDiff beginning = beginning_of_diff(output.stdout, output.stdout_total, path, staged);
    return CapturedFileDiff{std::move(beginning), std::move(output.stdout)};
  }
  if (!staged && prints_nothing(output)) {
    KVR_TRY(const GitOutput listed,
            git.run_with_options({"ls-files", "--error-unmatch", "--", path}, path_run(ExitPolicy::allow_failure)));
    if (!listed.success()) {
      KVR_TRY(FileDiff untracked, git.untracked_diff_with_display(path, options));
      return CapturedFileDiff{std::move(untracked), {}};
    }
  }
  CapturedFileDiff captured{parsers::diff_unified(output.stdout, path, staged), std::move(output.stdout)};
  parsers::mark_moved_blocks(captured.diff);
  KVR_TRY_STATUS(attach_requested_display_hunks(git, captured.diff, args, path, staged, options));
  return captured;
}

}  // namespace

FileDiff beginning_of_diff(std::string& kept, std::uint64_t total, std::string_view path, bool staged) {
  const std::size_t last_line_end = kept.rfind('\n');
  kept.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
  FileDiff diff = parsers::diff_unified(kept, path, staged);
  diff.shown_bytes = kept.size();
  diff.total_bytes = total;
  return diff;
}

Result<CapturedFileDiff> capture_file_diff(const GitCli& git, const std::string& path, bool staged,
                                           const DiffDisplayOptions& options) {
  // Where the Git data lives does not move between attempts; ask once.
  KVR_TRY(const repo_state::RepoFacts facts, repo_state::read_facts(git));
  for (int attempt = 0; attempt < kDiffAttempts; ++attempt) {
    const TokenStamp before = attempt_stamp(git, facts, path, staged);
    // The token is read from files and hashed here while git computes the
    // diff, so the user waits for the longer of the two instead of their
    // sum. Only equal stamps around both prove they saw the same content:
    // a token that merely equals one taken later proves nothing, since the
    // file may have been rewritten and put back while git read it.
    std::optional<Result<std::string>> token_read;
    std::optional<Result<CapturedFileDiff>> diff_read;
    {
      std::jthread token_thread([&] { token_read = state_token(git, facts, path, staged); });
      diff_read = diff_once(git, path, staged, options);
    }
    KVR_TRY(std::string token, std::move(*token_read));
    KVR_TRY(CapturedFileDiff captured, std::move(*diff_read));
    if (token_stamp(git, facts, path, staged) != before) continue;
    captured.diff.state_token = std::move(token);
    return captured;
  }
  return fail(diff_failed(
      "The index or file changed while Git was preparing this diff. Refresh once repository activity settles."));
}

Result<std::string> GitCli::diff_state_token(std::string_view path, bool staged) const {
  KVR_TRY(const repo_state::RepoFacts facts, repo_state::read_facts(*this));
  return state_token(*this, facts, path, staged);
}

Result<FileDiff> GitCli::file_diff_with_display(std::string_view path, bool staged,
                                                const std::optional<DiffDisplayOptions>& options) const {
  KVR_TRY(const std::string normalised, ops::validate_read_path(path));
  KVR_TRY(const DiffDisplayOptions checked, options.value_or(DiffDisplayOptions{}).validated());
  KVR_TRY(CapturedFileDiff captured, capture_file_diff(*this, normalised, staged, checked));
  return std::move(captured.diff);
}

Result<FileDiff> GitCli::file_diff(std::string_view path, bool staged) const {
  return file_diff_with_display(path, staged, std::nullopt);
}

Result<FileDiff> GitCli::untracked_diff_with_display(std::string_view path, const DiffDisplayOptions& options) const {
  KVR_TRY(const fs::path file, contained_worktree_file(path, "diff"));
  const auto cannot_read = [&](std::string_view why) {
    return fail(diff_failed("Cannot read \"" + std::string(path) + "\": " + std::string(why) + "."));
  };

  FileDiff diff;
  diff.path = std::string(path);
  diff.kind = git_domain::ChangeKind::Added;
  diff.is_image = parsers::is_image_path(diff.path);
  diff.language = parsers::language_for_path(diff.path);

  // Opened without following a final link and without blocking: a FIFO
  // cannot hang the diff and a link cannot show a file from elsewhere.
  auto content = worktree_fs::read_regular_file(file, kUntrackedDiffLimit);
  if (!content) return cannot_read(content.error());
  if (content->over_limit) {
    diff.too_large = true;
    return diff;
  }
  const std::string& bytes = content->bytes;
  if (std::string_view(bytes).substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos) {
    diff.is_binary = true;
    return diff;
  }

  const std::string text = git_domain::text::utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  if (lines.empty()) return diff;

  DiffHunk hunk;
  hunk.id = "h0";
  hunk.header = "@@ -0,0 +1," + std::to_string(lines.size()) + " @@";
  hunk.old_start = 0;
  hunk.old_lines = 0;
  hunk.new_start = 1;
  hunk.new_lines = lines.size();
  hunk.staged = false;
  std::uint64_t number = 1;
  for (auto& line : lines) {
    git_domain::DiffLine out;
    out.kind = git_domain::DiffLineKind::Add;
    out.content = std::move(line);
    out.new_line_no = number++;
    hunk.lines.push_back(std::move(out));
  }
  diff.hunks.push_back(std::move(hunk));
  diff.full_hunks = parsers::display_hunks(diff.hunks);
  if (options.is_non_default()) diff.display_hunks = diff.full_hunks;
  return diff;
}

Status GitCli::attach_display_hunks(FileDiff& diff, const std::vector<std::string>& args, std::string_view path,
                                    bool staged, const DiffDisplayOptions& options) const {
  if (diff.hunks.empty() || diff.is_binary || diff.is_image || diff.too_large.value_or(false) || diff.is_cut() ||
      args.empty()) {
    return {};
  }
  // The whole-file pass prints at least every line the diff has: when those
  // alone are over the pass's cap, running git again would only be thrown away.
  std::uint64_t diff_bytes = 0;
  for (const DiffHunk& hunk : diff.hunks) {
    for (const auto& line : hunk.lines) diff_bytes += line.content.size() + 1;
  }
  if (diff_bytes <= kDisplayPassCap) {
    std::vector<std::string> full;
    full.reserve(args.size() + 1);
    full.push_back(args.front());
    full.emplace_back("--unified=2000000");
    full.insert(full.end(), args.begin() + 1, args.end());
    KVR_TRY(diff.full_hunks, display_pass(*this, full, path, staged));
  }

  if (options.is_non_default()) {
    const std::string context = "--unified=" + std::to_string(options.context_lines.value_or(3));
    KVR_TRY(diff.display_hunks, display_pass(*this, ops::display_git_args(args, options, context), path, staged));
  }
  return {};
}

namespace ops {

std::vector<std::string> display_git_args(const std::vector<std::string>& args, const DiffDisplayOptions& options,
                                          const std::string& context_arg) {
  std::vector<std::string> out;
  out.reserve(args.size() + 2);
  if (args.empty()) return out;
  out.push_back(args.front());
  out.push_back(context_arg);
  switch (options.whitespace) {
    case git_domain::DiffWhitespaceMode::Show:
      break;
    case git_domain::DiffWhitespaceMode::IgnoreSpaceChange:
      out.emplace_back("--ignore-space-change");
      break;
    case git_domain::DiffWhitespaceMode::IgnoreAll:
      out.emplace_back("--ignore-all-space");
      break;
  }
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

}  // namespace ops
}  // namespace git_native_adapter
