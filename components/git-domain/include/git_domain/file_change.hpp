#pragma once
// Changed paths of a working tree, an index, a commit or a comparison.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/record.hpp"

namespace git_domain {

enum class ChangeKind : std::uint8_t {
  Modified,
  Added,
  Deleted,
  Renamed,
  Copied,
  Typechange,
  Untracked,
  Ignored,
  Conflicted,
  Submodule,
};

// What kind of conflict an unmerged path is in.
enum class ConflictKind : std::uint8_t { Content, AddAdd, DeleteModify, Submodule };

// The conflict kind of an unmerged path from git's two-letter code ("UU",
// "AA", ...): a conflicted submodule is always Submodule; a code git does not
// define for unmerged paths gives none.
std::optional<ConflictKind> conflict_kind_for_code(std::string_view xy, bool is_submodule);

// One changed path of the working tree or the index.
struct FileChange {
  std::string id;  // the status reader uses the path; comes back as `fileId`
  std::string path;
  std::optional<std::string> old_path;  // former path of a rename or copy
  ChangeKind kind = ChangeKind::Modified;
  bool staged = false;  // index side (true) or working-tree side (false)
  std::optional<ConflictKind> conflict_kind;  // only on conflicted entries
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  bool is_binary = false;
  bool is_lfs = false;
  std::optional<std::string> submodule_repo_id;

  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// One file changed by a commit or between two refs.
struct ChangedFile {
  std::string path;
  std::optional<std::string> old_path;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::optional<bool> is_binary;  // set only when git reported no line counts
  std::optional<std::string> language;

  friend bool operator==(const ChangedFile&, const ChangedFile&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<ChangeKind> {
  static constexpr std::string_view name = "ChangeKind";
  static constexpr std::array values{
      std::pair{ChangeKind::Modified, std::string_view("modified")},
      std::pair{ChangeKind::Added, std::string_view("added")},
      std::pair{ChangeKind::Deleted, std::string_view("deleted")},
      std::pair{ChangeKind::Renamed, std::string_view("renamed")},
      std::pair{ChangeKind::Copied, std::string_view("copied")},
      std::pair{ChangeKind::Typechange, std::string_view("typechange")},
      std::pair{ChangeKind::Untracked, std::string_view("untracked")},
      std::pair{ChangeKind::Ignored, std::string_view("ignored")},
      std::pair{ChangeKind::Conflicted, std::string_view("conflicted")},
      std::pair{ChangeKind::Submodule, std::string_view("submodule")},
  };
};

template <>
struct EnumTraits<ConflictKind> {
  static constexpr std::string_view name = "ConflictKind";
  static constexpr std::array values{
      std::pair{ConflictKind::Content, std::string_view("content")},
      std::pair{ConflictKind::AddAdd, std::string_view("add-add")},
      std::pair{ConflictKind::DeleteModify, std::string_view("delete-modify")},
      std::pair{ConflictKind::Submodule, std::string_view("submodule")},
  };
};

template <>
struct RecordTraits<FileChange> {
  static constexpr std::string_view name = "FileChange";
  static constexpr auto fields = std::make_tuple(
      field("id", &FileChange::id), field("path", &FileChange::path), field("oldPath", &FileChange::old_path),
      field("kind", &FileChange::kind), field("staged", &FileChange::staged),
      field("conflictKind", &FileChange::conflict_kind), field("additions", &FileChange::additions),
      field("deletions", &FileChange::deletions), field("isBinary", &FileChange::is_binary),
      field("isLfs", &FileChange::is_lfs), field("submoduleRepoId", &FileChange::submodule_repo_id));
};

template <>
struct RecordTraits<ChangedFile> {
  static constexpr std::string_view name = "ChangedFile";
  static constexpr auto fields = std::make_tuple(
      field("path", &ChangedFile::path), field("oldPath", &ChangedFile::old_path),
      field("additions", &ChangedFile::additions), field("deletions", &ChangedFile::deletions),
      field("isBinary", &ChangedFile::is_binary), field("language", &ChangedFile::language));
};

}  // namespace git_domain::json
