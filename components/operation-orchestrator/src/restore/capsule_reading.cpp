/*
 * Reads the two sides a restore compares: the entries and refs a capsule saved, and the refs,
 * index and folders the repository has now. Capsule reads go through one cache under one mutex. An
 * index is read whole, cut down to a scope of paths, and its entries written out as text records;
 * a scoped read also carries the identity of the index file, so that a caller can ask
 * still_current before using it again. Git's own listings are parsed here too, and a malformed
 * line or unwanted name is passed over rather than failing the whole.
 */
#include "capsule_reading.hpp"

#include <algorithm>
#include <cstdio>

#include "checkpoint_store/capsule_files.hpp"
#include "git_domain/refs.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "repo_reads/parameters.hpp"

namespace operation_orchestrator::restore_detail {

// Entries up to this size are kept once read; a larger one (an untracked
// archive, a large tree's index) is read again where it is asked for again.
constexpr std::size_t kEntryKept = std::size_t{1} << 20;

// The lock is let go while the store is read, so a slow read holds up nobody who wants another
// entry. Two threads may then read the same entry at once: emplace keeps the first copy, and each
// thread returns its own bytes.
std::optional<std::string> CapsuleSource::entry(std::string_view name) const {
  {
    const std::lock_guard<std::mutex> held(read->mutex);
    if (const auto found = read->entries.find(name); found != read->entries.end()) return found->second;
  }
  std::optional<std::string> bytes = checkpoints.read_entry(repository_id, capsule_id, name);
  // An entry that gave nothing is kept as well, so its absence is remembered and the store is not
  // asked again. One of 1048576 bytes is still kept, one byte more is not.
  if (!bytes || bytes->size() <= kEntryKept) {
    const std::lock_guard<std::mutex> held(read->mutex);
    read->entries.emplace(std::string(name), bytes);
  }
  return bytes;
}

// Unlike entry(), this holds the lock during the read, so the list is loaded once and entry()
// waits meanwhile. The reference is used after the lock is released, which holds only while the
// filled list is never replaced.
const std::vector<checkpoint_store::CapturedRef>& CapsuleSource::captured_refs() const {
  const std::lock_guard<std::mutex> held(read->mutex);
  if (!read->refs) read->refs = checkpoints.captured_refs(repository_id, capsule_id);
  return *read->refs;
}

namespace fs = std::filesystem;
using git_domain::Result;
using git_native_adapter::GitOutput;
using git_native_adapter::RunOptions;

namespace {

// Listings of a large repository (every ref, every index entry, every
// changed path) can pass the runner's usual 8 MiB.
constexpr std::uint64_t kListingCap = 256ull * 1024 * 1024;

}  // namespace

std::string short_id(std::string_view oid) { return std::string(oid.substr(0, 7)); }

Result<GitOutput> run_listing(const GitCli& git, const std::vector<std::string>& args,
                              const git_native_adapter::EnvPairs& env) {
  RunOptions options;
  options.env = env;
  options.stdout_cap = kListingCap;
  // A listing cut short by a failing git must come back as an error, or the refs or entries it
  // lacks would look deleted.
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  return git.run_with_options(args, options);
}

std::vector<std::string> split_nul(const std::string& out) {
  std::vector<std::string> items;
  for (const std::string_view item : git_domain::text::records(out, '\0')) items.emplace_back(item);
  return items;
}

// A link at the path is not followed. The reason for a failure is dropped, so a missing file and
// an unreadable one both give nothing, which compares unequal to any saved bytes.
std::optional<std::string> read_bytes(const fs::path& path) {
  auto bytes = checkpoint_store::read_file(path, /*no_follow=*/true);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::vector<std::string>> index_records_read_here(const fs::path& index, std::size_t object_id_bytes,
                                                                const std::vector<std::string>& scope) {
  // Object ids are 20 bytes in a SHA-1 repository and 32 in a SHA-256 one. Any other size gives
  // nothing, which differs from an empty list: that means the index was read and no entry matched.
  if (object_id_bytes != 20 && object_id_bytes != 32) return std::nullopt;
  auto read = git_native_adapter::whole_file::read(index, git_native_adapter::whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  return index_records_of(read->bytes(), object_id_bytes, scope);
}

namespace {

std::vector<std::string> records_of_entries(const std::vector<git_native_adapter::index_stat::Entry>& entries) {
  std::vector<std::string> records;
  records.reserve(entries.size());
  for (const auto& entry : entries) {
    char mode[16];
    // Padded to six octal digits, so a folder's mode reads 040000 and lines up with a file's
    // 100644.
    std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(entry.mode));
    std::string record;
    // The 12 covers six mode digits, two spaces, a one-digit stage, the tab and the optional mark:
    // 11 characters, with one to spare.
    record.reserve(entry.path.size() + entry.oid.size() + 12);
    if (entry.intent_to_add) record.push_back(kIntentToAddMark);
    record += mode;
    record.push_back(' ');
    record += entry.oid;
    record.push_back(' ');
    record += std::to_string(entry.stage);
    record.push_back('\t');
    record += entry.path;
    records.push_back(std::move(record));
  }
  return records;
}

// The first part of each path of a scope ("a" for "a/b/c"), each once: an
// entry in scope is at or below a path, so its own first part is one of
// these. A walk of a large index compares each entry with these alone,
// and the few that pass with the paths themselves.
class FirstParts {
 public:
  // The parts are views into the scope's strings, so the scope must outlive this object and stay
  // unchanged. An empty scope leaves no parts and may_hold then refuses every name, so callers
  // deal with that case first.
  explicit FirstParts(const std::vector<std::string>& scope) {
    for (std::string_view path : scope) {
      while (path.ends_with('/')) path.remove_suffix(1);
      // A path of slashes alone is empty by now, and like "." it stands for the whole tree.
      if (path.empty() || path == ".") {
        everything_ = true;
        continue;
      }
      // For "src/lib/" the slash at the end is gone already and the part is "src". Without a
      // slash, find gives npos and min brings it down to the full length.
      const std::string_view part = path.substr(0, std::min(path.find('/'), path.size()));
      if (std::ranges::find(parts_, part) == parts_.end()) parts_.push_back(part);
    }
  }
  [[nodiscard]] bool may_hold(std::string_view name) const {
    if (everything_) return true;
    for (const std::string_view part : parts_) {
      // With the part "src", the names "src" and "src/a.c" go on, while "srcs/a.c" stops here
      // because its fourth character is not a slash.
      if (name.size() < part.size() || (name.size() > part.size() && name[part.size()] != '/')) continue;
      if (name[0] == part[0] && name.substr(0, part.size()) == part) return true;
    }
    return false;
  }

 private:
  bool everything_ = false;
  std::vector<std::string_view> parts_;  // into the scope's paths
};

// The first test can let through too much: for the scope "a/b" it passes "a/c", which in_scope
// then has to turn away.
bool in_scope_fast(const FirstParts& parts, const std::vector<std::string>& scope, std::string_view name) {
  return parts.may_hold(name) && in_scope(scope, name);
}

// A ".gitattributes" file's entry, with its last bytes looked at first:
// almost no entry of a large index ends that way.
bool is_attributes(std::string_view name) {
  constexpr std::string_view kAttributes = ".gitattributes";
  // The length is checked first because the last test counts 14 characters back from the end and
  // would otherwise wrap below zero.
  if (name.size() < kAttributes.size() || name.back() != 's' || name[name.size() - kAttributes.size()] != '.') {
    return false;
  }
  // The slash matters: "my.gitattributes" passes the quick look above but is not an attributes
  // file.
  return name == kAttributes || name.ends_with("/.gitattributes");
}

std::optional<std::vector<git_native_adapter::index_stat::Entry>> scope_entries_of(std::string_view index,
                                                                           std::size_t object_id_bytes,
                                                                           const std::vector<std::string>& scope) {
  if (object_id_bytes != 20 && object_id_bytes != 32) return std::nullopt;
  const FirstParts parts(scope);
  return git_native_adapter::index_stat::entries(
      index, object_id_bytes,
      scope.empty() ? std::function<bool(std::string_view)>()
                    : [&scope, &parts](std::string_view name) { return in_scope_fast(parts, scope, name); });
}

}  // namespace

std::optional<std::vector<std::string>> index_records_of(std::string_view index, std::size_t object_id_bytes,
                                                         const std::vector<std::string>& scope) {
  auto entries = scope_entries_of(index, object_id_bytes, scope);
  if (!entries) return std::nullopt;
  return records_of_entries(*entries);
}

std::optional<ScopeEntries> scope_entries_read_here(const fs::path& index, std::size_t object_id_bytes,
                                                    const std::vector<std::string>& scope) {
  if (object_id_bytes != 20 && object_id_bytes != 32) return std::nullopt;
  // An empty scope is refused here, whereas index_records_of takes it as the whole index.
  if (scope.empty()) return std::nullopt;
  auto read = git_native_adapter::whole_file::read(index, git_native_adapter::whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  constexpr std::string_view kAttributes = ".gitattributes";
  bool attributes = false;
  const FirstParts parts(scope);
  auto entries = git_native_adapter::index_stat::entries(read->bytes(), object_id_bytes, [&](std::string_view name) {
    const bool kept = in_scope_fast(parts, scope, name);
    // The filter also notes attributes files it does not keep, since one in a folder above a scope
    // path applies to that path. For "src/.gitattributes" the folder is "src/", which begins
    // "src/lib/a.c" but not "srcs/x"; for one at the root it is empty and begins every path.
    if (!attributes && is_attributes(name)) {
      const std::string_view folder = name.substr(0, name.size() - kAttributes.size());
      attributes = kept || std::ranges::any_of(scope, [folder](std::string_view path) {
                     return path.starts_with(folder);
                   });
    }
    return kept;
  });
  if (!entries) return std::nullopt;
  ScopeEntries out;
  out.scope = scope;
  out.attributes = attributes;
  // Identity and time come from the same read as the entries. Asking the path again could describe
  // a newer index than the one parsed.
  out.index = git_native_adapter::whole_file::identity_of(read->stat(), read->bytes());
  out.index_written = read->stat().st_mtim;
  // The records must be built before the next line moves the entries away.
  out.records = records_of_entries(*entries);
  out.entries = std::move(*entries);
  return out;
}

// An index that cannot be identified now counts as changed, so the caller reads afresh.
bool still_current(const ScopeEntries& read, const fs::path& index) {
  const auto now = git_native_adapter::whole_file::identify(index);
  return now && *now == read.index;
}

// The pointer leads into the caller's optional and is good only while that keeps its value.
const ScopeEntries* still_current(const std::optional<ScopeEntries>& read, const fs::path& index) {
  return read && still_current(*read, index) ? &*read : nullptr;
}

Result<CurrentRefs> current_refs(const GitCli& git) {
  KVR_TRY(GitOutput listed, run_listing(git, {"for-each-ref", "--format=%(refname)%00%(objectname)%00%(symref)"}));
  CurrentRefs out;
  for (const std::string_view record : git_domain::text::terminated(listed.stdout, '\n')) {
    const std::string line(record);
    const std::size_t a = line.find('\0');
    // When the first separator is missing, b becomes npos too, so one check drops any record
    // without both.
    const std::size_t b = a == std::string::npos ? a : line.find('\0', a + 1);
    if (b == std::string::npos) continue;
    // The refs that keep checkpoints' history are not part of what a
    // capsule saves or puts back.
    if (git_domain::is_checkpoint_ref(std::string_view(line).substr(0, a))) continue;
    // The last field is empty for an ordinary ref and names the target for a symbolic one.
    out[line.substr(0, a)] = CurrentRef{line.substr(a + 1, b - a - 1), line.substr(b + 1)};
  }
  return out;
}

// A bare "refs/" is refused by the length, and ".." because a name containing it could lead out of
// the refs folder when used as a path.
bool plain_ref_name(std::string_view name) {
  return name.starts_with("refs/") && name.size() > 5 && !repo_reads::has_control_characters(name) &&
         name.find("..") == std::string_view::npos;
}

// A file remotes/origin/HEAD holding "ref: refs/remotes/origin/main" gives that target under the
// name refs/remotes/origin/HEAD. A capsule folder that cannot be found gives an empty list, just
// like a capsule without symbolic refs.
std::vector<std::pair<std::string, std::string>> captured_symbolic_refs(const CapsuleSource& source) {
  std::vector<std::pair<std::string, std::string>> out;
  auto dir = source.checkpoints.capsule_dir(source.repository_id, source.capsule_id);
  if (!dir) return out;
  const fs::path refs = *dir / checkpoint_store::capsule_entry::kRefsFolder;
  std::error_code ec;
  if (!fs::is_directory(refs, ec)) return out;
  for (const fs::path& file : checkpoint_store::walk_files(refs)) {
    auto bytes = read_bytes(file);
    if (!bytes) continue;
    const std::string value(git_domain::text::trim(*bytes));
    if (!value.starts_with("ref: ")) continue;
    const std::string target(git_domain::text::trim(std::string_view(value).substr(5)));
    const std::string name = "refs/" + file.lexically_relative(refs).generic_string();
    if (!plain_ref_name(name) || !plain_ref_name(target)) continue;
    out.emplace_back(name, target);
  }
  return out;
}


std::set<std::string> branch_sections(std::string_view listing) {
  std::set<std::string> out;
  for (const std::string_view line : git_domain::text::terminated(listing, '\n')) {
    if (!line.starts_with("branch.")) continue;
    const std::size_t equals = line.find('=');
    // The value is cut off before the last dot is sought, as it may hold dots itself.
    const std::string_view key = line.substr(0, equals);
    const std::size_t last_dot = key.rfind('.');
    // "branch." is seven characters long. In "branch.autosetuprebase" the last dot is at 6, so no
    // branch is named; "branch.v1.2.remote" has it at 11 and gives "v1.2", dots in the name
    // included.
    if (last_dot == std::string_view::npos || last_dot <= 7) continue;
    out.emplace(key.substr(7, last_dot - 7));
  }
  return out;
}

std::set<std::string> remote_sections(std::string_view listing) {
  std::set<std::string> out;
  for (const std::string_view line : git_domain::text::terminated(listing, '\n')) {
    if (!line.starts_with("remote.")) continue;
    const std::string_view key = line.substr(0, line.find('='));
    const std::size_t last_dot = key.rfind('.');
    // "remote." is seven characters as well: "remote.pushDefault" is skipped, and
    // "remote.origin.url" gives "origin" once, however many keys that remote has.
    if (last_dot == std::string_view::npos || last_dot <= 7) continue;
    out.emplace(key.substr(7, last_dot - 7));
  }
  return out;
}

Result<RepoLayout> locate(const GitCli& git) {
  KVR_TRY(git_native_adapter::RepoPaths paths, git.repo_paths());
  // Without a worktree, as in a bare repository, the folder git runs in takes its place.
  return RepoLayout{paths.git_dir, paths.common_dir, paths.worktree.value_or(git.cwd())};
}

}  // namespace operation_orchestrator::restore_detail
