#pragma once
// Checks for the names, paths, object ids and URLs that the system puts on
// git command lines. They are pure (apart from reading one environment
// variable for local clone sources) and refuse early, before any process that
// could change or contact anything is started. Every refusal is
// KvrError::invalid_input with a fixed explanation.

#include <cstdint>
#include <string>
#include <string_view>

#include "git_domain/result.hpp"

namespace git_native_adapter::ops {

// The URL of a remote about to be contacted: refuses empty URLs, option-like
// URLs, control characters, remote-helper transports ("<word>::<address>")
// and embedded "--upload-pack" / "--receive-pack" / "--exec" options.
git_domain::Status validate_remote_url_for_transport(std::string_view url);

// A remote name git can use safely on a command line.
git_domain::Status validate_remote_name(std::string_view name);

// A branch name, checked locally against git's ref-name rules.
git_domain::Status validate_branch_name(std::string_view name);

// The URL of a remote being added or changed.
git_domain::Status validate_remote_url(std::string_view url);

// The source URL of a clone.
git_domain::Status validate_clone_url(std::string_view url);

// True only when KOVRA_ALLOW_LOCAL_CLONE_SOURCE is exactly "1" and the URL is
// an absolute local path or a "file://" URL.
bool is_explicitly_allowed_local_clone_source(std::string_view url);

// Turns a repository-relative path from a caller into the canonical form used
// on git command lines ("." components dropped, single separators), refusing
// absolute paths, ".." components and empty paths.
git_domain::Result<std::string> validate_repo_path(std::string_view path);
// validate_repo_path for every path a read shows: a path with a component
// ".git" (in any letter case) is refused, so no file of a Git directory is
// ever shown as a working-tree file.
git_domain::Result<std::string> validate_read_path(std::string_view path);

// Exactly 40 or 64 hexadecimal digits of either case.
bool is_full_oid(std::string_view text);

// "HEAD" or 4 to 64 hexadecimal digits.
git_domain::Status validate_oid(std::string_view text);

// The range notation of a unified-diff hunk header: "12" for one line,
// "12,3" otherwise (also "12,0").
std::string format_patch_range(std::uint64_t start, std::uint64_t count);

}  // namespace git_native_adapter::ops
