// Readings of HEAD and the refs taken over while the files they come from
// are unchanged.

#include "known_readings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator {

namespace fs = std::filesystem;

// Named, not anonymous: this file is compiled together with others.
namespace ref_files {

// A loose ref holds an id or "ref: <name>": far below this.
constexpr std::size_t kLooseRefLimit = 4096;
// Packed refs up to this size are keyed by their bytes; a larger file
// leaves the listing to git.
constexpr std::size_t kPackedBytesLimit = 1024 * 1024;
// More loose refs than this are left to git to list.
constexpr std::size_t kLooseRefsLimit = 4096;

enum class Read { ok, missing, failed };

// A small file's bytes, read without following a link.
Read read_small(const fs::path& path, std::size_t limit, std::string& out, struct stat* info = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? Read::missing : Read::failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
    ::close(fd);
    return Read::failed;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != out.size()) return Read::failed;
  if (info != nullptr) *info = st;
  return Read::ok;
}

void add_text(std::string& key, std::string_view label, std::string_view text) {
  key.append(label).append("\t").append(std::to_string(text.size())).append(":").append(text).append("\n");
}

// Every loose ref file below `<dir>/refs`, by name and text, in name order;
// the names of refs (not of lock files git leaves while it writes) go into
// `names`. False when one cannot be read or is not a plain file. The refs
// that keep checkpoints' history are left out of both: a reading holds none
// of them (they are the store's, not the repository's state), so the one
// a checkpoint adds between two readings leaves the reading as it was.
bool add_loose_refs(std::string& key, const fs::path& dir, std::set<std::string>& names) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files;
  std::size_t seen = 0;
  const fs::path root = git_layout::refs(dir);
  if (!fs::is_directory(fs::symlink_status(root, ec))) return false;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return false;  // a link or something stranger: git decides
    if (++seen > kLooseRefsLimit) return false;
    std::string name = "refs/" + it->path().lexically_relative(root).generic_string();
    if (git_domain::is_checkpoint_ref(name)) continue;
    files.emplace_back(std::move(name), it->path());
  }
  if (ec) return false;
  std::ranges::sort(files);
  std::string text;
  for (const auto& [name, path] : files) {
    const Read read = read_small(path, kLooseRefLimit, text);
    if (read == Read::missing) {
      add_text(key, name, "-");  // gone while listed: the key taken after tells
      continue;
    }
    if (read != Read::ok) return false;
    add_text(key, name, text);
    if (!name.ends_with(".lock")) names.insert(name);
  }
  return true;
}

// The packed refs: their bytes, or a large file's identity once settled;
// the names it lists go into `names`.
bool add_packed_refs(std::string& key, const fs::path& common_dir, std::set<std::string>& names) {
  std::string text;
  struct stat st {};
  const fs::path file = git_layout::packed_refs(common_dir);
  const Read read = read_small(file, kPackedBytesLimit, text, &st);
  if (read == Read::missing) {
    key.append("packed-refs\t-\n");
    return true;
  }
  if (read != Read::ok) return false;  // too large to key by its bytes: git lists the refs
  add_text(key, "packed-refs", git_domain::sha256::sha256_hex(text));
  // "<id> <name>" lines; "#" starts the header, "^" a peeled id.
  for (const std::string_view line : git_domain::text::lines(text)) {
    if (line.empty() || line.starts_with('#') || line.starts_with('^')) continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    if (git_domain::is_checkpoint_ref(line.substr(space + 1))) continue;
    names.emplace(line.substr(space + 1));
  }
  return true;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

// The refs git keeps as files of the Git folder, outside the ref listing.
namespace git_markers = git_domain::git_markers;
constexpr std::array<const git_markers::Marker*, 8> kPseudoRefs = {
    &git_markers::kOrigHead,   &git_markers::kFetchHead,  &git_markers::kMergeHead,  &git_markers::kCherryPickHead,
    &git_markers::kRevertHead, &git_markers::kRebaseHead, &git_markers::kBisectHead, &git_markers::kAutoMerge};

}  // namespace ref_files


std::string ref_files_key(const fs::path& worktree, std::size_t* names_out, std::string* head_out) {
  const fs::path git_dir = git_layout::dot_git(worktree);
  std::error_code ec;
  const auto dot_git = fs::symlink_status(git_dir, ec);
  // A linked worktree or a submodule (".git" a file) and a Git directory
  // shared with others ("commondir") read refs from more places than this
  // key looks at.
  if (ec || !fs::is_directory(dot_git) || fs::exists(fs::symlink_status(git_layout::commondir(git_dir), ec))) return {};
  struct stat folder {};
  if (::stat(git_dir.c_str(), &folder) != 0) return {};
  std::string key = "kovra-refs-v1\n";
  ref_files::add_text(key, "git-dir", git_dir.string() + ":" + std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino));
  std::string head;
  if (ref_files::read_small(git_layout::head(git_dir), ref_files::kLooseRefLimit, head) != ref_files::Read::ok) return {};
  // A ref backend that keeps the refs elsewhere leaves this placeholder.
  if (head.find("refs/heads/.invalid") != std::string::npos) return {};
  // HEAD's file is given apart: the refs git lists do not depend on it.
  if (head_out != nullptr) *head_out = head;
  const std::string configuration = git_native_adapter::configuration_identity(git_dir, git_dir);
  if (configuration.empty()) return {};
  ref_files::add_text(key, "configuration", configuration);
  std::set<std::string> names;
  if (!ref_files::add_loose_refs(key, git_dir, names) || !ref_files::add_packed_refs(key, git_dir, names)) return {};
  if (names_out != nullptr) *names_out = names.size();
  return git_domain::sha256::sha256_hex(key);
}

std::string head_files_identity(const fs::path& git_dir, const fs::path& common_dir) {
  std::error_code ec;
  if (fs::exists(common_dir / "reftable", ec) || ec) return {};
  std::string head;
  if (ref_files::read_small(git_layout::head(git_dir), ref_files::kLooseRefLimit, head) != ref_files::Read::ok) return {};
  std::string key;
  ref_files::add_text(key, "HEAD", head);
  constexpr std::string_view kRef = "ref: ";
  if (!head.starts_with(kRef)) return key;
  std::string ref = head.substr(kRef.size());
  while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.pop_back();
  if (!ref.starts_with("refs/") || ref.find("..") != std::string::npos) return {};
  // A linked worktree keeps these refs of its own; every other ref is in
  // the common folder.
  const bool own = git_domain::is_per_worktree_ref(ref);
  std::string loose;
  switch (ref_files::read_small((own ? git_dir : common_dir) / ref, ref_files::kLooseRefLimit, loose)) {
    case ref_files::Read::ok:
      // A ref naming another ref: where that one points is not read here.
      if (loose.starts_with(kRef)) return {};
      ref_files::add_text(key, ref, loose);
      break;
    case ref_files::Read::missing: ref_files::add_text(key, ref, "-"); break;
    case ref_files::Read::failed: return {};
  }
  struct stat packed {};
  if (::stat((git_layout::packed_refs(common_dir)).c_str(), &packed) == 0) {
    ref_files::add_text(key, "packed-refs",
                        std::to_string(packed.st_dev) + ":" + std::to_string(packed.st_ino) + ":" +
                            std::to_string(packed.st_size) + ":" + std::to_string(packed.st_mtim.tv_sec) + "." +
                            std::to_string(packed.st_mtim.tv_nsec) + ":" + std::to_string(packed.st_ctim.tv_sec) +
                            "." + std::to_string(packed.st_ctim.tv_nsec));
  } else if (errno != ENOENT) {
    return {};
  }
  return key;
}

git_domain::Result<RepoSnapshot> KnownReadings::read(const repo_reads::GitCli& git, const RepoFolders* folders) {
  const fs::path worktree = git.cwd();
  const std::string where = worktree.lexically_normal().string();
  std::size_t names = 0;
  std::string head_before;
  const std::string before = ref_files_key(worktree, &names, &head_before);
  std::optional<Known> known;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = known_.find(where); found != known_.end()) known = found->second;
  }
  if (known && !before.empty() && known->key == before) {
    if (known->head == head_before) return with_git_dir_files_read_again(known->reading);
    // Only HEAD's file changed (a switch of branches, say): the refs are
    // those of the reading kept, and HEAD is read from its file.
    if (auto moved = with_head_read_again(known->reading)) return *std::move(moved);
  }

  auto reading = known     ? read_repo_snapshot(git, known->reading.folders())
                 : folders ? read_repo_snapshot(git, *folders)
                           : read_repo_snapshot(git);
  // Kept only when the files did not change while git listed them, git
  // listed every ref they hold, and git found the Git directory the key
  // was taken of.
  const bool keep = reading && !before.empty() && !reading->refs_unread && !reading->bare &&
                    reading->refs_listed == names && reading->git_dir == reading->common_dir &&
                    ref_files::same_folder(reading->git_dir, git_layout::dot_git(worktree)) && [&] {
                      std::string head_after;
                      return ref_files_key(worktree, nullptr, &head_after) == before && head_after == head_before;
                    }();
  std::lock_guard lock(mutex_);
  if (!keep) {
    known_.erase(where);
    return reading;
  }
  if (known_.size() >= kLimit && !known_.contains(where)) known_.erase(known_.begin());
  known_.insert_or_assign(where, Known{before, head_before, *reading});
  return reading;
}

namespace plan {

std::string ref_answers_identity(const RepoSnapshot& reading) {
  if (reading.refs_unread || reading.git_dir.empty()) return {};
  std::string text = "head=" + reading.head.value_or("none") + "\nref=" + reading.head_ref.value_or("detached") + "\n";
  for (const auto& [name, oid] : reading.refs) text += name + "=" + oid + "\n";
  for (const auto& [name, target] : reading.symrefs) text += name + "->" + target + "\n";
  for (const git_domain::git_markers::Marker* marker : ref_files::kPseudoRefs) {
    // Without waiting, from a regular file only: a pipe in a marker's place
    // counts as a marker that cannot be read, not as a read for good.
    const auto read = git_native_adapter::whole_file::read_small(
        git_domain::git_layout::marker(reading.git_dir, *marker), std::size_t{1} << 20);
    if (!read && read.error() == ENOENT) continue;
    text += std::string(marker->name) + (read ? ":" + *read : std::string("?")) + "\n";
  }
  return git_domain::sha256::sha256_hex(text);
}

}  // namespace plan

}  // namespace operation_orchestrator
