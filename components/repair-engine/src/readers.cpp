// Readers of the git directory and the working directory for evidence
// capture. Each one is bounded and read-only, and counts what it cannot
// read as absent.

#include "readers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "file_read.hpp"
#include "git_domain/git_layout.hpp"
#include "git_domain/host_exec.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/config_text.hpp"
#include "git_native_adapter/in_progress.hpp"
#include "git_native_adapter/redact.hpp"

namespace git_layout = git_domain::git_layout;
namespace git_markers = git_domain::git_markers;

namespace repair_engine::evidence {

namespace fs = std::filesystem;
using detail::read_bytes;
using detail::read_text;
using detail::split_lines;
using git_domain::text::trim;

namespace {

// Gathers evidence about a repository from its files: refs, the HEAD reflog, object counts,
// unfinished operations, worktree links, program-running configuration, submodule and LFS files,
// and locks; one function asks ps about running processes instead. Some functions return a list,
// others fill fields of an EvidencePack that the caller passes along. Worktree registrations are
// compared with the worktrees already in that pack, so the list must be filled before they are
// read. A failed read generally shortens the result rather than raising an error, so an empty
// answer does not prove that nothing was there.
constexpr std::string_view kRedactedHelper = git_native_adapter::redact::kReplacement;
constexpr std::string_view kLfsFirstLine = "version https://git-lfs.github.com/spec/v1";

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string generic(const fs::path& p) {
  std::string s = p.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// `path` relative to `base` when it lies below it, else the whole path.
std::string relative_text(const fs::path& path, const fs::path& base) {
  // The comparison is purely textual and does not touch the disk. An empty result or a leading
  // ".." means `path` lies outside `base`; otherwise "/r/.git/refs/heads/x" against "/r/.git"
  // gives "refs/heads/x".
  auto rel = path.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return generic(path);
  return generic(rel);
}

// A missing, unreadable or non-numeric file gives 0, which a caller cannot tell from a file that
// says 0.
std::uint32_t number_in(const fs::path& file) {
  auto text = read_text(file, detail::kSmallFileLimit);
  if (!text) return 0;
  return parse_u32(trim(*text)).value_or(0);
}

// Resolving fails when the path does not exist; the textual form then still gives the caller
// something to compare.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Ten digits are enough for the largest 32-bit value and keep the 64-bit sum below from
  // overflowing. The limit counts leading zeros too, and a lone "+" is empty by now and fails.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967295 is accepted and 4294967296 is not.
  if (value > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Folders wait on an explicit stack, so deep nesting does not use up the call stack. `skip` is
// compared as a path, without resolving it, so it must be built from the same `folder` prefix as
// the walk; the default empty path matches no entry.
std::vector<fs::path> walk_capped(const fs::path& folder, std::size_t cap, const fs::path& skip) {
  std::vector<fs::path> out;
  if (cap == 0) return out;
  // Links are never followed, neither to folders nor to files: the walk
  // stays inside `folder`, and a link is not an entry of it.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    // A folder that cannot be opened is passed over, and the walk goes on with those still on the
    // stack.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      struct stat st {};
      // lstat looks at the entry itself; stat would report a link as its target and let the walk
      // leave `folder`. An entry that vanished since the listing is dropped here too.
      if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        if (path != skip) stack.push_back(path);
      } else {
        out.push_back(path);
        if (out.size() >= cap) return out;
      }
    }
  }
  return out;
}

std::vector<fs::path> walk_dirs_only(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(it->path());
  }
  return out;
}

std::vector<RefEvidence> read_loose_refs(const fs::path& git_dir) {
  std::vector<RefEvidence> refs;
  // The refs by which checkpoints keep their history (one or two per
  // checkpoint) are the program's bookkeeping; they must not use up the
  // walk's cap before the user's own refs are read.
  for (const auto& path : walk_capped(git_layout::refs(git_dir), kRefFilesCap, git_layout::refs(git_dir) / "kovra" / "checkpoints")) {
    RefEvidence ref;
    ref.name = relative_text(path, git_dir);
    // An unreadable ref file is still listed, with empty content, and the length test below then
    // marks it malformed.
    const std::string bytes = read_bytes(path, detail::kSmallFileLimit).value_or(std::string());
    const std::string text = git_domain::text::utf8_lossy(bytes);
    const std::string_view trimmed = trim(text);
    // Symbolic refs keep their full text, "ref:" included, and are not checked for a valid target.
    if (trimmed.size() > 3 && trimmed.starts_with("ref:")) {
      ref.source = "symbolic";
      ref.content = std::string(trimmed);
    } else {
      ref.source = "loose";
      ref.content = std::string(trimmed.substr(0, git_domain::text::char_prefix_bytes(trimmed, 64)));
      // Judged on the whole trimmed text, not on the shortened content. Testing the first 40
      // characters lets both 40-digit and 64-digit ids through.
      ref.malformed = !(trimmed.size() >= 40 && std::all_of(trimmed.begin(), trimmed.begin() + 40, is_hex_digit));
    }
    refs.push_back(std::move(ref));
  }
  return refs;
}

std::vector<RefEvidence> read_packed_refs(const fs::path& git_dir) {
  std::vector<RefEvidence> refs;
  if (!detail::inside_without_links(git_dir, git_layout::packed_refs(git_dir))) return refs;
  auto text = read_text(git_layout::packed_refs(git_dir), detail::kTextFileLimit);
  if (!text) return refs;
  for (auto line : split_lines(*text)) {
    // "#" starts the header line, and "^" starts the peeled target of the annotated tag above it;
    // neither names a ref.
    if (line.empty() || line.starts_with('#') || line.starts_with('^')) continue;
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    RefEvidence ref;
    // A line reads "<id> <name>", so the first blank separates the two. The id is stored as found,
    // without a check of its digits.
    ref.content = std::string(trim(line.substr(0, blank)));
    ref.name = std::string(trim(line.substr(blank + 1)));
    ref.source = "packed";
    refs.push_back(std::move(ref));
  }
  return refs;
}

// Works from lines of the form "<old id> <new id> <who and when>", a tab, then the message. For
// "checkout: moving from main to topic", the old id is the commit main stood at when HEAD left it.
std::vector<TextPair> reflog_branch_tips(const fs::path& git_dir) {
  std::vector<TextPair> tips;
  if (!detail::inside_without_links(git_dir, git_layout::head_reflog(git_dir))) return tips;
  auto text = read_text(git_layout::head_reflog(git_dir), detail::kTextFileLimit);
  if (!text) return tips;
  constexpr std::string_view kPrefix = "checkout: moving from ";
  for (auto line : split_lines(*text)) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto head = line.substr(0, tab);
    auto message = line.substr(tab + 1);
    auto blank = head.find(' ');
    if (blank == std::string_view::npos) continue;
    auto old_id = head.substr(0, blank);
    if (message.size() < kPrefix.size() || !starts_with(message, kPrefix)) continue;
    auto rest = message.substr(kPrefix.size());
    // Branch names cannot contain blanks, so the first " to " ends the name.
    auto to = rest.find(" to ");
    if (to == std::string_view::npos) continue;
    std::string ref = "refs/heads/" + std::string(rest.substr(0, to));
    // The log runs from oldest to newest, so dropping the earlier entry lets the last departure
    // win. If main was left at A and later at B, one pair with B remains, placed by its last
    // departure.
    std::erase_if(tips, [&](const TextPair& p) { return p.first == ref; });
    tips.emplace_back(std::move(ref), std::string(old_id));
  }
  return tips;
}

void census_objects(const fs::path& git_dir, EvidencePack& pack) {
  const fs::path objects = git_layout::objects(git_dir);
  std::uint32_t loose = 0;
  bool capped = false;
  for (const auto& dir : walk_dirs_only(objects)) {
    // Loose objects lie in folders named by the first two digits of their id. The length test
    // leaves out "pack" and "info".
    if (dir.filename().string().size() != 2) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The cap is reached when the count equals it, so a repository with exactly 5000 loose
      // objects is reported as capped as well.
      if (++loose >= kLooseObjectsCap) {
        capped = true;
        break;
      }
    }
    // The break above left just the inner loop; this one ends the count over the folders.
    if (capped) break;
  }
  pack.loose_objects = capped ? kLooseObjectsCap : loose;
  pack.loose_capped = capped;

  const fs::path pack_dir = git_layout::packs(objects);
  std::error_code ec;
  fs::directory_iterator it(pack_dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (name.size() > 4 && name.ends_with(".pack")) {
        // Count and bytes are added to what the pack already holds, so a second census into the
        // same EvidencePack would double them.
        ++pack.pack_count;
        struct stat st {};
        // A pack whose size cannot be read still counts as a pack but adds no bytes.
        if (::stat(it->path().c_str(), &st) == 0 && st.st_size > 0) {
          pack.pack_bytes += static_cast<std::uint64_t>(st.st_size);
        }
      }
    }
  }
  pack.has_multi_pack_index = detail::is_file(pack_dir / "multi-pack-index");
  // Git keeps the commit-graph either as a single file or as a chain of files in a folder; either
  // form counts.
  pack.has_commit_graph =
      detail::is_file(git_layout::commit_graph(objects)) || detail::is_dir(git_layout::commit_graphs(objects));
  pack.has_alternates = detail::is_file(git_layout::alternates(objects));
}

void read_operation_markers(const fs::path& git_dir, EvidencePack& pack) {
  const git_native_adapter::ops::InProgress found = git_native_adapter::ops::in_progress(git_dir);
  for (const git_markers::Marker* marker : {&git_markers::kMergeHead, &git_markers::kCherryPickHead,
                                            &git_markers::kRevertHead}) {
    if (found.has(*marker)) pack.op_markers.emplace_back(marker->name);
  }
  // A bisect whose start was cut short leaves its start file without the
  // log: state to clear all the same, whatever shape it has.
  if (found.has(git_markers::kBisectLog) || detail::exists(git_layout::bisect_start(git_dir))) {
    pack.op_markers.emplace_back("BISECT");
  }
  // The fields hold a single rebase, so if both folders exist, the one listed last overwrites the
  // other.
  for (const git_markers::Marker* folder : {&git_markers::kRebaseMerge, &git_markers::kRebaseApply}) {
    if (!found.has(*folder)) continue;
    const fs::path dir = git_layout::marker(git_dir, *folder);
    pack.rebase_dir = std::string(folder->name);
    // The pair is current step, then total: "msgnum" 3 and "end" 7 give {3, 7}. A missing file
    // gives 0 in its place.
    pack.rebase_progress = std::pair{number_in(dir / "msgnum"), number_in(dir / "end")};
  }
}

// A registration and its worktree point at each other: the registration's gitdir file names the
// worktree's ".git", and that file names the registration. This looks for worktree folders that
// exist but do not point back. It needs pack.worktrees filled beforehand, since a match is marked
// there and anything else is appended.
void capture_worktree_registrations(const fs::path& git_dir, EvidencePack& pack) {
  const fs::path registrations = git_layout::worktrees(git_dir);
  std::error_code ec;
  fs::directory_iterator it(registrations, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path registration = it->path();
    if (!detail::is_dir(registration)) continue;
    auto gitdir = read_text(git_layout::registration_gitdir(registration), detail::kSmallFileLimit);
    if (!gitdir) continue;
    std::string worktree(trim(*gitdir));
    while (worktree.ends_with("/.git")) worktree.resize(worktree.size() - 5);
    const fs::path worktree_path(worktree);

    // Assumed broken until the way back is proven, so a ".git" that is missing, unreadable or
    // without "gitdir:" counts as broken.
    bool broken = true;
    if (auto link = read_text(git_layout::dot_git(worktree_path), detail::kSmallFileLimit)) {
      auto trimmed = trim(*link);
      if (trimmed.starts_with("gitdir:")) {
        const fs::path target(std::string(trim(trimmed.substr(7))));
        // Both sides are resolved first, so a link somewhere along either path does not make an
        // intact registration look broken.
        broken = !same_components(canonical_or_same(target), canonical_or_same(registration));
      }
    }
    // A worktree whose folder is gone is a stale registration rather than a broken link, so it is
    // not recorded here.
    if (!detail::is_dir(worktree_path)) continue;
    if (!broken && detail::is_file(git_layout::dot_git(worktree_path))) continue;

    const bool listed_unmarked = std::any_of(pack.worktrees.begin(), pack.worktrees.end(), [&](const auto& w) {
      return w.path == worktree && !w.link_broken;
    });
    if (listed_unmarked) {
      // The search above found an entry with this path, so find_if cannot return the end here and
      // the result can be dereferenced.
      std::find_if(pack.worktrees.begin(), pack.worktrees.end(), [&](const auto& w) {
        return w.path == worktree;
      })->link_broken = true;
    } else {
      WorktreeEvidence added;
      added.path = git_native_adapter::redact::redact(worktree);
      added.exists = true;
      added.prunable = true;
      added.link_broken = true;
      pack.worktrees.push_back(std::move(added));
    }
  }
}

namespace {

// Expects section and key names in lower case, hence "core.hookspath". `helper` is set for any
// credential helper, even one that is not risky, so the caller knows to hide its text. A helper
// counts as risky when its value starts with "!", which git runs as a shell command; a plain
// "store" is not reported.
bool risky_key(std::string_view full, std::string_view value, bool& helper) {
  helper = full == "credential.helper" || (full.starts_with("credential.") && full.ends_with(".helper"));
  return full.starts_with("filter.") || full == "core.hookspath" || full == "gpg.program" ||
         full == "core.fsmonitor" || full == "core.sshcommand" || full == "core.askpass" || full == "diff.external" ||
         full.starts_with("mergetool.") || (helper && trim(value).starts_with('!'));
}

void record_risky(std::vector<TextPair>& out, std::string full, std::string_view value, bool helper) {
  // An inline credential helper is a shell snippet that often holds the
  // secret itself; none of its text leaves the repository.
  if (helper) {
    out.emplace_back(std::move(full), std::string(kRedactedHelper));
    return;
  }
  // The value may hold arbitrary bytes, so it is made valid UTF-8 before it is cut by characters.
  const std::string text = git_domain::text::utf8_lossy(value);
  const std::string kept(text.substr(0, git_domain::text::char_prefix_bytes(text, kConfigValueChars)));
  out.emplace_back(git_domain::text::utf8_lossy(full), git_native_adapter::redact::redact(kept));
}

// A file git refuses (a bad line) stops every git command, so nothing in it
// runs; its lines are still looked at one by one, so that a setting the
// user would bring to life by mending the file is named.
void scan_lines(std::string_view text, std::vector<TextPair>& out) {
  // Carries over from line to line until the next header. Keys before the first header are judged
  // by their bare name.
  std::string section;
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    if (line.starts_with('[')) {
      while (line.starts_with('[')) line.remove_prefix(1);
      while (line.ends_with(']')) line.remove_suffix(1);
      auto blank = line.find(' ');
      // Section names ignore case in git while quoted subsections do not, so this part alone is
      // lowered: [Filter "Big"] followed by "Clean = x" gives "filter.Big.clean".
      section = git_domain::text::ascii_lower(line.substr(0, blank));
      if (blank != std::string_view::npos) {
        auto sub = line.substr(blank + 1);
        while (sub.starts_with('"')) sub.remove_prefix(1);
        while (sub.ends_with('"')) sub.remove_suffix(1);
        section += ".";
        section += sub;
      }
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = git_domain::text::ascii_lower(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    std::string full = section.empty() ? key : section + "." + key;
    // Opening quotes are removed for the verdict alone, so that a quoted "!" is still recognized;
    // the recorded value keeps them.
    std::string_view unquoted = value;
    while (unquoted.starts_with('"')) unquoted.remove_prefix(1);
    bool helper = false;
    if (risky_key(full, unquoted, helper)) record_risky(out, std::move(full), value, helper);
  }
}

}  // namespace

namespace {

// git follows includes this deep, and the scan no further; nor does it read
// more files than a configuration of any real repository includes.
constexpr int kMaxIncludeDepth = 10;
// The repository's own config counts too, which leaves room for 63 included files.
constexpr std::size_t kMaxIncludedFiles = 64;

// The two ends of the conditional key take 15 characters, so a longer key has a condition between
// them. "includeif.path" matches both ends by sharing a dot but has 14 characters and is refused.
bool is_include_key(std::string_view key) {
  return key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path") && key.size() > 15);
}

// Where git looks for an included file: "~/" in HOME, an absolute path as
// it stands, a relative one beside the file that names it. None for what
// cannot be told here (another user's home, an interpolated prefix).
std::optional<fs::path> include_target(std::string_view value, const fs::path& from) {
  if (value.empty()) return std::nullopt;
  if (value.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home) / fs::path(std::string(value.substr(2)));
  }
  // "~/" was handled above, so a "~" here names another user's home.
  if (value.starts_with("~") || value.starts_with("%(")) return std::nullopt;
  const fs::path target{std::string(value)};
  return target.is_absolute() ? target : from.parent_path() / target;
}

// Holds the state of one scan: the findings, the files already seen and their number are shared by
// the whole recursion over includes. A new scan needs a new object, or files seen earlier would be
// skipped.
class RiskyScan {
 public:
  std::vector<TextPair> out;

  // The first file has depth 0, so includes are read down to depth 10 and dropped at 11. Findings
  // of an included file land in `out` at the point of the include, before the rest of the
  // including file.
  void file(const fs::path& path, int depth) {
    if (depth > kMaxIncludeDepth || files_ >= kMaxIncludedFiles) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    // Device and inode identify a file whatever path led to it; stat follows links, so a link and
    // its target share one id.
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    // A file read once is not read again: links that give one file many
    // paths (or make it include itself) cost one read.
    if (std::ranges::find(read_, id) != read_.end()) return;
    // Recorded before the content is read, so that when A includes B and B includes A, the second
    // visit to A stops at once.
    read_.push_back(id);
    ++files_;
    auto text = read_bytes(path, detail::kTextFileLimit);
    if (!text) return;
    // The reader the rest of the program reads configuration with: every
    // key git sees (after a byte-order mark, beside a section header,
    // behind comments and quotes) is judged here.
    const auto entries = git_native_adapter::config_text::entries(*text);
    if (!entries) {
      scan_lines(*text, out);
      return;
    }
    for (const auto& entry : *entries) {
      // A key without a value is a true boolean: "core.fsmonitor" alone
      // starts git's own watcher.
      const std::string_view value = entry.value ? std::string_view(*entry.value) : std::string_view();
      if (is_include_key(entry.key)) {
        // Every condition counts as met: the branch or folder it asks for
        // can be the user's tomorrow.
        if (const auto target = include_target(value, path)) file(*target, depth + 1);
        continue;
      }
      bool helper = false;
      if (risky_key(entry.key, value, helper)) record_risky(out, entry.key, value, helper);
    }
  }

 private:
  std::vector<std::pair<dev_t, ino_t>> read_;
  std::size_t files_ = 0;
};

}  // namespace

std::vector<TextPair> scan_risky_config(const fs::path& git_dir) {
  // Read as git reads it, bytes and all (a comment in another encoding
  // does not hide the file's settings), with the files it includes.
  RiskyScan scan;
  scan.file(git_layout::config(git_dir), 0);
  // A member of a local object is not moved on return by itself; without the move the list would
  // be copied.
  return std::move(scan.out);
}

// A missing or unreadable file is treated as empty text and yields no complaint. A section is
// judged when the next header begins, since its path and url may come in either order.
std::vector<std::string> check_gitmodules(const fs::path& work_dir) {
  std::vector<std::string> errors;
  const std::string text = read_text(work_dir / ".gitmodules", detail::kTextFileLimit).value_or(std::string());
  bool in_section = false;
  bool has_path = false;
  bool has_url = false;
  std::uint32_t sections = 0;
  constexpr std::string_view kMissing = "submodule section missing path or url";
  // Skips the key's length, then blanks and "=": "path = lib/x" with skip 4 gives "lib/x". A key
  // without a value gives an empty view.
  auto value_of = [](std::string_view line, std::size_t skip) {
    auto rest = line.substr(skip);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '=')) rest.remove_prefix(1);
    return trim(rest);
  };
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      if (in_section && (!has_path || !has_url)) errors.emplace_back(kMissing);
      in_section = line.size() >= 10 && line.starts_with("[submodule");
      if (in_section) ++sections;
      // Reset at each header, so that one section's path or url cannot complete the next.
      has_path = false;
      has_url = false;
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("path")) {
      has_path = !value_of(line, 4).empty();
    } else if (line.starts_with("url")) {
      auto url = value_of(line, 3);
      has_url = !url.empty();
      if (!has_url) continue;
      auto sep = url.find("://");
      // Lowered so that "EXT" is caught like "ext". A URL without "://" has an empty scheme, so an
      // implausible one such as "foo" is reported with empty parentheses.
      const std::string scheme =
          sep == std::string_view::npos ? std::string() : git_domain::text::ascii_lower(url.substr(0, sep));
      if (!remote_url_plausible(url) || scheme == "ext" || scheme == "data" || scheme == "javascript") {
        errors.push_back("suspicious submodule url scheme (" + scheme + ")");
      }
    }
  }
  // No header follows the last section, so it is judged here.
  if (in_section && (!has_path || !has_url)) errors.emplace_back(kMissing);
  // Tells a file with text but no submodule header from an empty or missing one, which passes
  // silently.
  if (sections == 0 && !trim(text).empty()) errors.emplace_back("no [submodule] section parses");
  return errors;
}

std::vector<TextPair> check_lfs_pointers(const fs::path& work_dir) {
  std::vector<TextPair> problems;
  for (const auto& path : walk_capped(work_dir, kLfsFilesCap)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Pointer files are tiny, so size rules out ordinary content before a file is opened.
    if (st.st_size < 1 || static_cast<std::uintmax_t>(st.st_size) > kLfsPointerMaxBytes) continue;
    auto text = read_text(path, kLfsPointerMaxBytes);
    if (!text || text->size() < kLfsFirstLine.size() || !text->starts_with(kLfsFirstLine)) continue;
    const std::string rel = relative_text(path, work_dir);
    std::optional<std::string_view> oid;
    for (auto line : split_lines(*text)) {
      if (line.starts_with("oid sha256:")) {
        oid = trim(line.substr(11));
        break;
      }
    }
    // This must come before the lookup below, which cuts folder names out of the id and needs its
    // full length. Such a file gets one problem, not a missing object as well.
    if (!oid || oid->size() != 64 || !std::all_of(oid->begin(), oid->end(), is_hex_digit)) {
      problems.emplace_back(rel, "malformed-pointer");
      continue;
    }
    const std::string id(*oid);
    // Objects are stored two folders deep by their first digits: an id starting "ab12" is looked
    // for under "ab/12/" by its full name.
    const fs::path object = git_layout::lfs_objects(git_layout::dot_git(work_dir)) / id.substr(0, 2) / id.substr(2, 2) / id;
    if (!detail::is_file(object)) problems.emplace_back(rel, "missing-object");
  }
  return problems;
}

std::vector<LockEvidence> capture_locks(const fs::path& git_dir) {
  std::vector<LockEvidence> locks;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (const auto& path : walk_capped(git_dir, kLockWalkCap)) {
    // A file named just ".lock" has no extension by the rules of std::filesystem and is not
    // listed.
    if (path.filename().extension() != ".lock") continue;
    LockEvidence lock;
    lock.path = relative_text(path, git_dir);
    struct stat st {};
    // Git may finish and remove a lock between the walk and this call; such a lock is dropped.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A modification time in the future leaves the age at its default. Subtracting anyway would
    // turn -60 seconds into a huge unsigned number.
    if (now > 0 && st.st_mtime <= now) {
      lock.age_secs = static_cast<std::uint64_t>(now - st.st_mtime);
    }
    locks.push_back(std::move(lock));
    if (locks.size() >= kLocksKept) break;
  }
  return locks;
}

// False covers both "no git process seen" and "could not find out", such as a missing ps, a failed
// start or a timeout, so callers must not take it as proof that git is idle.
bool live_git_process(const std::optional<fs::path>& ps) {
  std::optional<fs::path> program = ps;
  if (!program) program = git_domain::host_exec::system_tool("ps");
  if (!program) return false;
  git_native_adapter::ProcessSpec spec;
  spec.program = *program;
  // Lists the processes of all users by command name; the "=" leaves out the header line.
  spec.args = {"-eo", "comm="};
  spec.cwd = "/";
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  auto child = git_native_adapter::ChildProcess::spawn(spec);
  if (!child) return false;
  // Capturing starts before the wait, because a long list could fill the pipe and leave ps blocked
  // until the deadline.
  if (!child->capture_stdout(4 * 1024 * 1024)) return false;
  const auto deadline = git_native_adapter::Clock::now() + std::chrono::seconds(5);
  auto waited = child->wait_until(deadline);
  if (waited.state != git_native_adapter::ChildProcess::WaitState::exited) {
    // Ends a ps that overran its five seconds and collects it, so that no zombie process remains.
    child->kill_and_reap();
    return false;
  }
  auto io = child->finish_io(git_native_adapter::Clock::now() + std::chrono::milliseconds(250));
  if (!waited.status.success()) return false;
  for (auto line : split_lines(io.stdout_bytes)) {
    auto name = trim(line);
    auto slash = name.rfind('/');
    // Some systems print the full path, so "/usr/bin/git" is cut to "git". The comparison is
    // exact: a helper such as "git-remote-https" does not count.
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name == "git") return true;
  }
  return false;
}

// Judges the form alone, and the order of the tests matters: the first form that matches decides,
// and later ones are not tried.
bool remote_url_plausible(std::string_view url) {
  if (url.empty()) return false;
  if (git_domain::text::contains_white_space(url)) return false;
  // The cast keeps bytes above 0x7F, negative where char is signed, from passing for control
  // characters.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return false;
  if (auto p = url.find("://"); p != std::string_view::npos) {
    if (p == 0) return false;
    // Just the scheme's characters are checked; what follows "://" is left to git.
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(p), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '.';
    });
  }
  if (url.starts_with('/') || url.starts_with("./") || url.starts_with("../")) return true;
  // A drive letter, as in "C:\repo" or "C:/repo", marks a Windows path.
  if (url.size() >= 2 && url[1] == ':' &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
    return true;
  }
  if (auto at = url.find('@'); at != std::string_view::npos) {
    // The short SSH form needs a user before "@" and a colon after it: "git@host:repo" passes,
    // "@host:repo" and "git@host/repo" do not.
    return at != 0 && url.substr(at + 1).find(':') != std::string_view::npos;
  }
  // What is left must hold a slash to pass as a path: "group/repo" does, a bare "repo" does not.
  return url.find('/') != std::string_view::npos;
}

}  // namespace repair_engine::evidence
