#include "analysis/checkout_writes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "git_domain/fill.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_engine/status_records.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "repo_reads/index_copy.hpp"
#include "repo_reads/settled_files.hpp"
#include "repo_reads/status_since.hpp"

namespace operation_orchestrator::analysis {

namespace {

constexpr std::uint64_t kListingCap = 256ull * 1024 * 1024;

// The NUL-separated names git lists; none when the run fails.
std::optional<std::vector<std::string>> listed_or_none(const repo_reads::GitCli& git, const std::vector<std::string>& args) {
  git_native_adapter::RunOptions options;
  options.stdout_cap = kListingCap;
  options.literal_pathspecs = true;
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  auto out = git.run_with_options(args, options);
  if (!out) return std::nullopt;
  std::vector<std::string> items;
  for (const std::string_view item : git_domain::text::records(out->stdout, '\0')) items.emplace_back(item);
  return items;
}

std::vector<std::string> listed(const repo_reads::GitCli& git, const std::vector<std::string>& args) {
  return listed_or_none(git, args).value_or(std::vector<std::string>{});
}

// A path where the working tree may differ from a target, and whether the
// index tracks it with something on disk there (a path git reads as
// deleted has nothing: missing, a folder in a tracked file's place, or not
// in the index at all).
struct Differing {
  std::string path;
  bool tracked_on_disk = false;
};

// The records of git's raw diff format ("-z"): a header
// ":<mode> <mode> <id> <id> <status>", then the name. `on_disk` says, from
// the mode before and the mode after, whether the name is tracked and on
// disk. None for a shape this reader does not know.
std::optional<std::vector<Differing>> raw_records(std::string_view raw, bool (*on_disk)(std::string_view before,
                                                                                         std::string_view after)) {
  std::vector<std::string_view> fields;
  for (const std::string_view field : git_domain::text::records(raw, '\0')) {
    if (!field.empty()) fields.push_back(field);
  }
  if (fields.size() % 2 != 0) return std::nullopt;
  std::vector<Differing> out;
  out.reserve(fields.size() / 2);
  for (std::size_t k = 0; k < fields.size(); k += 2) {
    const std::string_view header = fields[k];
    if (!header.starts_with(':') || header.size() < 15 || header[7] != ' ' || header[14] != ' ') return std::nullopt;
    out.push_back({std::string(fields[k + 1]), on_disk(header.substr(1, 6), header.substr(8, 6))});
  }
  return out;
}

// One "diff-index" of the target against the working tree. Without
// "--cached": the index's entries are compared with the files on disk too,
// by their recorded metadata (a file whose metadata changed is named even
// when its content did not: one more path to look at). A mode on the
// working tree's side means an index entry with something on disk.
std::optional<std::vector<Differing>> differing_by_diff_index(const repo_reads::GitCli& git, const std::string& target,
                                                              const std::vector<std::string>* only = nullptr,
                                                              const commands::IndexFile* index = nullptr) {
  git_native_adapter::RunOptions options;
  options.stdout_cap = kListingCap;
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  std::vector<std::string> args = {"diff-index", "--raw", "-z", "--no-renames", "--end-of-options", target, "--"};
  if (only != nullptr) {
    options.literal_pathspecs = true;
    args.insert(args.end(), only->begin(), only->end());
  }
  // Limited to a few paths, it reads their entries alone. (A path written
  // in the index's own second may then be named though unchanged: one more
  // path to look at.)
  std::optional<git_domain::Result<git_native_adapter::GitOutput>> scoped;
  if (only != nullptr && index != nullptr) {
    scoped = repo_reads::run_on_scoped_index(git, index->path, index->hash_bytes, *only, args, options);
  }
  auto raw = scoped ? std::move(*scoped) : git.run_with_options(args, options);
  if (!raw) return std::nullopt;
  return raw_records(raw->stdout, [](std::string_view, std::string_view after) { return after != "000000"; });
}

// Beyond these a limited listing would not fit one command line; the whole
// working tree is listed instead.
constexpr std::size_t kMaxNearPaths = 2000;
constexpr std::size_t kMaxNearBytes = 64 * 1024;

std::optional<std::string> head_against(const repo_reads::GitCli& git, const std::string& target,
                                        plan::RefAnswers* answers);

// What "diff-index <target> -- <paths>" names, for the paths HEAD and the
// target differ in (`raw`, HEAD against the target in git's raw format),
// judged from the index file and the files' cached data as git judges them
// first: a path whose index entry is exactly HEAD's, with its file settled
// on disk (by its cached data, or by its content where that data cannot
// tell), differs from the target and is tracked on disk; a path that
// neither HEAD nor the index has (the target adds it) differs and has
// nothing tracked on disk. None for anything else (an entry that differs
// from HEAD's, a staged deletion, a conflict, an entry below one of the
// paths, a changed file, an index this reader does not know): git answers
// then. Read afresh at each call, it rests on nothing kept.
std::optional<std::vector<Differing>> differing_by_index_file(const repo_reads::GitCli& git, std::string_view raw,
                                                              const commands::IndexFile& index,
                                                              const std::filesystem::path& top) {
  auto head_sides = repo_reads::first_sides_of(raw, index.hash_bytes);
  if (!head_sides) return std::nullopt;
  const repo_reads::TreeSides& head = *head_sides;
  if (head.empty()) return std::vector<Differing>{};

  auto read = git_native_adapter::whole_file::read(index.path, git_native_adapter::whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  // The entries at each path and below it: a literal path names both.
  const auto at_or_under = [&head](std::string_view name) {
    if (head.contains(name)) return true;
    for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
      if (head.contains(name.substr(0, slash))) return true;
    }
    return false;
  };
  const auto entries = git_native_adapter::index_stat::entries(read->bytes(), index.hash_bytes, at_or_under);
  if (!entries) return std::nullopt;
  std::map<std::string_view, const git_native_adapter::index_stat::Entry*> in_index;
  for (const auto& entry : *entries) {
    // Below a path, or a second stage of one: git's own reading decides.
    if (!head.contains(std::string_view(entry.path)) || !in_index.emplace(entry.path, &entry).second) {
      return std::nullopt;
    }
  }
  std::vector<Differing> out;
  out.reserve(head.size());
  repo_reads::EntryList unsettled;
  for (const auto& [path, side] : head) {
    const auto found = in_index.find(path);
    if (found == in_index.end()) {
      if (side) return std::nullopt;  // a staged deletion
      out.push_back({path, false});
      continue;
    }
    const auto& entry = *found->second;
    if (!side || entry.mode != side->mode || entry.oid != side->oid) return std::nullopt;
    if (!git_native_adapter::index_stat::matches_disk(entry, top, read->stat().st_mtim)) unsettled.push_back(&entry);
    out.push_back({path, true});
  }
  // A file its cached data cannot vouch for counts only when its content is
  // the entry's; a changed one is left to git's reading.
  const auto changed = repo_reads::changed_on_disk(git, top, unsettled);
  if (!changed || std::ranges::any_of(*changed, [](bool c) { return c; })) return std::nullopt;
  return out;
}

// `differing_by_index_file` for the paths HEAD and `target` differ in, the
// comparison of the two trees kept with the plan's answers.
std::optional<std::vector<Differing>> differing_where_head_is_kept(const repo_reads::GitCli& git,
                                                                  const std::string& target,
                                                                  plan::RefAnswers* answers,
                                                                  const commands::IndexFile& index) {
  const auto raw = head_against(git, target, answers);
  if (!raw) return std::nullopt;
  return differing_by_index_file(git, *raw, index, git.cwd());
}

// Where a checkout can write, compared with the working tree there alone;
// none when the paths cannot be listed or are too many for one command
// line.
std::optional<std::vector<Differing>> differing_for_checkout(const repo_reads::GitCli& git, const std::string& target,
                                                             plan::RefAnswers* answers,
                                                             const commands::IndexFile* index) {
  const auto paths = paths_a_checkout_writes(git, target, answers);
  if (!paths) return std::nullopt;
  if (paths->empty()) return std::vector<Differing>{};
  if (!repo_reads::fits_one_command_line(*paths)) return std::nullopt;
  if (index != nullptr) {
    if (auto judged = differing_where_head_is_kept(git, target, answers, *index)) return judged;
  }
  return differing_by_diff_index(git, target, &*paths, index);
}

// Where a hard reset to `target` can write, compared with the working tree
// there alone: the paths HEAD and the target differ in, and `changed`, the
// tracked paths a whole-tree status taken a moment ago named as differing
// from HEAD. Everywhere else the index and the files are HEAD's, which is
// the target's. None when the paths cannot be listed or are too many for
// one command line.
std::optional<std::vector<Differing>> differing_near_changes(const repo_reads::GitCli& git, const std::string& target,
                                                             const std::vector<std::string>& changed,
                                                             plan::RefAnswers* answers,
                                                             const commands::IndexFile* index) {
  const auto written = paths_a_checkout_writes(git, target, answers);
  if (!written) return std::nullopt;
  if (written->empty() && changed.empty()) return std::vector<Differing>{};
  // Where nothing differed from HEAD, the paths the reset writes are judged
  // from the index file and the disk, as for a checkout; git's reading
  // decides wherever that cannot tell.
  if (changed.empty() && index != nullptr) {
    if (auto judged = differing_where_head_is_kept(git, target, answers, *index)) return judged;
  }
  std::set<std::string> merged(written->begin(), written->end());
  merged.insert(changed.begin(), changed.end());
  const std::vector<std::string> paths(merged.begin(), merged.end());
  if (!repo_reads::fits_one_command_line(paths)) return std::nullopt;
  return differing_by_diff_index(git, target, &paths, index);
}

// HEAD's tree against the target's, in git's raw format: two trees compared
// need no index. Kept in `answers` when given.
std::optional<std::string> head_against(const repo_reads::GitCli& git, const std::string& target,
                                        plan::RefAnswers* answers) {
  const auto compare = [&]() -> std::optional<std::string> {
    // With both commits known by id already, the comparison may be one the
    // plan has (where HEAD moved since the status it took over, when that
    // status was taken at the target). Not waited for: else git compares
    // the two by name beside the look-up of the target.
    if (answers != nullptr && plan::answer_kept_for(target)) {
      const auto by_id = [&](const std::string& revision) -> std::optional<std::string> {
        if (auto listed = answers->listed_ref(revision)) return listed;
        return answers->known<std::optional<std::string>>("rev-parse " + revision).value_or(std::nullopt);
      };
      const auto head = by_id("HEAD");
      const auto target_id = by_id(target);
      if (head && target_id) {
        auto raw = repo_reads::trees_compared(git, *head, *target_id);
        if (raw && raw->size() <= kListingCap) return raw;
        return std::nullopt;
      }
    }
    git_native_adapter::RunOptions options;
    options.stdout_cap = kListingCap;
    options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
    auto raw = repo_reads::run_without_index(
        git, {"diff-tree", "-r", "--raw", "-z", "--no-renames", "--end-of-options", "HEAD", target}, options);
    if (!raw) return std::nullopt;
    return std::move(raw->stdout);
  };
  return answers != nullptr && plan::answer_kept_for(target)
             ? answers->get<std::optional<std::string>>("diff-tree HEAD " + target, compare)
             : compare();
}

// The same paths from a status read at this moment and the target compared
// with HEAD: where the working tree differs from the target, it differs
// from HEAD (the status names it) or HEAD differs from the target (the
// comparison of the two trees names it). A path the status does not name is
// in the index and on disk exactly when HEAD has it. None when either
// cannot be read; the caller runs the diff-index then.
std::optional<std::vector<Differing>> differing_by_status(const repo_reads::GitCli& git, const std::string& target,
                                                          const StatusSource& status, plan::RefAnswers* answers) {
  const std::optional<std::string> raw = head_against(git, target, answers);
  if (!raw) return std::nullopt;
  auto against_head =
      raw_records(*raw, [](std::string_view before, std::string_view) { return before != "000000"; });
  if (!against_head) return std::nullopt;
  const std::optional<std::string>& text = status();
  if (!text) return std::nullopt;

  std::map<std::string, bool> tracked_on_disk;
  for (auto& entry : *against_head) tracked_on_disk.insert_or_assign(std::move(entry.path), entry.tracked_on_disk);
  // The status's word is the last: it describes the index and the disk.
  const auto records = parsers::status_records::split(*text);
  if (!records) return std::nullopt;
  for (const auto& record : *records) {
    if (!parsers::status_records::tracked(record)) continue;
    bool on_disk = false;
    if (record.kind != 'u') {
      // The modes in the index and in the working tree.
      using parsers::status_records::field;
      on_disk = field(record, 4) != "000000" && field(record, 5) != "000000";
    }
    tracked_on_disk.insert_or_assign(std::string(record.path), on_disk);
    // Renamed away: HEAD has it, the index does not.
    if (record.kind == '2') tracked_on_disk.insert_or_assign(std::string(record.source), false);
  }
  std::vector<Differing> out;
  out.reserve(tracked_on_disk.size());
  for (auto& [path, on_disk] : tracked_on_disk) out.push_back({path, on_disk});
  return out;
}

// The untracked (and, per `others_args`, ignored) files that can stand where
// `target` writes, listed with pathspecs instead of walking the whole working
// tree. Git writes a path of the target only where the working tree differs
// from it (`differing`). An untracked file is in the way when it is at or
// below such a path, or is a file or link at a folder above one; everything
// else untracked is left alone. The candidates still go through the lookup
// in the target's tree. None when the listing cannot be limited (too many
// paths for one command line, a failed run): the caller lists the whole
// tree.
//
// Often no listing is needed at all: git lists nothing untracked at a path
// the index tracks and the working tree holds as a file or link, nor at a
// path with nothing on disk. Only where something stands that may be
// untracked (a folder, a name the index lacks, a file at a folder's place)
// is git asked to list.
std::optional<std::vector<std::string>> others_near(const repo_reads::GitCli& git, const std::vector<Differing>& differing,
                                                    const std::vector<std::string>& others_args) {
  std::set<std::string> specs;
  bool may_hold_untracked = false;
  for (const Differing& entry : differing) {
    const std::string& name = entry.path;
    if (name.empty()) continue;
    may_hold_untracked = may_hold_untracked ||
                         git_native_adapter::index_stat::untracked_may_stand(git.cwd(), name, entry.tracked_on_disk);
    specs.insert(name);
    // A file or link where the path needs a folder is in the way too.
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const std::string above(name.substr(0, slash));
      struct stat st{};
      if (::lstat((git.cwd() / above).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        specs.insert(above);
        may_hold_untracked = true;
      }
    }
  }
  if (specs.empty() || !may_hold_untracked) return std::vector<std::string>{};
  if (specs.size() > kMaxNearPaths) return std::nullopt;
  std::size_t bytes = 0;
  for (const std::string& spec : specs) bytes += spec.size() + 1;
  if (bytes > kMaxNearBytes) return std::nullopt;
  std::vector<std::string> args = others_args;
  args.emplace_back("--");
  args.insert(args.end(), specs.begin(), specs.end());
  return listed_or_none(git, args);
}

// The paths a target tree writes, as files and as the folders above them.
// A file of the working tree is in the target's way when the target writes
// a file at its path, a file at a folder above it (git removes the folder,
// with everything in it, to write that file) or a folder at its path (git
// removes the file to make the folder).
class TargetShape {
 public:
  explicit TargetShape(std::vector<std::string> files) : files_(std::move(files)) {
    for (const std::string& file : files_) {
      const std::string_view path(file);
      file_set_.insert(path);
      for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        folders_.insert(path.substr(0, slash));
      }
    }
  }
  TargetShape(const TargetShape&) = delete;
  TargetShape& operator=(const TargetShape&) = delete;

  [[nodiscard]] bool removes(std::string_view path) const {
    // A nested repository is listed as its folder, "name/".
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return false;
    if (file_set_.contains(path) || folders_.contains(path)) return true;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (file_set_.contains(path.substr(0, slash))) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> files_;  // owns what the sets view
  std::set<std::string_view> file_set_;
  std::set<std::string_view> folders_;
};

// What the target tree holds at each of the untracked paths and at every
// folder above them, looked up by name in one `git cat-file` instead of
// listing the whole target: a path is in the target's way when the target
// has anything at it (a file, or a folder git makes in its place) or a file
// (anything but a folder) at a folder above it. None when the lookup cannot
// be made (a name with a line break, which the lookup's lines cannot carry;
// a target that names no commit; a failed run): the caller lists the tree.
std::optional<std::vector<std::string>> in_the_targets_way(const repo_reads::GitCli& git, const std::string& target,
                                                            const std::vector<std::string>& paths,
                                                            plan::RefAnswers* answers) {
  const auto resolve = [&]() -> std::optional<std::string> {
    auto tree = git.run_allow_failure({"rev-parse", "--verify", "--quiet", "--end-of-options", target + "^{tree}"});
    if (!tree || !tree->success()) return std::nullopt;
    return std::string(git_domain::text::trim(tree->text()));
  };
  const std::optional<std::string> tree = answers != nullptr && plan::answer_kept_for(target)
                                              ? answers->get<std::optional<std::string>>("tree " + target, resolve)
                                              : resolve();
  if (!tree || tree->empty()) return std::nullopt;
  const std::string& tree_oid = *tree;

  // Every name asked once: the untracked paths and the folders above them.
  std::vector<std::string_view> names;
  std::set<std::string_view> asked;
  std::vector<std::string_view> trimmed;
  trimmed.reserve(paths.size());
  for (const std::string& path : paths) {
    std::string_view name(path);
    // A nested repository is listed as its folder, "name/".
    if (name.ends_with('/')) name.remove_suffix(1);
    trimmed.push_back(name);
    if (name.empty()) continue;
    if (name.find('\n') != std::string_view::npos) return std::nullopt;
    for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
      if (asked.insert(name.substr(0, slash)).second) names.push_back(name.substr(0, slash));
    }
    if (asked.insert(name).second) names.push_back(name);
  }
  if (names.empty()) return std::vector<std::string>{};
  std::string batch;
  for (std::string_view name : names) {
    batch += tree_oid;
    batch += ':';
    batch += name;
    batch += '\n';
  }
  git_native_adapter::RunOptions options;
  options.stdout_cap = kListingCap;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.input = batch;
  // The type of each object, or "<name> missing" for a name the tree lacks.
  auto types_run = git.run_with_options({"cat-file", "--batch-check=%(objecttype)"}, options);
  if (!types_run || !types_run->success()) return std::nullopt;
  std::map<std::string_view, std::string_view> types;
  const std::string& text = types_run->stdout;
  std::size_t at = 0;
  for (std::string_view name : names) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view answer = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (answer == "blob" || answer == "tree" || answer == "commit") {
      types.emplace(name, answer);
    } else if (!answer.ends_with(" missing")) {
      return std::nullopt;
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view name = trimmed[i];
    if (name.empty()) continue;
    bool removed = types.contains(name);
    for (auto slash = name.find('/'); !removed && slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
      const auto above = types.find(name.substr(0, slash));
      removed = above != types.end() && above->second != "tree";
    }
    if (removed) out.push_back(paths[i]);
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> paths_a_checkout_writes(const repo_reads::GitCli& git, const std::string& target,
                                                                plan::RefAnswers* answers) {
  const std::optional<std::string> raw = head_against(git, target, answers);
  if (!raw) return std::nullopt;
  auto records = raw_records(*raw, [](std::string_view, std::string_view) { return false; });
  if (!records) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(records->size());
  for (auto& record : *records) paths.push_back(std::move(record.path));
  return paths;
}

std::optional<checkpoint_store::HeadEntries> head_where_checkout_writes(const repo_reads::GitCli& git,
                                                                       const std::string& target,
                                                                       plan::RefAnswers* answers,
                                                                       const std::string& head_commit,
                                                                       std::size_t hash_bytes) {
  const std::optional<std::string> raw = head_against(git, target, answers);
  if (!raw) return std::nullopt;
  auto sides = repo_reads::first_sides_of(*raw, hash_bytes);
  if (!sides) return std::nullopt;
  checkpoint_store::HeadEntries head{.commit = head_commit, .at = {}};
  for (auto& [path, side] : *sides) {
    head.at.emplace(path, side ? std::optional(std::pair(side->mode, std::move(side->oid))) : std::nullopt);
  }
  return head;
}

std::optional<std::vector<std::string>> local_changes_where_checkout_writes(const repo_reads::GitCli& git,
                                                                            const std::string& target,
                                                                            plan::RefAnswers* answers,
                                                                            const commands::IndexFile& index,
                                                                            const std::filesystem::path& top) {
  const std::optional<std::string> raw = head_against(git, target, answers);
  if (!raw) return std::nullopt;
  auto head_sides = repo_reads::first_sides_of(*raw, index.hash_bytes);
  if (!head_sides) return std::nullopt;
  const repo_reads::TreeSides& head = *head_sides;
  if (head.empty()) return std::vector<std::string>{};

  auto read = git_native_adapter::whole_file::read(index.path, git_native_adapter::whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  const auto entries = git_native_adapter::index_stat::entries(
      read->bytes(), index.hash_bytes, [&head](std::string_view name) { return head.contains(name); });
  if (!entries) return std::nullopt;
  std::map<std::string_view, std::vector<const git_native_adapter::index_stat::Entry*>> in_index;
  for (const auto& entry : *entries) in_index[entry.path].push_back(&entry);

  std::vector<std::string> blocking;
  repo_reads::EntryList unsettled;
  for (const auto& [path, side] : head) {
    const auto found = in_index.find(path);
    if (found == in_index.end()) {
      // Not in the index: a staged deletion where HEAD has the file, else
      // nothing tracked (an untracked file in the way is looked for apart).
      if (side) blocking.push_back(path);
      continue;
    }
    const auto& stages = found->second;
    const auto& entry = *stages.front();
    const bool staged = !side || stages.size() != 1 || entry.stage != 0 || entry.intent_to_add ||
                        entry.mode != side->mode || entry.oid != side->oid;
    if (staged) {
      blocking.push_back(path);
    } else if (!git_native_adapter::index_stat::matches_disk(entry, top, read->stat().st_mtim)) {
      unsettled.push_back(&entry);
    }
  }
  const auto changed = repo_reads::changed_on_disk(git, top, unsettled);
  if (!changed) return std::nullopt;
  for (std::size_t k = 0; k < unsettled.size(); ++k) {
    if ((*changed)[k]) blocking.push_back(unsettled[k]->path);
  }
  // In the order of the paths, as a status lists them.
  std::ranges::sort(blocking);
  return blocking;
}

std::vector<std::string> files_to_delete(const repo_reads::GitCli& git,
                                         const std::vector<commands::PlannedCommand>& commands) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& command : commands) {
    const commands::TreeWrites& writes = command.traits.writes;
    if (writes.kind != commands::TreeWrite::Clean) continue;
    std::vector<std::string> args = {"ls-files", "--others", "-z"};
    if (!writes.ignored_too) args.emplace_back("--exclude-standard");
    args.insert(args.end(), writes.pathspec.begin(), writes.pathspec.end());
    for (auto& path : listed(git, args)) {
      // A nested repository ("name/") is left alone by a single -f.
      if (path.ends_with('/')) continue;
      if (seen.insert(path).second) out.push_back(std::move(path));
    }
  }
  return out;
}

std::vector<std::string> files_to_overwrite(const repo_reads::GitCli& git,
                                           const std::vector<commands::PlannedCommand>& commands,
                                           const StatusSource* status, plan::RefAnswers* answers,
                                           const commands::IndexFile* index,
                                           const std::vector<std::string>* changed) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& command : commands) {
    using commands::TreeWrite;
    const commands::TreeWrites& writes = command.traits.writes;
    if (writes.kind != TreeWrite::ResetHardTo && writes.kind != TreeWrite::TwoTreeMergeTo &&
        writes.kind != TreeWrite::CheckoutTo && writes.kind != TreeWrite::MergeOf) {
      continue;
    }
    const bool hard_reset = writes.kind == TreeWrite::ResetHardTo;
    // A two-tree merge that updates the files writes where a checkout of
    // its target writes.
    const bool checkout = writes.kind == TreeWrite::CheckoutTo || writes.kind == TreeWrite::TwoTreeMergeTo;
    // git refuses to overwrite an untracked file with a checkout, merge or
    // two-tree merge, but not an ignored one; a hard reset overwrites both.
    std::vector<std::string> others_args = {"ls-files", "--others", "-z"};
    if (!hard_reset) others_args = {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"};
    const std::string target = writes.target + "^{commit}";
    std::optional<std::vector<Differing>> differing;
    if (status != nullptr) differing = differing_by_status(git, target, *status, answers);
    if (!differing && hard_reset && changed != nullptr) {
      differing = differing_near_changes(git, target, *changed, answers, index);
    }
    // A merge is not limited so: it can write where neither side has a
    // file yet (a file added in a folder the other side renamed).
    if (!differing && checkout) differing = differing_for_checkout(git, target, answers, index);
    if (!differing) differing = differing_by_diff_index(git, target);
    auto near = differing ? others_near(git, *differing, others_args) : std::nullopt;
    const auto others = near ? std::move(*near) : listed(git, others_args);
    if (others.empty()) continue;
    if (auto in_way = in_the_targets_way(git, target, others, answers)) {
      for (auto& path : *in_way) {
        if (seen.insert(path).second) out.push_back(std::move(path));
      }
      continue;
    }
    const TargetShape shape(listed(git, {"ls-tree", "-r", "-z", "--name-only", target}));
    for (const auto& path : others) {
      if (shape.removes(path) && seen.insert(path).second) out.push_back(path);
    }
  }
  return out;
}

}  // namespace operation_orchestrator::analysis
