#pragma once
// Cheap facts about a repository's state, read from its files without
// starting git: whether the index or HEAD moved between two moments, and the
// index's own record of its root tree. The status and file-diff reads use
// them to prove that one git read saw a settled repository instead of
// reading everything twice.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"

namespace git_native_adapter {

class GitCli;

namespace repo_state {

// What git itself says about where the repository lives, from one
// `rev-parse` run (more only when a path holds a newline). Only for a
// repository with a working tree.
struct RepoFacts {
  std::filesystem::path git_dir;     // absolute, as git printed it
  std::filesystem::path common_dir;  // absolute
  std::filesystem::path toplevel;    // the working tree's top folder
  std::optional<bool> is_shallow;   // absent when git could not say
  std::size_t hash_bytes = 20;      // 20 for SHA-1, 32 for SHA-256

  friend bool operator==(const RepoFacts&, const RepoFacts&) = default;
};

// The facts of the repository the runner's folder is in. Every status and
// diff read asks for them, and they change only with the files git finds
// the repository by, so git's answer is kept in the runner's caches while
// those files stay as they were: the configuration files and the folders
// they name (see read_configuration_key; a ".git" file pointing elsewhere,
// a Git folder made anew, a moved work tree each change them) and the
// "shallow" file. When the files cannot be told apart (one written just
// now, a folder git would not be found in by its files alone) git is asked.
git_domain::Result<RepoFacts> read_facts(const GitCli& git);

// The answers of one `rev-parse` run that asked `count` questions, one a
// line; absent when the output has another number of lines, which is what a
// path holding a newline produces.
std::optional<std::vector<std::string>> exact_answers(std::string_view output, std::size_t count);

// One `rev-parse` question asked alone: the answer is the whole output bar
// the newline git ends it with, so a path holding a newline (or ending in a
// blank) comes back whole.
git_domain::Result<std::string> single_answer(const GitCli& git, std::string_view question);

// Whether the index at `index_path` holds an unmerged entry (a conflict
// left behind), read from the file: false when there is no index; absent
// when this reader cannot tell (a split index keeps entries in another
// file, an unknown layout, an unreadable file) and git must be asked.
std::optional<bool> index_has_unmerged(const std::filesystem::path& index_path, std::size_t hash_bytes);

// Identity and change data of one file; `present` false when it cannot be
// examined. Two equal stamps of a file mean nobody replaced or rewrote it
// between them (git replaces its index and refs by renaming a new file).
struct FileStamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp(const std::filesystem::path& path);

// The index and whatever HEAD resolves through: HEAD's text, the branch file
// it names, the packed refs and the ref table list.
struct RepoStamp {
  FileStamp index;
  std::string index_trailer;  // the checksum git writes at the end
  std::string head_text;
  FileStamp branch_in_git_dir;
  FileStamp branch_in_common_dir;
  FileStamp packed_refs;
  FileStamp ref_table_list;

  friend bool operator==(const RepoStamp&, const RepoStamp&) = default;
};

RepoStamp repo_stamp(const RepoFacts& facts);

// The root tree id the index records for itself (its cached trees), when
// that record is present and valid; absent when git would have to compute
// the tree (a staged change invalidated it, a split index, an unknown
// layout).
std::optional<std::string> cached_root_tree(const std::filesystem::path& index_path, std::size_t hash_bytes);

// The index as a tree id: its own record when valid, else `write-tree` on a
// private copy. Fails while a path is unmerged, as write-tree does.
git_domain::Result<std::string> index_tree(const GitCli& git, const RepoFacts& facts);

}  // namespace repo_state
}  // namespace git_native_adapter
