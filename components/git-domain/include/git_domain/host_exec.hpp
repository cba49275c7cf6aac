#pragma once
// Which executable runs when the system needs a program other than git, so a
// program that someone else placed early on the search path is never picked
// up by accident.

#include <filesystem>
#include <optional>
#include <string_view>

#include "git_domain/result.hpp"

namespace git_domain::host_exec {

// A system tool from its fixed absolute locations ("ps", "ssh", ...); no
// environment variable is consulted. Absent when the name is unknown (names
// are case-sensitive) or none of its locations holds a regular file.
std::optional<std::filesystem::path> system_tool(std::string_view name);

// A developer tool found on this process's PATH, taken only from an absolute
// directory that no other user can write to and that is owned by root or the
// current user, and only when the file itself is owned by root or the current
// user and writable by nobody else. The error lists every directory that held
// the tool but was not trusted, with the reason.
Result<std::filesystem::path> developer_tool(std::string_view name);

// Why the program at this absolute path must not be run under the rules of
// `developer_tool` (its directory or the file writable or owned by another
// user), or nothing when it may.
std::optional<std::string_view> distrust_program(const std::filesystem::path& program);

}  // namespace git_domain::host_exec
