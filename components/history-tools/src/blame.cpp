// Blame through git's porcelain output.

#include "history_tools/blame.hpp"

#include <filesystem>
#include <map>
#include <string>

#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/ops.hpp"
#include "numbers.hpp"
#include "words.hpp"

namespace history_tools {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::intelligence::BlameLine;

namespace {

// Runs git blame on one path and turns its porcelain output into one record per source line.
// blame() builds the argument list from the optional range, ignore file and revision, then hands
// stdout to parse_porcelain(). Porcelain prints a commit's author and summary only where the
// commit first appears, so the parser keeps those facts by id and looks them up again at each
// content line. Failures to resolve the revision are errors; a failing blame is an empty list.
constexpr std::string_view kIgnoreRevsFile = ".git-blame-ignore-revs";

struct CommitFacts {
  std::string author;
  std::string author_time;
  std::string summary;
};

// "<id> <original line> <final line> [<group size>]": the id (7 to 64
// hexadecimal digits, one leading "^" for a boundary commit), then numbers.
bool is_group_header(std::string_view line) {
  const auto words = detail::split_words(line);
  if (words.empty()) return false;
  std::string_view id = words[0];
  if (id.starts_with('^')) id.remove_prefix(1);
  if (id.size() < 7 || id.size() > 64 || !git_domain::text::is_hex(id)) return false;
  for (std::size_t i = 1; i < words.size() && i <= 2; ++i) {
    if (!detail::parse_unsigned<std::uint64_t>(words[i])) return false;
  }
  return true;
}

std::string author_time_text(const std::string& raw) {
  if (raw.empty()) return raw;
  // The raw epoch seconds become ISO 8601 text; a value that is not a plain number is passed on as
  // git wrote it.
  if (auto seconds = detail::parse_unsigned<std::uint64_t>(raw)) return git_domain::time::format_iso8601(*seconds);
  return raw;
}

// Git blames lines that are not committed yet on an id of all zeros; the caret in the set lets a
// boundary mark through as well.
bool is_uncommitted(std::string_view oid) { return oid.find_first_not_of("0^") == std::string_view::npos; }

// Boundary carets go before the cut, so "^1234567ab" gives "1234567" and not "^123456".
std::string short_oid(std::string_view oid) {
  while (oid.starts_with('^')) oid.remove_prefix(1);
  return std::string(oid.substr(0, 7));
}

// 40 digits is a SHA-1 id, 64 a SHA-256 one; abbreviations fail.
bool is_full_commit_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text);
}

}  // namespace

std::vector<BlameLine> parse_porcelain(std::string_view output) {
  std::vector<BlameLine> lines;
  std::map<std::string, CommitFacts, std::less<>> facts;
  std::string current;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string line = git_domain::text::utf8_lossy(output.substr(start, end - start));
    start = end + 1;

    // The tab test must come first: source text may itself read like "author x" or like a header,
    // and is_group_header() skips leading white space, so it would accept an indented one.
    if (line.starts_with('\t')) {
      const CommitFacts& commit = facts[current];
      BlameLine blamed;
      blamed.line_no = lines.size() + 1;
      blamed.oid = current;
      blamed.short_oid = short_oid(current);
      blamed.author = commit.author;
      blamed.author_time = author_time_text(commit.author_time);
      blamed.summary = commit.summary;
      blamed.content = line.substr(1);
      blamed.uncommitted = is_uncommitted(current);
      lines.push_back(std::move(blamed));
    } else if (is_group_header(line)) {
      current = std::string(detail::split_words(line).front());
    } else if (line.starts_with("author ")) {
      // The space in the prefix keeps "author-mail" and "author-time" lines out of this branch.
      facts[current].author = line.substr(7);
    } else if (line.starts_with("author-time ")) {
      facts[current].author_time = line.substr(12);
    } else if (line.starts_with("summary ")) {
      facts[current].summary = line.substr(8);
    }
  }
  return lines;
}

Result<std::vector<BlameLine>> blame(const git_native_adapter::GitCli& git, std::string_view path,
                                     std::optional<LineRange> range, std::optional<std::string_view> revision) {
  KVR_TRY(const std::string clean_path, git_native_adapter::ops::validate_repo_path(path));
  std::vector<std::string> args{"blame", "--porcelain"};
  if (range) {
    args.emplace_back("-L");
    args.push_back(std::to_string(range->start) + "," + std::to_string(range->end));
  }
  std::error_code ec;
  // Git fails on an ignore file that does not exist, so the option is added only when the file is
  // there.
  if (std::filesystem::is_regular_file(git.cwd() / kIgnoreRevsFile, ec)) {
    args.emplace_back("--ignore-revs-file");
    args.emplace_back(kIgnoreRevsFile);
  }
  if (revision) {
    // "--end-of-options" stops a revision with a leading dash from being read as an option, and
    // "^{commit}" peels an annotated tag to its commit.
    KVR_TRY(const git_native_adapter::GitOutput resolved,
            git.run_allow_failure({"rev-parse", "--verify", "--end-of-options", std::string(*revision) + "^{commit}"}));
    const std::string text = resolved.text();
    const std::string_view oid = git_domain::text::trim(detail::first_line(text));
    if (!resolved.success() || !is_full_commit_id(oid)) {
      return git_domain::fail(KvrError::invalid_input("Git could not resolve the blame revision to a commit."));
    }
    args.emplace_back(oid);
  }
  args.emplace_back("--");
  args.push_back(clean_path);

  KVR_TRY(const git_native_adapter::GitOutput output, git.run_allow_failure(args));
  if (!output.success()) return std::vector<BlameLine>{};
  return parse_porcelain(output.stdout);
}

}  // namespace history_tools
