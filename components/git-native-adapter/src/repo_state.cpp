#include "repo_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/cache_tree.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/caches.hpp"
#include "git_native_adapter/index_walk.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "git_native_adapter/ops.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter::repo_state {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

namespace {

// The last `count` bytes of a file; empty when it is shorter or unreadable.
std::string file_tail(const fs::path& path, std::size_t count) {
  // Without waiting, and from a regular file only: a pipe put in the
  // index's place must not hold the read for good.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= count) {
    out.resize(count);
    if (::pread(fd, out.data(), count, st.st_size - static_cast<off_t>(count)) != static_cast<ssize_t>(count)) {
      out.clear();
    }
  }
  ::close(fd);
  return out;
}

// The parts of an index file this reader knows: whether an entry is a
// conflict stage, and the signatures of its extensions.
struct IndexLayout {
  bool unmerged = false;  // an entry has a stage other than 0
  bool split = false;     // entries live partly in a shared index file
  std::optional<std::string> cached_root;
};

// `root`: whether the cached root tree is wanted; its walk of the cache's
// folders costs about as much as the walk of the entries, and a question
// about conflicts needs neither.
std::optional<IndexLayout> index_layout(std::string_view index, std::size_t hash_bytes, bool root) {
  const auto header = index_walk::header(index, hash_bytes);
  if (!header) return std::nullopt;
  IndexLayout layout;
  const auto walked = index_walk::walk_entries(index, *header, hash_bytes,
                                               [&](std::string_view, std::size_t, std::uint16_t flags) {
                                                 if ((flags & index_walk::kStageMask) != 0) layout.unmerged = true;
                                               });
  if (!walked) return std::nullopt;
  const bool read =
      index_walk::walk_extensions(index, walked->end, hash_bytes, [&](std::string_view signature, std::string_view body) {
        if (signature == "link") layout.split = true;
        if (root && signature == "TREE") layout.cached_root = cache_tree::root(body, hash_bytes);
        // An extension git must understand to read the index and this
        // reader does not: git decides what the index holds.
        if (signature.front() < 'A' || signature.front() > 'Z') return signature == "link" || signature == "sdir";
        return true;
      });
  if (!read) return std::nullopt;
  return layout;
}

}  // namespace

std::optional<std::vector<std::string>> exact_answers(std::string_view output, std::size_t count) {
  // No question has no answer: only empty output fits it.
  if (count == 0) {
    if (!output.empty()) return std::nullopt;
    return std::vector<std::string>{};
  }
  if (static_cast<std::size_t>(std::ranges::count(output, '\n')) != count || (count > 0 && !output.ends_with('\n'))) {
    return std::nullopt;
  }
  std::vector<std::string> answers;
  answers.reserve(count);
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    answers.emplace_back(output.substr(start, end - start));
    start = end + 1;
  }
  return answers;
}

Result<std::string> single_answer(const GitCli& git, std::string_view question) {
  KVR_TRY(GitOutput output, git.run({"rev-parse", std::string(question)}));
  std::string answer = std::move(output.stdout);
  if (answer.ends_with('\n')) answer.pop_back();
  return answer;
}

namespace {

// A git without an answer for a query echoes the query itself.
std::optional<bool> shallow_answer(std::string_view answer) {
  if (answer == "true" || answer == "false") return answer == "true";
  return std::nullopt;
}

std::size_t hash_bytes_of(std::string_view object_format) { return object_format == "sha256" ? 32 : 20; }

RepoFacts facts_from(const GitCli& git, std::string git_dir, std::string common_dir, std::string toplevel) {
  RepoFacts facts;
  facts.git_dir = fs::path(std::move(git_dir));
  fs::path common{std::move(common_dir)};
  if (!common.is_absolute()) common = git.cwd() / common;
  facts.common_dir = common.lexically_normal();
  facts.toplevel = fs::path(std::move(toplevel));
  return facts;
}

KvrError facts_failure(const GitOutput& output) {
  return KvrError::git_command_failed("git rev-parse --absolute-git-dir", output.exit_code, cli::tail(output.stderr));
}

// The facts asked one path at a time, for a repository whose paths hold a
// newline; the answers that cannot hold one still come from one run.
Result<RepoFacts> facts_one_by_one(const GitCli& git) {
  KVR_TRY(std::string git_dir, single_answer(git, "--absolute-git-dir"));
  KVR_TRY(std::string common_dir, single_answer(git, "--git-common-dir"));
  KVR_TRY(std::string toplevel, single_answer(git, "--show-toplevel"));
  KVR_TRY(const GitOutput rest, git.run({"rev-parse", "--is-shallow-repository", "--show-object-format"}));
  const auto answers = exact_answers(rest.stdout, 2);
  if (!answers) return fail(facts_failure(rest));
  RepoFacts facts = facts_from(git, std::move(git_dir), std::move(common_dir), std::move(toplevel));
  facts.is_shallow = shallow_answer((*answers)[0]);
  facts.hash_bytes = hash_bytes_of((*answers)[1]);
  return facts;
}

Result<RepoFacts> facts_from_git(const GitCli& git) {
  KVR_TRY(const GitOutput output,
          git.run_allow_failure({"rev-parse", "--absolute-git-dir", "--git-common-dir", "--show-toplevel",
                                 "--is-shallow-repository", "--show-object-format"}));
  if (!output.success()) return fail(facts_failure(output));
  // One answer a line, unless a path holds a newline: then the lines cannot
  // be told apart and the paths are asked one by one.
  auto answers = exact_answers(output.stdout, 5);
  if (!answers) return facts_one_by_one(git);
  RepoFacts facts = facts_from(git, std::move((*answers)[0]), std::move((*answers)[1]), std::move((*answers)[2]));
  facts.is_shallow = shallow_answer((*answers)[3]);
  facts.hash_bytes = hash_bytes_of((*answers)[4]);
  return facts;
}

std::string stamp_text(const FileStamp& stamp) {
  return std::to_string(stamp.present) + ':' + std::to_string(stamp.dev) + ':' + std::to_string(stamp.ino) + ':' +
         std::to_string(stamp.size) + ':' + std::to_string(stamp.mtime_ns) + ':' + std::to_string(stamp.ctime_ns);
}

// Facts kept as text: their fields and the "shallow" file's stamp when git
// answered, separated by NUL, which no path holds.
std::string kept_text(const RepoFacts& facts, const FileStamp& shallow) {
  const char shallow_answer = !facts.is_shallow ? '?' : *facts.is_shallow ? 't' : 'f';
  std::string text;
  for (const std::string& field :
       {facts.git_dir.string(), facts.common_dir.string(), facts.toplevel.string(), std::string(1, shallow_answer),
        std::to_string(facts.hash_bytes), stamp_text(shallow)}) {
    text += field;
    text += '\0';
  }
  return text;
}

// The kept facts, while the "shallow" file is as it was when git answered.
std::optional<RepoFacts> from_kept_text(std::string_view text) {
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() != 6) return std::nullopt;
  RepoFacts facts;
  facts.git_dir = fields[0];
  facts.common_dir = fields[1];
  facts.toplevel = fields[2];
  if (fields[3] != "?") facts.is_shallow = fields[3] == "t";
  facts.hash_bytes = fields[4] == "32" ? 32 : 20;
  if (stamp_text(stamp(git_layout::shallow(facts.common_dir))) != fields[5]) return std::nullopt;
  return facts;
}

}  // namespace

Result<RepoFacts> read_facts(const GitCli& git) {
  const std::string files = read_configuration_key(git.cwd());
  std::string key;
  if (!files.empty()) {
    key = "repository facts";
    for (const std::string& part : {git.program().string(), git.cwd().string(), files}) {
      key += '\0';
      key += part;
    }
    if (auto kept = git.caches().find_text(key)) {
      if (auto facts = from_kept_text(*kept)) return *facts;
    }
  }
  KVR_TRY(RepoFacts facts, facts_from_git(git));
  if (key.empty()) return facts;
  // The files are looked at again after git answered: an answer given while
  // they changed is not kept under the older key. git calls a repository
  // shallow when it has a "shallow" file; an answer that disagrees with the
  // file now (it came or went while git ran, or git reads it otherwise) is
  // not kept either.
  const FileStamp shallow = stamp(git_layout::shallow(facts.common_dir));
  if (facts.is_shallow == std::optional<bool>(shallow.present) && read_configuration_key(git.cwd()) == files) {
    git.caches().keep_text(key, kept_text(facts, shallow));
  }
  return facts;
}

FileStamp stamp(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  FileStamp out;
  out.present = true;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.mode = st.st_mode;
  out.size = st.st_size;
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return out;
}

RepoStamp repo_stamp(const RepoFacts& facts) {
  RepoStamp out;
  const fs::path index = git_layout::index(facts.git_dir);
  out.index = stamp(index);
  if (out.index.present) out.index_trailer = file_tail(index, facts.hash_bytes);
  if (const auto head_file = whole_file::read(git_layout::head(facts.git_dir), whole_file::kIndexLimit)) {
    out.head_text = std::string(head_file->bytes());
  }
  std::string_view head = git_domain::text::trim(out.head_text);
  if (head.starts_with("ref:")) {
    head.remove_prefix(4);
    const std::string ref(git_domain::text::trim(head));
    // Only a plain ref name is looked up as a file below the Git folders.
    if (ref.starts_with("refs/") && ref.find("..") == std::string::npos) {
      out.branch_in_git_dir = stamp(facts.git_dir / ref);
      out.branch_in_common_dir = stamp(facts.common_dir / ref);
    }
  }
  out.packed_refs = stamp(git_layout::packed_refs(facts.common_dir));
  out.ref_table_list = stamp(facts.common_dir / "reftable" / "tables.list");
  return out;
}

std::optional<std::string> cached_root_tree(const fs::path& index_path, std::size_t hash_bytes) {
  const auto read = whole_file::read(index_path, whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  auto layout = index_layout(read->bytes(), hash_bytes, /*root=*/true);
  // A split index keeps its entries in a shared file this reader does not
  // follow; git then decides the tree.
  if (!layout || layout->split) return std::nullopt;
  return std::move(layout->cached_root);
}

std::optional<bool> index_has_unmerged(const fs::path& index_path, std::size_t hash_bytes) {
  struct stat st {};
  if (::stat(index_path.c_str(), &st) != 0) {
    // No index yet: nothing is staged, let alone in conflict.
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  const auto read = whole_file::read(index_path, whole_file::kIndexLimit);
  if (!read) return std::nullopt;
  // Asked by the plan, before the commands and after them: a walk of a
  // large index costs a millisecond or more, and the same bytes give the
  // same answer (the reader tells them by their reading's generation).
  struct Known {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::size_t hash_bytes = 0;
    std::optional<bool> answer;
  };
  static Known known;
  {
    const std::lock_guard lock(known.mutex);
    if (known.generation != 0 && known.generation == read->generation() && known.hash_bytes == hash_bytes) {
      return known.answer;
    }
  }
  const auto layout = index_layout(read->bytes(), hash_bytes, /*root=*/false);
  // An unmerged entry of the split part is one of the index; without one
  // there, the shared part still may hold some.
  std::optional<bool> answer;
  if (layout && !(layout->split && !layout->unmerged)) answer = layout->unmerged;
  const std::lock_guard lock(known.mutex);
  known.generation = read->generation();
  known.hash_bytes = hash_bytes;
  known.answer = answer;
  return answer;
}

Result<std::string> index_tree(const GitCli& git, const RepoFacts& facts) {
  if (auto cached = cached_root_tree(git_layout::index(facts.git_dir), facts.hash_bytes)) return std::move(*cached);
  return git.index_tree_oid(facts.git_dir);
}

}  // namespace git_native_adapter::repo_state
