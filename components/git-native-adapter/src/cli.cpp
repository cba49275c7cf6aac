// Reading git's argument lists and messages: where the subcommand is, what
// it may do (read only, merge into the working tree, contact a remote), and
// the tail of an error text.

#include "git_native_adapter/cli.hpp"

#include <algorithm>
#include <array>

#include "git_domain/text.hpp"

namespace git_native_adapter::cli {
namespace {

// Matched by exact text, so `-C /repo` takes up two arguments while `--git-dir=/x` is a single
// one. An option missing here would have its value taken for the subcommand.
constexpr std::array<std::string_view, 7> kGlobalOptionsWithValue = {
    "-c", "-C", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--config-env"};

// The array size must equal the number of names: a spare slot would hold an empty view, and an
// empty subcommand would then count as read only.
constexpr std::array<std::string_view, 27> kReadOnlySubcommands = {
    "log",         "var",          "diff",       "show",       "blame",       "reflog",       "status",
    "ls-tree",     "cat-file",     "describe",   "ls-files",   "name-rev",    "rev-list",     "shortlog",
    "show-ref",    "diff-tree",    "rev-parse",  "check-attr", "diff-files",  "diff-index",   "merge-base",
    "write-tree",  "hash-object",  "check-ignore", "for-each-ref", "count-objects", "check-ref-format"};

constexpr std::size_t kTailBytes = 600;

// True for the bytes 0x80 to 0xBF, which in UTF-8 never start a character.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Trims before measuring, so trailing newlines don't use up the limit. The limit covers the kept
// text, not the ellipsis put in front of it.
std::string tail(std::string_view text) {
  const std::string_view trimmed = git_domain::text::trim(text);
  if (trimmed.size() <= kTailBytes) return std::string(trimmed);
  // For 1000 trimmed bytes this is 400; if bytes 400 and 401 continue a character, the text starts
  // at 402 and 598 bytes remain.
  std::size_t start = trimmed.size() - kTailBytes;
  // Never begin inside a multi-byte character: move to the next boundary.
  while (start < trimmed.size() && is_continuation_byte(trimmed[start])) ++start;
  return "\u2026" + std::string(trimmed.substr(start));
}

std::optional<std::string> parse_version(std::string_view output) {
  constexpr std::string_view kPrefix = "git version ";
  const std::string_view trimmed = git_domain::text::trim(output);
  if (!trimmed.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = trimmed.substr(kPrefix.size());
  rest = git_domain::text::trim_start(rest);
  const std::size_t end = git_domain::text::find_white_space(rest, 0);
  const std::string_view token = rest.substr(0, end);
  // Only the first character must be a digit; any suffix within the token is returned unchanged.
  if (token.empty() || token.front() < '0' || token.front() > '9') return std::nullopt;
  return std::string(token);
}

// For {"-C", "/repo", "--no-pager", "log"} the index goes 0, 2, 3 and 3 is returned.
std::optional<std::size_t> locate_subcommand(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    bool takes_value = false;
    for (const auto option : kGlobalOptionsWithValue) {
      if (arg == option) takes_value = true;
    }
    if (takes_value) {
      // May step past the end when the value is missing; the loop then ends and no subcommand is
      // reported.
      i += 2;
    } else if (arg.starts_with("-")) {
      i += 1;
    } else {
      return i;
    }
  }
  return std::nullopt;
}

bool is_read_only_subcommand(std::string_view subcommand) {
  for (const auto name : kReadOnlySubcommands) {
    if (subcommand == name) return true;
  }
  // An unlisted name, an alias included, counts as able to write.
  return false;
}

bool is_stash_show(const std::vector<std::string>& args, std::size_t sub) {
  return sub + 1 < args.size() && args[sub] == "stash" && args[sub + 1] == "show";
}

bool only_reads_config(const std::vector<std::string>& args) {
  const auto sub = locate_subcommand(args);
  if (!sub || args[*sub] != "config") return false;
  return std::none_of(args.begin(), args.end(), [](const std::string& a) { return a == "-e" || a == "--edit"; });
}

// `sub` must be a valid index into `args`, as returned by locate_subcommand; it is not checked
// here.
bool contacts_remote(const std::vector<std::string>& args, std::size_t sub) {
  const std::string& name = args[sub];
  if (name == "fetch" || name == "pull" || name == "push" || name == "ls-remote" || name == "clone" ||
      name == "archive") {
    return true;
  }
  if (name == "remote" || name == "submodule") {
    // The action may follow options, so every later argument is compared. A plain `remote -v`
    // matches none and stays local.
    for (std::size_t i = sub + 1; i < args.size(); ++i) {
      if (args[i] == "update" || args[i] == "show" || args[i] == "prune" || args[i] == "set-head") return true;
    }
  }
  return false;
}

bool merges_into_worktree(const std::vector<std::string>& args, std::size_t sub) {
  const std::string& name = args[sub];
  if (name == "merge" || name == "pull" || name == "rebase" || name == "cherry-pick" || name == "revert" ||
      name == "am") {
    return true;
  }
  if (name == "stash") {
    // A bare `stash` saves changes away instead of applying any.
    if (sub + 1 >= args.size()) return false;
    const std::string& action = args[sub + 1];
    return action == "apply" || action == "pop" || action == "branch";
  }
  if (name == "checkout" || name == "switch") {
    // Stops at `--`, since what follows are paths: in `checkout -- -m`, `-m` is a file name.
    for (std::size_t i = sub + 1; i < args.size() && args[i] != "--"; ++i) {
      if (args[i] == "-m" || args[i] == "--merge") return true;
    }
  }
  return false;
}

}  // namespace git_native_adapter::cli
