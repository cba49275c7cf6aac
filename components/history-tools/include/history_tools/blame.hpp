#pragma once
// Which commit last changed each line of a file: git's porcelain blame read
// into BlameLine records, for the whole file or a line range, at the working
// tree or at a revision, honouring the repository's
// ".git-blame-ignore-revs" when it has one.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "git_domain/intelligence/blame.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace history_tools {

// Lines `start` to `end` of the file, counted from 1, both included. The
// numbers go to git as they are.
struct LineRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Blames one repository-relative path. A path that is empty, absolute or
// leaves the repository is refused before git runs, and so is a revision
// that does not name a commit. When git's blame itself fails (a path the
// revision does not have, a range past the end of the file) the result is
// an empty list.
git_domain::Result<std::vector<git_domain::intelligence::BlameLine>> blame(
    const git_native_adapter::GitCli& git, std::string_view path, std::optional<LineRange> range,
    std::optional<std::string_view> revision);

// Reads `git blame --porcelain` output; lines it does not understand are
// skipped. Line numbers count the content lines from 1.
std::vector<git_domain::intelligence::BlameLine> parse_porcelain(std::string_view output);

}  // namespace history_tools
