#include "repo_reads/status_since.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <memory>
#include <deque>
#include <future>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "git_domain/text.hpp"
#include "git_engine/status_records.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "repo_reads/nul_fields.hpp"
#include "repo_reads/settled_files.hpp"
#include "repo_reads/index_copy.hpp"

namespace repo_reads {

namespace {

// Beyond this many paths to ask about (or what one command line holds), a
// walk of the whole tree costs git about as much as the questions would.
constexpr std::size_t kAskLimit = 2000;

using parsers::status_records::Record;

// The records of a tracked-only status; none when one is not of the kinds
// such a status prints.
std::optional<std::vector<Record>> records_of(std::string_view status) {
  auto records = parsers::status_records::split(status);
  if (!records || !std::ranges::all_of(*records, parsers::status_records::tracked)) return std::nullopt;
  return records;
}

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The paths to ask git about, each a name git matches literally (the name
// itself and everything below it). An attributes file in the tree tells how
// every file below its folder is compared: its folder is asked about
// instead. False when that folder is the top.
bool add_asked(std::set<std::string, std::less<>>& asked, std::string_view path) {
  if (path.empty()) return false;
  if (base_name(path) == ".gitattributes") {
    const std::string_view folder = folder_of(path);
    if (folder.empty()) return false;
    asked.emplace(folder);
    return true;
  }
  asked.emplace(path);
  return true;
}

// Whether `path` is one of `asked` or below one of them.
bool is_asked(const std::set<std::string, std::less<>>& asked, std::string_view path) {
  if (asked.contains(path)) return true;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (asked.contains(path.substr(0, slash))) return true;
  }
  return false;
}

bool full_commit_id(const std::string& oid) {
  return (oid.size() == 40 || oid.size() == 64) && git_domain::text::is_hex(oid);
}

// git's tracked-only status of `asked` alone, read as the whole-tree one is.
std::optional<std::string> status_of(const GitCli& git, const std::set<std::string, std::less<>>& asked) {
  return tracked_status_of_paths(git, std::vector<std::string>(asked.begin(), asked.end()));
}

// Which asked paths a status would list, told without git where it lists
// none of them. The index entries at and below the asked paths are taken
// from the index the witness read, their files judged by the entries' cached
// data (or, where that cannot tell, by their content); HEAD's entries there
// from the basis (a path the basis lists not shows HEAD's entry as the
// index's then, one it lists shows HEAD's own) and from where HEAD's commit
// changed since. One-sided: false means "ask git", never "listed".
class Settling {
  static bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
  }

 public:
  Settling(const GitCli& git, const SinceBasis& since, const std::vector<Record>& records, std::size_t hash_bytes)
      : git_(git), since_(since), records_(records), hash_bytes_(hash_bytes) {}

  // Whether every index entry at or below `paths` is a file or link in
  // stage 0 that the disk holds unchanged; kept for `matches_head`.
  bool on_disk(const std::set<std::string, std::less<>>& paths) {
    if (paths.empty()) return true;
    const Scope scope(paths);
    auto entries = git_native_adapter::index_stat::entries(since_.index->bytes(), hash_bytes_,
                                                          [&scope](std::string_view name) { return scope.holds(name); });
    if (!entries) return false;
    const std::filesystem::path& top = git_.cwd();
    const struct timespec& index_written = since_.index->stat().st_mtim;
    EntryList unsettled;
    for (const auto& entry : *entries) {
      if (entry.stage != 0 || entry.intent_to_add || entry.not_looked_at) return false;
      if (git_native_adapter::index_stat::matches_disk(entry, top, index_written)) continue;
      // A file changed after the index was written was most likely edited:
      // git is asked at once instead of after a hash of its content. The
      // content settles the files git wrote in the index's own instant.
      struct stat st {};
      if (::lstat((top / entry.path).c_str(), &st) != 0 || later(st.st_mtim, index_written)) return false;
      unsettled.push_back(&entry);
    }
    const auto changed = changed_on_disk(git_, top, unsettled);
    if (!changed || std::ranges::find(*changed, true) != changed->end()) return false;
    for (auto& entry : *entries) index_.insert_or_assign(entry.path, TreeSide{entry.mode, std::move(entry.oid)});
    return true;
  }

  // Whether HEAD's entries at or below `paths` are those `on_disk` kept, by
  // name, mode and object. `moved`: HEAD's side where its commit changed
  // since the basis, when it did.
  bool matches_head(const std::set<std::string, std::less<>>& paths, const TreeSides* moved) const {
    const Scope scope(paths);
    std::map<std::string, TreeSide, std::less<>> head;
    const auto then = git_native_adapter::index_stat::entries(
        since_.basis_index->bytes(), hash_bytes_, [&scope](std::string_view name) { return scope.holds(name); });
    if (!then) return false;
    for (const auto& entry : *then) {
      if (entry.stage != 0) return false;
      head.insert_or_assign(entry.path, TreeSide{entry.mode, entry.oid});
    }
    for (const Record& record : records_) {
      const bool here = scope.holds(record.path) || (!record.source.empty() && scope.holds(record.source));
      if (!here) continue;
      if (record.kind != '1') return false;
      const auto side = head_side_of(record);
      if (!side) return false;
      if (*side) {
        head.insert_or_assign(std::string(record.path), **side);
      } else if (const auto found = head.find(record.path); found != head.end()) {
        head.erase(found);
      }
    }
    if (moved != nullptr) {
      for (const auto& [path, side] : *moved) {
        if (!scope.holds(path)) continue;
        if (side) {
          head.insert_or_assign(path, *side);
        } else {
          head.erase(path);
        }
      }
    }
    if (head.size() != index_.size()) return false;
    return std::ranges::equal(head, index_, [](const auto& a, const auto& b) {
      return a.first == b.first && a.second.mode == b.second.mode && a.second.oid == b.second.oid;
    });
  }

 private:
  // The asked paths, tried against many names: most share no first part
  // with any of them, which a name shares with the one before it in the
  // index's order.
  class Scope {
   public:
    explicit Scope(const std::set<std::string, std::less<>>& paths) : paths_(paths) {
      for (const std::string& path : paths) firsts_.insert(first_part(path));
    }
    bool holds(std::string_view name) const {
      const std::string_view first = first_part(name);
      if (first != last_first_) {
        last_first_.assign(first);
        last_held_ = firsts_.contains(first);
      }
      return last_held_ && is_asked(paths_, name);
    }

   private:
    static std::string_view first_part(std::string_view name) { return name.substr(0, name.find('/')); }
    const std::set<std::string, std::less<>>& paths_;
    std::set<std::string_view, std::less<>> firsts_;
    mutable std::string last_first_;
    // No name has an empty first part: the first name is looked up.
    mutable bool last_held_ = false;
  };

  // HEAD's entry as a changed path's record of a status shows it
  // ("1 XY sub mH mI mW hH hI path"): none where HEAD has no file. None
  // when the record is not in that form.
  std::optional<std::optional<TreeSide>> head_side_of(const Record& record) const {
    std::array<std::string_view, 8> fields{};
    std::string_view rest = record.text;
    for (std::string_view& field : fields) {
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) return std::nullopt;
      field = rest.substr(0, space);
      rest.remove_prefix(space + 1);
    }
    const auto mode = mode_of(fields[3]);
    const std::string_view oid = fields[6];
    if (!mode || oid.size() != hash_bytes_ * 2 || !git_domain::text::is_hex(oid)) return std::nullopt;
    if (*mode == 0) return std::optional<TreeSide>();
    return std::optional<TreeSide>(TreeSide{*mode, std::string(oid)});
  }

  const GitCli& git_;
  const SinceBasis& since_;
  const std::vector<Record>& records_;
  std::size_t hash_bytes_;
  std::map<std::string, TreeSide, std::less<>> index_;
};

}  // namespace

// A commit names its tree for good, and the runner reads every object as it
// is (never a replacement), so two commits compared give the same answer
// whenever asked. A plan can ask one comparison twice, at moments apart or
// side by side: where HEAD moved since the status it takes over, and what a
// reset to the commit that status was taken at writes. The last few small
// answers are kept, and a comparison under way is waited for rather than
// started again.
namespace {

constexpr std::size_t kComparisonsKept = 8;
constexpr std::size_t kComparisonKeptBytes = 4 * 1024 * 1024;

using Comparison = std::shared_future<std::optional<std::string>>;

struct KeptComparison {
  std::string repository;  // the folder git ran in: only its objects were read
  std::string first;
  std::string second;
  Comparison raw;
};

// Kept in the runner's caches, with everything else it has learned.
struct KeptComparisons {
  std::mutex mutex;
  std::deque<KeptComparison> kept;
  void clear() {
    const std::lock_guard lock(mutex);
    kept.clear();
  }
};

std::optional<std::string> compare_trees(const GitCli& git, const std::string& first, const std::string& second) {
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  auto out = run_without_index(git, {"diff-tree", "-r", "--raw", "-z", "--no-renames", first, second, "--"}, options);
  if (!out) return std::nullopt;
  return std::move(out->stdout);
}

}  // namespace

std::optional<std::string> trees_compared(const GitCli& git, const std::string& first, const std::string& second) {
  if (!full_commit_id(first) || !full_commit_id(second)) return compare_trees(git, first, second);
  const std::string repository = git.cwd().native();
  KeptComparisons& comparisons = git.caches().part<KeptComparisons>();
  std::promise<std::optional<std::string>> mine;
  std::optional<Comparison> found;
  {
    const std::lock_guard lock(comparisons.mutex);
    for (const KeptComparison& kept : comparisons.kept) {
      if (kept.first == first && kept.second == second && kept.repository == repository) found = kept.raw;
    }
    if (!found) {
      comparisons.kept.push_front({repository, first, second, mine.get_future().share()});
      if (comparisons.kept.size() > kComparisonsKept) comparisons.kept.pop_back();
    }
  }
  if (found) {
    // An answer not kept (a failure, or too large) is asked for again.
    if (auto answer = found->get()) return answer;
    return compare_trees(git, first, second);
  }
  std::optional<std::string> answer;
  try {
    answer = compare_trees(git, first, second);
  } catch (...) {
    mine.set_value(std::nullopt);
    throw;
  }
  const bool kept = answer && answer->size() <= kComparisonKeptBytes;
  mine.set_value(kept ? answer : std::nullopt);
  if (!kept) {
    // Not kept: a failure may not be one the next time, and a large answer
    // costs more memory than asking again.
    const std::lock_guard lock(comparisons.mutex);
    std::erase_if(comparisons.kept, [&](const KeptComparison& entry) {
      return entry.first == first && entry.second == second && entry.repository == repository;
    });
  }
  return answer;
}

namespace {

// Whether a path's file on disk differing from its index entry's cached
// data leaves its record as it is: the record shows the file changed in the
// working tree already ("M" or "T"), and is not one whose pairing with
// another path depends on the file (a rename, or a file added with its
// intent only or gone from disk). A further change of such a file changes
// nothing git would print: the record names the index's object, not the
// file's (a change that undid the first one would drop the record, which
// leaves the path listed where git would list it no longer: a caller that
// keeps what the file holds keeps its bytes either way).
bool listed_changed_on_disk(const Record& record) {
  return record.kind == '1' && (record.unstaged == 'M' || record.unstaged == 'T');
}

// The index entries whose file on disk git's first look would look at
// again (see `index_stat::entries_off_disk`), less those `records` already
// shows changed on disk. None when they cannot be told, or too many.
std::optional<std::vector<std::string>> unlisted_off_disk(const GitCli& git,
                                                          const git_native_adapter::whole_file::Reading& index,
                                                          const std::vector<Record>& records,
                                                          std::size_t hash_bytes) {
  std::set<std::string_view, std::less<>> listed;
  for (const Record& record : records) {
    if (listed_changed_on_disk(record)) listed.insert(record.path);
  }
  auto off = git_native_adapter::index_stat::entries_off_disk(index.bytes(), hash_bytes, git.cwd(),
                                                              index.stat().st_mtim, listed.size() + kAskLimit);
  if (!off) return std::nullopt;
  std::erase_if(*off, [&listed](const std::string& name) { return listed.contains(name); });
  return off;
}

// The status now from a basis's records and the paths to ask about: git
// is asked about those (and, where HEAD's commit moved since, about where
// it moved) unless the files and entries there settle it, and its answer
// takes the place of the basis's records there.
std::optional<std::string> status_asking(const GitCli& git, const SinceBasis& since,
                                         const std::vector<Record>& records, std::set<std::string, std::less<>> asked,
                                         std::future<std::optional<std::string>> moving, std::size_t hash_bytes) {
  const StatusBasis& basis = *since.basis;
  // A path that may be paired with another (a rename, staged or, for a file
  // added with its intent only, in the working tree) or is in conflict is
  // asked again whatever changed: the pairing depends on both paths.
  for (const Record& record : records) {
    const bool pairs = record.kind != '1' || record.staged != '.' || record.unstaged == 'A' || record.unstaged == 'D';
    if (!pairs) continue;
    if (!add_asked(asked, record.path)) return std::nullopt;
    if (!record.source.empty() && !add_asked(asked, record.source)) return std::nullopt;
  }
  if (asked.size() > kAskLimit) return std::nullopt;
  // Where every asked path reads clean (the file on disk is its index
  // entry, the entry is HEAD's), git's status of them lists nothing, and
  // no git run that reads the whole index is needed to hear it. Else git is
  // asked, at once when a file on disk already differs.
  if (asked.empty() && !moving.valid()) return basis.status;
  Settling settling(git, since, records, hash_bytes);
  bool settled = settling.on_disk(asked);
  std::optional<std::string> answer;
  bool asked_git = false;
  if (!settled && !asked.empty()) {
    answer = status_of(git, asked);
    asked_git = true;
  }
  std::optional<TreeSides> moved;
  if (moving.valid()) {
    const auto raw = moving.get();
    if (!raw) return std::nullopt;
    moved = first_sides_of(*raw, hash_bytes);
    if (!moved) return std::nullopt;
    std::set<std::string, std::less<>> more;
    for (const auto& [path, side] : *moved) {
      if (is_asked(asked, path)) continue;
      if (!add_asked(more, path)) return std::nullopt;
    }
    if (!more.empty()) {
      if (asked.size() + more.size() > kAskLimit) return std::nullopt;
      settled = settled && settling.on_disk(more);
      asked.merge(more);
      // A path added is asked together with the others, so that git pairs
      // a rename across them.
      asked_git = false;
    }
  }
  if (asked.empty()) return basis.status;
  if (settled && settling.matches_head(asked, moved ? &*moved : nullptr)) {
    answer = std::string();
  } else if (!asked_git) {
    answer = status_of(git, asked);
  }
  if (!answer) return std::nullopt;
  auto fresh_records = records_of(*answer);
  if (!fresh_records) return std::nullopt;

  std::vector<Record> merged;
  merged.reserve(records.size() + fresh_records->size());
  for (const Record& record : records) {
    if (is_asked(asked, record.path) || (!record.source.empty() && is_asked(asked, record.source))) continue;
    merged.push_back(record);
  }
  for (const Record& record : *fresh_records) {
    if (!is_asked(asked, record.path)) return std::nullopt;  // git answered about a path not asked
    merged.push_back(record);
  }
  // git lists the changed paths by name, byte by byte, then the conflicted
  // ones the same way.
  std::stable_sort(merged.begin(), merged.end(), [](const Record& a, const Record& b) {
    return std::pair(a.kind == 'u', a.path) < std::pair(b.kind == 'u', b.path);
  });
  std::string out;
  for (const Record& record : merged) out.append(record.text).push_back('\0');
  return out;
}

}  // namespace

std::optional<std::string> tracked_status_since(const GitCli& git, const SinceBasis& since,
                                                const std::optional<std::string>& head,
                                                const std::string& configuration, std::size_t hash_bytes) {
  if (!since.basis || !since.basis_index || !since.index) return std::nullopt;
  const StatusBasis& basis = *since.basis;
  if (configuration.empty() || basis.configuration != configuration) return std::nullopt;
  if (!head || !full_commit_id(*head) || !full_commit_id(basis.head)) return std::nullopt;
  const auto records = records_of(basis.status);
  if (!records) return std::nullopt;

  std::set<std::string, std::less<>> asked;
  for (const std::string& name : since.touched) {
    if (!add_asked(asked, name)) return std::nullopt;
  }
  const auto entries =
      git_native_adapter::index_stat::changed_names(since.basis_index->bytes(), since.index->bytes(), hash_bytes, kAskLimit);
  if (!entries) return std::nullopt;
  for (const std::string& name : *entries) {
    if (!add_asked(asked, name)) return std::nullopt;
  }
  // No watch sees a write through another name of a file (a hard link in a
  // folder not watched) or through a shared mapping of it: every entry's
  // file is looked at as git first looks at it, and one that no longer
  // matches its entry is asked about unless the basis shows it changed.
  const auto off_disk = unlisted_off_disk(git, *since.index, *records, hash_bytes);
  if (!off_disk) return std::nullopt;
  for (const std::string& name : *off_disk) {
    if (!add_asked(asked, name)) return std::nullopt;
  }
  if (asked.size() > kAskLimit) return std::nullopt;
  // Where HEAD's commit changed is compared beside the rest: it mostly
  // names paths among those asked (what a reset or a commit wrote is in the
  // index and on disk too). A path it adds is asked too.
  std::future<std::optional<std::string>> moving;
  if (*head != basis.head) {
    const auto diff = [&git, now = *head, then = basis.head] { return trees_compared(git, now, then); };
    try {
      moving = std::async(std::launch::async, diff);
    } catch (const std::system_error&) {
      moving = std::async(std::launch::deferred, diff);
    }
  }
  return status_asking(git, since, *records, std::move(asked), std::move(moving), hash_bytes);
}

std::optional<std::string> status_confirmed_on_disk(
    const GitCli& git, const std::string& status,
    const std::shared_ptr<const git_native_adapter::whole_file::Reading>& index, std::size_t hash_bytes) {
  if (!index) return std::nullopt;
  const auto records = records_of(status);
  if (!records) return std::nullopt;
  const auto off_disk = unlisted_off_disk(git, *index, *records, hash_bytes);
  if (!off_disk) return std::nullopt;
  if (off_disk->empty()) return status;
  std::set<std::string, std::less<>> asked;
  for (const std::string& name : *off_disk) {
    if (!add_asked(asked, name)) return std::nullopt;
  }
  // The same index and HEAD as the status's: only files on disk moved.
  const SinceBasis since{std::make_shared<const StatusBasis>(StatusBasis{status, {}, {}}), index, index, {}};
  return status_asking(git, since, *records, std::move(asked), {}, hash_bytes);
}

std::optional<std::string> witnessed_status_now(const GitCli& git, const WitnessedStatus& witnessed,
                                                std::size_t hash_bytes) {
  if (!witnessed.witness) return std::nullopt;
  const auto index = witnessed.witness->unchanged_index();
  if (!index) return std::nullopt;
  return status_confirmed_on_disk(git, witnessed.status, index, hash_bytes);
}

}  // namespace repo_reads
