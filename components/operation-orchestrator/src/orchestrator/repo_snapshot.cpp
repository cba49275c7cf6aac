// Reading the repository state a plan rests on.

#include "operation_orchestrator/repo_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/in_progress.hpp"
#include "operations/operation_record.hpp"

namespace git_layout = git_domain::git_layout;

namespace operation_orchestrator {

namespace fs = std::filesystem;

namespace {

// Far above any real ref listing; the reading is marked unread rather than
// cut short beyond it.
constexpr std::uint64_t kRefListingCap = 256ULL * 1024 * 1024;

std::optional<std::string> trimmed_success(const repo_reads::GitCli& git, const std::vector<std::string>& args) {
  auto out = git.run_allow_failure(args);
  if (!out || !out->success()) return std::nullopt;
  return std::string(git_domain::text::trim(out->text()));
}

// rev-parse's answers, one a line, byte for byte: a path may end in any
// character but a newline.
std::vector<std::string> answer_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string_view line : git_domain::text::terminated(text, '\n')) lines.emplace_back(line);
  return lines;
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// The index is rewritten through a lock file and a rename, so a change
// gives a new inode, size or time; the trailing checksum (the last bytes,
// whichever hash the repository uses) covers a rewrite within one clock tick
// on a file system that reuses inodes.
void read_index_identity(const fs::path& index, RepoSnapshot& snapshot) {
  // Without waiting: a pipe in the index's place must not hold the
  // snapshot for good; it is refused below like any file that is not one.
  const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    snapshot.index_identity = errno == ENOENT ? "none" : "unreadable";
    snapshot.index_readable = errno == ENOENT;
    return;
  }
  struct stat st {};
  std::array<unsigned char, 32> tail{};
  std::array<unsigned char, 4> head{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_size >= static_cast<off_t>(tail.size() + 12)) {
    ok = ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         ::pread(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size())) ==
             static_cast<ssize_t>(tail.size());
  } else {
    ok = false;
  }
  ::close(fd);
  if (!ok) {
    snapshot.index_identity = "unreadable";
    return;
  }
  snapshot.index_readable = head == std::array<unsigned char, 4>{'D', 'I', 'R', 'C'};
  snapshot.index_identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                            std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + ":" + hex(tail.data(), tail.size());
}

std::vector<std::string> sorted_names(const fs::path& dir, bool executable_files_only) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (executable_files_only) {
      // A name with an extension (the installed "*.sample" files) is not a
      // hook git runs.
      const std::string_view rest = std::string_view(name).substr(name.starts_with('.') ? 1 : 0);
      if (rest.find('.') != std::string_view::npos) continue;
      struct stat info {};
      if (::stat(it->path().c_str(), &info) != 0) continue;
      if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) continue;
    }
    names.push_back(std::move(name));
  }
  std::ranges::sort(names);
  return names;
}

// The HEAD file's text; none when it cannot be read or is too long to be
// a ref or an id.
std::optional<std::string> head_file_text(const fs::path& git_dir) {
  const int fd = ::open((git_layout::head(git_dir)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::array<char, 1024> buffer{};
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) == buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// The ref a HEAD file's text names: the ref, "" when HEAD holds an object
// id (detached), none when it says something else.
std::optional<std::string> symbolic_head(std::string_view text) {
  text = git_domain::text::trim(text);
  if (text.starts_with("ref: ")) {
    const std::string_view ref = git_domain::text::trim(text.substr(5));
    if (ref.starts_with("refs/") && ref.find_first_of(" \t\r\n") == std::string_view::npos) return std::string(ref);
    return std::nullopt;
  }
  if ((text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text)) return std::string();
  return std::nullopt;
}

// Every ref, one "<name>\0<id>\0<upstream>\0<symbolic target>" line each.
git_domain::Result<git_native_adapter::GitOutput> list_refs(const repo_reads::GitCli& git) {
  git_native_adapter::RunOptions listing;
  listing.stdout_cap = kRefListingCap;
  return git.run_with_options({"for-each-ref", "--format=%(refname)%00%(objectname)%00%(upstream)%00%(symref)"},
                              listing);
}

void take_refs(const git_domain::Result<git_native_adapter::GitOutput>& listed, RepoSnapshot& snapshot) {
  if (listed) {
    // "<name>\0<id>\0<upstream>\0<target>": the upstream is empty for refs
    // that are not branches and for branches without one, the target for
    // refs that are not symbolic.
    for (const std::string_view line : git_domain::text::lines(listed->stdout)) {
      const auto nul = line.find('\0');
      if (nul == std::string_view::npos) continue;
      std::string_view rest = line.substr(nul + 1);
      const auto second = rest.find('\0');
      std::string name(line.substr(0, nul));
      // The refs that keep checkpoints' history are the store's, not the
      // repository's state: a checkpoint made between two readings is not a
      // change of the user's refs.
      if (git_domain::is_checkpoint_ref(name)) continue;
      ++snapshot.refs_listed;
      std::string oid(rest.substr(0, second));
      if (second != std::string_view::npos) {
        rest = rest.substr(second + 1);
        const auto third = rest.find('\0');
        if (const std::string_view upstream = rest.substr(0, third); !upstream.empty()) {
          snapshot.upstreams.insert_or_assign(name, std::string(upstream));
        }
        if (third != std::string_view::npos && third + 1 < rest.size()) {
          snapshot.symrefs.insert_or_assign(name, std::string(rest.substr(third + 1)));
        }
      }
      snapshot.refs.insert_or_assign(std::move(name), std::move(oid));
    }
  } else {
    snapshot.refs_unread = true;
  }
}

// What the reading takes from the Git directory's own files.
void read_git_dir_files(RepoSnapshot& snapshot) {
  if (!snapshot.bare) read_index_identity(git_layout::index(snapshot.git_dir), snapshot);
  snapshot.markers = git_native_adapter::ops::in_progress(snapshot.git_dir).sorted_names();
  snapshot.worktrees = sorted_names(git_layout::worktrees(snapshot.common_dir), false);
  snapshot.hooks = sorted_names(git_layout::hooks(snapshot.git_dir), true);
}

}  // namespace

git_domain::Result<RepoSnapshot> read_repo_snapshot(const repo_reads::GitCli& git) {
  RepoSnapshot snapshot;
  // The refs are listed beside the rev-parse below: neither needs the
  // other's answer, and a reading waits for one of them instead of both.
  std::optional<git_domain::Result<git_native_adapter::GitOutput>> listed;
  std::jthread ref_reader([&] { listed.emplace(list_refs(git)); });
  // One rev-parse names the directories and resolves HEAD; on an unborn
  // branch it prints the directories and exits with 1.
  KVR_TRY(auto dirs, git.run_allow_failure({"rev-parse", "--absolute-git-dir", "--git-common-dir",
                                            "--is-bare-repository", "--verify", "--quiet", "HEAD"}));
  // One answer a line, unless a directory's path holds a newline: then the
  // lines cannot be told apart, and the two paths are asked one at a time.
  std::vector<std::string> lines;
  const bool answered = dirs.success() || dirs.exit_code == 1;
  if (answered && static_cast<std::size_t>(std::ranges::count(dirs.stdout, '\n')) != (dirs.success() ? 4U : 3U)) {
    std::vector<std::string> paths;
    for (const char* question : {"--absolute-git-dir", "--git-common-dir"}) {
      KVR_TRY(auto answer, git.run({"rev-parse", question}));
      if (answer.stdout.ends_with('\n')) answer.stdout.pop_back();
      paths.push_back(std::move(answer.stdout));
    }
    KVR_TRY(dirs, git.run_allow_failure({"rev-parse", "--is-bare-repository", "--verify", "--quiet", "HEAD"}));
    lines = std::move(paths);
    for (auto& line : answer_lines(dirs.stdout)) lines.push_back(std::move(line));
  } else {
    lines = answer_lines(dirs.stdout);
  }
  const bool resolved = dirs.success() && lines.size() >= 4;
  if (!(resolved || (dirs.exit_code == 1 && lines.size() == 3))) {
    KVR_TRY(const auto again, git.run({"rev-parse", "--absolute-git-dir"}));
    (void)again;
    return git_domain::fail(
        git_domain::KvrError::operation_failed("repository state", "Git did not name the repository's directories."));
  }
  snapshot.git_dir = lines[0];
  fs::path common = lines[1];
  if (!common.is_absolute()) common = git.cwd() / common;
  snapshot.common_dir = common.lexically_normal();
  snapshot.bare = lines[2] == "true";
  if (resolved) snapshot.head = lines[3];

  // HEAD names its branch in its own file; a backend that keeps refs
  // elsewhere leaves a placeholder there, and then git is asked.
  const auto head_file = head_file_text(snapshot.git_dir);
  snapshot.head_ref = head_file ? symbolic_head(*head_file) : std::nullopt;
  if (!snapshot.head_ref || *snapshot.head_ref == "refs/heads/.invalid") {
    snapshot.head_ref = trimmed_success(git, {"symbolic-ref", "--quiet", "HEAD"});
  } else if (snapshot.head_ref->empty()) {
    snapshot.head_ref.reset();  // detached
  }
  ref_reader.join();
  take_refs(*listed, snapshot);
  read_git_dir_files(snapshot);
  return snapshot;
}

namespace {

// HEAD as its file says: the ref it names, "" when detached (the file then
// holds the id, `id`). None when git must say: the file cannot be read,
// holds neither a ref under refs/ nor an id, or is the placeholder another
// ref backend leaves.
struct HeadFile {
  std::string ref;
  std::string id;
};

std::optional<HeadFile> head_file_of(const fs::path& git_dir) {
  const auto text = head_file_text(git_dir);
  auto ref = text ? symbolic_head(*text) : std::nullopt;
  if (!ref || *ref == "refs/heads/.invalid") return std::nullopt;
  return HeadFile{std::move(*ref), std::string(git_domain::text::trim(*text))};
}

// Sets `snapshot`'s HEAD as `head` names it, a branch's id taken from
// `snapshot.refs`; false when the refs lack that branch (unborn, or broken:
// git says which).
bool take_head(const HeadFile& head, RepoSnapshot& snapshot) {
  if (head.ref.empty()) {
    snapshot.head_ref.reset();
    snapshot.head = head.id;
    return true;
  }
  const auto found = snapshot.refs.find(head.ref);
  if (found == snapshot.refs.end()) return false;
  snapshot.head_ref = head.ref;
  snapshot.head = found->second;
  return true;
}

}  // namespace

git_domain::Result<RepoSnapshot> read_repo_snapshot(const repo_reads::GitCli& git, const RepoFolders& known) {
  RepoSnapshot snapshot;
  snapshot.git_dir = known.git_dir;
  snapshot.common_dir = known.common_dir;
  snapshot.bare = known.bare;
  const auto head = head_file_of(snapshot.git_dir);
  if (known.git_dir.empty() || known.common_dir.empty() || !head) return read_repo_snapshot(git);
  take_refs(list_refs(git), snapshot);
  if (snapshot.refs_unread || !take_head(*head, snapshot)) return read_repo_snapshot(git);
  read_git_dir_files(snapshot);
  return snapshot;
}

git_domain::Result<RepoSnapshot> read_repo_snapshot_refs_unmoved(const repo_reads::GitCli& git,
                                                                 const RepoSnapshot& before) {
  const auto head = head_file_of(before.git_dir);
  const bool same_head =
      head && (head->ref.empty() ? !before.head_ref && before.head == head->id : before.head_ref == head->ref);
  if (before.git_dir.empty() || before.refs_unread || !same_head) return read_repo_snapshot(git, before.folders());
  return with_git_dir_files_read_again(before);
}

RepoSnapshot with_git_dir_files_read_again(const RepoSnapshot& known) {
  RepoSnapshot snapshot;
  snapshot.git_dir = known.git_dir;
  snapshot.common_dir = known.common_dir;
  snapshot.bare = known.bare;
  snapshot.head = known.head;
  snapshot.head_ref = known.head_ref;
  snapshot.refs = known.refs;
  snapshot.upstreams = known.upstreams;
  snapshot.symrefs = known.symrefs;
  snapshot.refs_unread = known.refs_unread;
  snapshot.refs_listed = known.refs_listed;
  read_git_dir_files(snapshot);
  return snapshot;
}

std::optional<RepoSnapshot> with_head_read_again(const RepoSnapshot& known) {
  if (known.git_dir.empty() || known.refs_unread) return std::nullopt;
  const auto head = head_file_of(known.git_dir);
  if (!head) return std::nullopt;
  RepoSnapshot snapshot = with_git_dir_files_read_again(known);
  if (!take_head(*head, snapshot)) return std::nullopt;
  return snapshot;
}

std::string RepoSnapshot::fingerprint() const {
  if (refs_unread || index_identity == "unreadable") return {};
  std::string text = "head=" + head.value_or("none") + "\nref=" + head_ref.value_or("detached") + "\n";
  std::string refs_text;
  for (const auto& [name, oid] : refs) refs_text += name + "=" + oid + "\n";
  text += "refs=" + git_domain::sha256::sha256_hex(refs_text) + "\n";
  text += "index=" + index_identity + "\n";
  text += "markers=";
  for (const auto& m : markers) text += m + ",";
  text += "\nhooks=";
  for (const auto& h : hooks) text += h + ",";
  return git_domain::sha256::sha256_hex(text + "\n");
}

std::optional<std::optional<std::string>> RepoSnapshot::short_branch() const {
  if (!head_ref) return std::optional<std::string>();
  constexpr std::string_view kHeads = "refs/heads/";
  if (refs_unread || !head_ref->starts_with(kHeads) || head_ref->size() == kHeads.size()) return std::nullopt;
  const std::string name = head_ref->substr(kHeads.size());
  // The names git tries before refs/heads/ when it reads a short name back.
  for (const std::string& other : {name, "refs/" + name, "refs/tags/" + name, "refs/remotes/" + name,
                                   "refs/remotes/" + name + "/HEAD"}) {
    if (refs.contains(other)) return std::nullopt;
  }
  // A name of the Git directory's own files (ORIG_HEAD, FETCH_HEAD ...).
  const bool pseudo = std::ranges::all_of(name, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
  if (pseudo || name.starts_with("refs/") || name.starts_with("heads/") || name.starts_with("tags/") ||
      name.starts_with("remotes/")) {
    return std::nullopt;
  }
  return std::optional<std::string>(name);
}

bool plan_fingerprint_covers(git_domain::operations::OperationType type) {
  return operations::record_for(type).fingerprint != operations::Fingerprint::None;
}

std::string plan_fingerprint(const RepoSnapshot& snapshot, const repo_reads::GitCli& git,
                             git_domain::operations::OperationType type, const repo_reads::Params& params) {
  if (!plan_fingerprint_covers(type)) return {};
  std::string base = snapshot.fingerprint();
  if (base.empty() || operations::record_for(type).fingerprint != operations::Fingerprint::SnapshotAndPaths) return base;
  // Selected hunks are planned from the file's diff; only whole paths are
  // described by the paths' identities.
  if (params.contains("partialDiff")) return {};
  auto paths = repo_reads::param_paths(params);
  if (!paths) return {};
  std::string text = base + "\n";
  for (const std::string& path : *paths) {
    struct stat st {};
    text += path;
    text.push_back('\0');
    if (::lstat((git.cwd() / path).c_str(), &st) != 0) {
      if (errno != ENOENT) return {};
      text += "absent\n";
      continue;
    }
    if (S_ISDIR(st.st_mode)) return {};
    // The change time moves with every write, even one that restores the
    // size and the modification time.
    text += std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
            std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
  }
  return git_domain::sha256::sha256_hex(text);
}

std::string configuration_identity(const RepoSnapshot& snapshot) {
  if (snapshot.git_dir.empty() || snapshot.common_dir.empty()) return {};
  return git_native_adapter::configuration_identity(snapshot.git_dir, snapshot.common_dir);
}

std::string repository_state_hash(const std::optional<std::string>& head, const std::optional<std::string>& head_ref,
                                  const std::map<std::string, std::string>& refs, bool refs_unread,
                                  const std::string& index_identity, const std::vector<std::string>& markers,
                                  const std::vector<std::string>& worktrees) {
  std::string text = "v2\nhead=" + head.value_or("none") + "\nref=" + head_ref.value_or("detached") + "\n";
  if (refs_unread) text += "refs unread\n";
  for (const auto& [name, oid] : refs) text += name + "=" + oid + "\n";
  text += "index=" + index_identity + "\nmarkers=";
  for (const auto& m : markers) text += m + ",";
  text += "\nworktrees=";
  for (const auto& w : worktrees) text += w + ",";
  return git_domain::sha256::sha256_hex(text + "\n");
}

std::string RepoSnapshot::state_hash() const {
  return repository_state_hash(head, head_ref, refs, refs_unread, index_identity, markers, worktrees);
}

bool RepoSnapshot::head_at(const std::string& ref, const std::string& commit) const {
  if (!head || *head != commit) return false;
  if (ref == "HEAD") return !head_ref.has_value();
  if (!ref.starts_with("refs/heads/") || ref.size() <= 11) return false;
  const auto found = refs.find(ref);
  return head_ref == ref && found != refs.end() && found->second == commit;
}

}  // namespace operation_orchestrator
