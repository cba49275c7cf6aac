#pragma once
// The proposal side of the commit composer: one fact per changed path,
// sorted into groups by kind and directory, ordered so that migrations come
// first and generated content last, each group with its purpose, suggested
// message, validation commands, risk and warnings. Groups that split a
// source file from its test are marked afterwards.
//
// Nothing here writes to the repository; the only git runs are the per-path
// diffs of `gather_facts`.

#include <cstdint>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/intelligence/commit_group.hpp"
#include "git_domain/repository_status.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace semantic_composer {

using git_domain::intelligence::CommitGroupProposal;

enum class FileCategory : std::uint8_t {
  LockfileOrGenerated,
  Migration,
  Test,
  Source,
  Documentation,
  Configuration,
};

// What the composer knows about one changed path.
struct FileFact {
  std::string path;  // repository-relative, case kept
  std::vector<std::string> hunk_ids;
  std::string head_sample;  // first 80 characters of the first line of the first hunk
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  FileCategory category = FileCategory::Source;

  friend bool operator==(const FileFact&, const FileFact&) = default;
};

// The category of a path, given the head sample of its diff.
FileCategory categorize(std::string_view path, std::string_view head_sample);

// One fact per entry of the staged, unstaged and untracked lists, in that
// order (a path changed in the index and in the working tree yields two).
// A diff that cannot be read counts as a diff without hunks.
std::vector<FileFact> gather_facts(const git_domain::RepositoryStatus& status, const git_native_adapter::GitCli& git);

std::vector<CommitGroupProposal> partition(std::vector<FileFact> facts);

// Every validation command `partition` can propose, as written in a
// proposal. Applying runs no other command.
inline constexpr std::string_view kCargoValidation = "cargo test -q";
inline constexpr std::string_view kPnpmValidation = "pnpm test --if-present";
inline constexpr std::array<std::string_view, 2> kProposedValidationCommands{kCargoValidation, kPnpmValidation};

// Adds the source/test overlap warning and note to groups that share a pair.
void mark_overlaps(std::vector<CommitGroupProposal>& groups);

// ---- path helpers (on bytes; "lower-cased" means ASCII A-Z only) ----
bool is_test_path(std::string_view path);
// The folder part of a path ("a/b" of "a/b/c.rs"; "" for "c.rs").
std::string dir_of(std::string_view path);
// The source file a test belongs to ("src/foo.ts" for "src/foo.test.ts"),
// or the path itself.
std::string source_pair_of(std::string_view path);
// The folder where most of the changed lines are; "repo root" for the top
// level, "changes" when there are no facts.
std::string dominant_path(const std::vector<FileFact>& facts);

}  // namespace semantic_composer
