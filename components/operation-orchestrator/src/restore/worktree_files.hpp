#pragma once
// File-system work of a restore inside the working tree. Everything here
// walks a repository-relative path one component at a time from an open
// descriptor of the worktree's top folder, never following a symbolic link
// (O_NOFOLLOW on every component), so a link planted in the tree cannot
// send a write or a removal outside it. Paths are git's bytes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "checkpoint_store/tar.hpp"
#include "git_native_adapter/child_process.hpp"

namespace operation_orchestrator::restore_detail {

using Fd = git_native_adapter::UniqueFd;

// True when a component of the path is ".git" in any letter case: nothing a
// restore writes or removes may land in a git directory.
bool has_git_component(std::string_view relative);

// The folder that holds the path's last component, opened without
// following links, and that component's name. With `create`, missing
// folders are made (0777 before the umask). The error text says why the
// folder cannot be used ("a parent folder is a symbolic link", ...).
struct Parent {
  Fd folder;
  std::string leaf;
};
std::expected<Parent, std::string> open_parent(const std::filesystem::path& root, std::string_view relative,
                                               bool create);

enum class EntryKind { Missing, File, Link, Folder, Other };
struct Entry {
  EntryKind kind = EntryKind::Missing;
  bool executable = false;
};
// What is at `name` in the folder, the name itself not followed.
Entry entry_at(int folder, const std::string& name);

// True when `name` in the folder already holds exactly the member: a file
// with its bytes and executable bit, or a link with its target.
bool holds_member(int folder, const std::string& name, const checkpoint_store::tar::Member& member);

// Creates `name` in the folder as the member: a new file (O_EXCL|O_NOFOLLOW,
// 0666 or 0777 before the umask) or a new link. Never replaces anything.
std::expected<void, std::string> create_member(int folder, const std::string& name,
                                               const checkpoint_store::tar::Member& member);

// Removes the file or link at the path (never a folder, never through a
// link), then every folder above it that became empty, up to the root.
// True when something was removed.
std::expected<bool, std::string> remove_file(const std::filesystem::path& root, std::string_view relative);

// The first thing on the way to the path that is not a folder (a file or
// link in place of a parent folder), or the path itself when a folder
// stands there: the prefix of `relative` naming it, with its kind. Nothing
// when the way is clear.
struct Obstacle {
  std::string path;
  EntryKind kind = EntryKind::Missing;
};
std::optional<Obstacle> obstacle_on_the_way(const std::filesystem::path& root, std::string_view relative);

// True when the folder at the path (not followed) holds no file or link at
// any depth.
bool folder_without_files(const std::filesystem::path& root, std::string_view relative);

}  // namespace operation_orchestrator::restore_detail
