#pragma once
// Repository fact tools: small, deterministic, capped facts about a commit
// and its surroundings, read with read-only git queries, so an AI feature
// sends facts instead of raw repository content. They make no AI call,
// write nothing and know nothing of consent or redaction.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace ai_tools {

inline constexpr std::size_t kSubjectCap = 300;
inline constexpr std::size_t kTopFilesCap = 10;

struct ToolResult {
  std::string tool;
  nlohmann::json facts;  // an object; keys come out in ascending byte order
  bool truncated = false;
};

// The commit's metadata; fails only when the commit cannot be read.
git_domain::Result<ToolResult> get_commit_metadata(const git_native_adapter::GitCli& git, std::string_view oid);

// The empty tree of each object format: what a commit without parents is
// compared with.
inline constexpr std::string_view kEmptyTreeSha1 = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
inline constexpr std::string_view kEmptyTreeSha256 =
    "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321";
inline constexpr std::size_t kSha256HexLength = 64;
// The empty tree of the object format that `oid` (a full object id) is in.
std::string_view empty_tree_id(std::string_view oid);

// The longest single record (one path) of a numstat listing that is read.
inline constexpr std::size_t kMaxNumstatRecordBytes = 65'536;

// Line counts of `base...head`, or of `base` against `head` when `base` is
// an empty tree. Every file is counted, however long the listing; when git
// cannot produce it (an unknown revision, a time-out) the counts are null,
// not 0, and truncated is set.
ToolResult get_diff_summary(const git_native_adapter::GitCli& git, std::string_view base, std::string_view head);

// Merge base, ancestry and ahead/behind counts; failed git runs give none,
// false and 0.
ToolResult get_branch_relationship(const git_native_adapter::GitCli& git, std::string_view base,
                                   std::string_view branch);

// The first 300 characters and "…" when the text is longer (the flag is
// then set); otherwise the text unchanged.
std::string cap_str(std::string_view text, bool& truncated);

// A commit subject capped like cap_str, except that a word the cut would
// split is left out whole. The end of a token, a key or a URL cut at the
// limit is a fragment the secret scanner can no longer recognise, and it must
// not reach a model as a piece of the secret.
std::string cap_subject(std::string_view subject, bool& truncated);

}  // namespace ai_tools
