#pragma once
// One answer to "has what git reads as configuration, or the attributes
// files outside the tree, changed?" for a repository.
//
// Everything is looked for where git looks, with the environment the runner
// hands git (see `inherited_by_git`), not this process's own.
//
// What a git run reads as configuration: the system file, the user's files
// (in the home folder and the XDG folder, and the files the environment may
// name instead), the repository's own file, both worktree files, and every
// file one of them includes, present or not and whatever the include's
// condition; plus the environment variables that move, add to or switch off
// these files. With them the attributes files git reads from outside the
// working tree, which tell it how to compare a working-tree file with the
// index: the system file, the user's file, the repository's
// "info/attributes" and every file a configuration file names with
// core.attributesFile. The identity holds each file's path, its identity
// (device, inode, size, modification and change times) and a hash of its
// bytes: file systems stamp times with a clock as coarse as a second, so two
// writes within one stamp can leave the same times and size, while the
// bytes tell them apart. A conditional include can depend on the branch
// checked out, so with one present HEAD is part of the identity too.
//
// Equal non-empty identities mean git reads the same configuration and the
// same attributes from outside the tree. Empty when it cannot be told: a
// file that is too large, unreadable or not a regular file (a pipe is never
// waited on), an include this code cannot resolve, or a core.attributesFile
// it cannot (another user's home, or a relative path, which git takes from
// the folder it runs in); and where git itself stops with an error: a file
// it cannot read as configuration, an include nested deeper than git
// follows or one that comes back to a file on its own way (git goes round
// to that depth). A file reached again under the same identity (one file
// behind many links) is not followed again, and one walk reads a bounded
// number of files and bytes, so no set of files makes the walk grow beyond
// that; past it the identity is unknown too. A reader that
// keeps an answer of git's takes the identity before asking and keeps the
// answer only when the identity taken after is the same, so a change during
// the read is never kept under the older identity.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace git_native_adapter {

std::string configuration_identity(const std::filesystem::path& git_dir, const std::filesystem::path& common_dir);

// The same for the repository git would find from `folder` (the folder
// itself, a worktree root holding ".git", or a Git directory); empty when
// there is none.
std::string configuration_identity_at(const std::filesystem::path& folder);

// Whether git reads any attributes file from outside the working tree for
// the repository: the system file, the user's, the repository's
// "info/attributes", or one a configuration file (or a file it includes,
// whatever the include's condition) names with core.attributesFile. True
// when one of them is there, whatever it holds; none when it cannot be
// told (a configuration file too large or unreadable, a path this code
// cannot resolve, a value handed to git in its environment).
std::optional<bool> attributes_outside_tree(const std::filesystem::path& git_dir,
                                            const std::filesystem::path& common_dir);

// Whether git's checkout of a tracked file may write other bytes than the
// content it stores, as far as anything outside the working tree decides:
// an attributes file outside the tree is there (it may set a filter, an
// end-of-line rule, ident or an encoding), or a configuration file git
// reads sets core.autocrlf to anything but false. The attributes files in
// the tree are the caller's to look at. None when it cannot be told.
std::optional<bool> checkout_may_convert_outside_tree(const std::filesystem::path& git_dir,
                                                      const std::filesystem::path& common_dir);

// Whether a ".gitattributes" stands on disk at `top` (the working tree's
// top) or in a folder on the way to `path` (relative to it), or whether one
// of those cannot be looked at: either may give the path attributes. The
// index's files of that name are not looked at here.
bool attributes_on_disk_on_the_way(const std::filesystem::path& top, std::string_view path);

}  // namespace git_native_adapter
