#pragma once
// Finding the Git folders of the submodules that git may enter from a
// repository: their configuration is as much the repository's choice as its
// own, and a run that recurses into a submodule (a status that asks whether
// it is modified, a fetch that fetches it too, a checkout that updates it)
// reads it there.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_native_adapter/caches.hpp"
#include "git_native_adapter/dot_git.hpp"

namespace git_native_adapter::submodule_git_dirs {

// What a search found: the Git folders, and the folders whose later change
// (a submodule added or removed) must make the search run again.
struct Found {
  std::vector<std::filesystem::path> git_dirs;
  std::vector<std::filesystem::path> watched;
  bool too_many = false;  // the search gave up: the caller must not guess
};

// Where the repository that holds `folder` keeps its Git folder, its
// common Git folder (the main one's, for a linked worktree) and its working
// tree, found from the file system as git finds them (none outside any
// repository). No git run: reading the configuration must not cost more
// processes than it did.
struct Layout {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  std::optional<std::filesystem::path> worktree;  // absent for a bare repository
};
std::optional<Layout> discover(const std::filesystem::path& folder);

// The Git folders below `modules` (a repository's "modules" folder): a folder
// with a "config" file and a "HEAD" is one (its own "modules" folder holds
// the nested ones); any other folder is a step of a name with slashes.
// Gives up after `budget` folders.
Found under_modules(const std::filesystem::path& modules, std::size_t budget = 4096);

// Whether the index file (or a shared index beside it) may hold a submodule
// entry: looks for the bytes of the submodule mode. No answer is missed; an
// unrelated match only costs a listing of the index. The answer for the
// index last read is kept in `caches`.
bool index_may_hold_submodules(Caches& caches, const std::filesystem::path& git_dir);

// The paths of the submodule entries of `ls-files --stage -z` output.
std::vector<std::string> submodule_paths(std::string_view ls_files_stage);

// The Git folder a submodule's working tree uses: its ".git" folder, or the
// folder a ".git" file names. None when it has neither (not checked out).
using git_native_adapter::git_dir_of;

}  // namespace git_native_adapter::submodule_git_dirs
