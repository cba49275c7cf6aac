#pragma once
// The parameter map of an operation and the checks every value passes before
// it is placed in a git argument list.
//
// All named values are text, and the paths a list. The readers interpret
// them; the validators
// are the one place where user-supplied text is checked against git's option
// syntax and ref rules, so no parameter can smuggle an option into a git
// command. Every refusal is KvrError::invalid_input unless stated otherwise.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/operations/parameters.hpp"
#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace repo_reads {

using git_native_adapter::GitCli;

// Ordered by key bytes; keys are matched exactly and case-sensitively.
using Params = git_domain::operations::Parameters;

// ---- readers ----------------------------------------------------------------

// The value exactly as stored (surrounding blanks kept); refuses a missing
// value or one that is blank after trimming: "parameter "{}" is required".
git_domain::Result<std::string> params_get(const Params& params, std::string_view key);
// The value trimmed at both ends; nothing when missing or blank.
std::optional<std::string> params_opt(const Params& params, std::string_view key);
// True only for exactly "1", "yes" or "true".
bool params_bool(const Params& params, std::string_view key);
// The value looked up exactly, untrimmed; nothing when missing.
std::optional<std::string> params_exact(const Params& params, std::string_view key);
// A comma-separated list of commit ids, each checked with validate_oid_arg.
git_domain::Result<std::vector<std::string>> param_oids(const Params& params, std::string_view key);
// The paths: the list, or a "paths" value still in its text form (see
// git_domain::operations::paths_from_text); each path normalised by
// validate_paths_arg.
git_domain::Result<std::vector<std::string>> param_paths(const Params& params);

// ---- validators ---------------------------------------------------------------

// True for U+0000..U+001F and U+007F..U+009F anywhere in the text.
bool has_control_characters(std::string_view value);
// No leading "-", no control characters; `label` names the value.
git_domain::Status guard_positional(std::string_view value, std::string_view label);
// 4 to 64 hexadecimal digits.
git_domain::Status validate_oid_arg(std::string_view value);
// Positional guard, then the value must resolve to a commit.
git_domain::Status validate_ref_arg(const GitCli& git, std::string_view value);

// While one lives, `validate_ref_arg` on the thread that made it asks
// `lookup` what a revision resolves to instead of running git: a plan that
// keeps its answers about the refs lets the commands' checks share them, so
// the plan's own look-up of the same revision is not a second git run.
class RevisionLookupScope {
 public:
  using Lookup = std::function<std::optional<std::string>(const std::string&)>;
  explicit RevisionLookupScope(Lookup lookup);
  ~RevisionLookupScope();
  RevisionLookupScope(const RevisionLookupScope&) = delete;
  RevisionLookupScope& operator=(const RevisionLookupScope&) = delete;

 private:
  Lookup lookup_;
  const Lookup* outer_;
};
// Positional guard, then git's own "check-ref-format --branch".
git_domain::Status validate_branch_name(const GitCli& git, std::string_view name);
// Positional guard, git's ref-format check of "refs/tags/<name>", then the
// tag must exist in this repository.
git_domain::Status validate_local_tag(const GitCli& git, std::string_view name);
// The runner's remote-name check, then git's ref-format check of
// "refs/remotes/<name>/kovra-probe".
git_domain::Status validate_remote_name(const GitCli& git, std::string_view name);
// A local branch ref HEAD may point to when a commit is prepared.
git_domain::Result<std::string> validate_local_head_ref(const GitCli& git, std::string_view ref);
// Every path through the runner's repository-path check, in order.
git_domain::Result<std::vector<std::string>> validate_paths_arg(const std::vector<std::string>& paths);
// The object id a forced push expects the remote branch to hold: exactly 40
// or 64 hexadecimal digits (it is spliced into "--force-with-lease=").
git_domain::Status validate_lease_basis(std::string_view value);

// ---- numbers ------------------------------------------------------------------

// An unsigned decimal number with one optional leading "+"; nothing for a
// lone sign, any other character or a value above `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace repo_reads
