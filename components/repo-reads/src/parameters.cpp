/*
 * Reads named request parameters and checks their values before they become git arguments. The
 * getters differ in how they treat missing, blank and padded text; the list readers build on them
 * and pass each item to a validator. Some validators look only at the text, while others run git
 * to check a name's format or that it exists. Revision checks go through a per-thread lookup when
 * a scope has set one, and through git otherwise.
 */
#include "repo_reads/parameters.hpp"

#include <exception>

#include "git_domain/fill.hpp"
#include "git_domain/json.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_reads/repo_queries.hpp"

namespace repo_reads {

using git_domain::text::textf;

using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using git_domain::fail;
using git_domain::text::trim;

namespace {

// Blank pieces are dropped: "a, ,b," gives "a" and "b", and "," gives an empty list.
std::vector<std::string> split_commas_trimmed(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view piece = trim(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

Status refuse(std::string message) { return fail(KvrError::invalid_input(message)); }

}  // namespace

// Blank text counts as missing, but a value that passes is returned untrimmed, unlike in
// params_opt.
Result<std::string> params_get(const Params& params, std::string_view key) {
  const auto it = params.find(std::string(key));
  if (it == params.end() || trim(it->second).empty()) {
    return fail(KvrError::invalid_input(textf("parameter \"{}\" is required", key)));
  }
  return it->second;
}

std::optional<std::string> params_opt(const Params& params, std::string_view key) {
  const auto it = params.find(std::string(key));
  if (it == params.end()) return std::nullopt;
  const std::string_view trimmed = trim(it->second);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The match is exact: "True" or " 1" reads as false.
bool params_bool(const Params& params, std::string_view key) {
  const auto it = params.find(std::string(key));
  if (it == params.end()) return false;
  return it->second == "1" || it->second == "yes" || it->second == "true";
}

// Keeps what the other getters hide: a present but empty value comes back as an empty string, not
// as nullopt.
std::optional<std::string> params_exact(const Params& params, std::string_view key) {
  const auto it = params.find(std::string(key));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

Result<std::vector<std::string>> param_oids(const Params& params, std::string_view key) {
  KVR_TRY(const std::string value, params_get(params, key));
  std::vector<std::string> ids = split_commas_trimmed(value);
  // Text such as "," is not blank, so it passes params_get and still holds no id.
  if (ids.empty()) return fail(KvrError::invalid_input(textf("parameter \"{}\" is required", key)));
  for (const auto& id : ids) KVR_TRY_STATUS(validate_oid_arg(id));
  return ids;
}

Result<std::vector<std::string>> param_paths(const Params& params) {
  std::vector<std::string> paths;
  // A ready list wins over the "paths" text, which is parsed only when there is no list.
  if (params.paths) {
    paths = *params.paths;
  } else {
    KVR_TRY(const std::string value, params_get(params, "paths"));
    KVR_TRY(paths, git_domain::operations::paths_from_text(value));
  }
  if (paths.empty()) return fail(KvrError::invalid_input("at least one path is required"));
  // Paths arrive as the exact text the status gave them: back to their bytes.
  for (auto& path : paths) path = git_domain::text::path_from_text(path);
  // Validated after the conversion, so the check sees the bytes that git will be given.
  return validate_paths_arg(paths);
}

bool has_control_characters(std::string_view value) { return git_domain::text::contains_control(value); }

Status guard_positional(std::string_view value, std::string_view label) {
  // git would read a value with a leading dash as an option.
  if (value.starts_with("-")) return refuse(textf("{} must not start with '-'", label));
  if (has_control_characters(value)) return refuse(textf("{} contains control characters", label));
  return git_domain::ok();
}

// Checks form only: 4 to 64 hex digits, so abbreviated ids pass, and whether the object exists is
// not asked.
Status validate_oid_arg(std::string_view value) {
  if (value.size() < 4 || value.size() > 64 || !git_domain::text::is_hex(value)) {
    return refuse(textf("\"{}\" is not a commit id", value));
  }
  return git_domain::ok();
}

namespace {

// The lookup of the innermost RevisionLookupScope alive on this thread.
thread_local const RevisionLookupScope::Lookup* t_revision_lookup = nullptr;

}  // namespace

RevisionLookupScope::RevisionLookupScope(Lookup lookup) : lookup_(std::move(lookup)), outer_(t_revision_lookup) {
  // The thread's pointer leads into this object, so it must stay in place while alive. Nested
  // scopes must end in reverse order on the same thread, as each destructor puts back the lookup
  // it found.
  t_revision_lookup = &lookup_;
}

RevisionLookupScope::~RevisionLookupScope() { t_revision_lookup = outer_; }

Status validate_ref_arg(const GitCli& git, std::string_view value) {
  KVR_TRY_STATUS(guard_positional(value, "reference"));
  // The suffix peels annotated tags to their commit and makes names of trees or blobs fail. A
  // scope's lookup receives the text with the suffix.
  const std::string revision = std::string(value) + "^{commit}";
  if (!(t_revision_lookup != nullptr ? (*t_revision_lookup)(revision) : rev_parse(git, revision))) {
    return refuse(textf("\"{}\" does not resolve to a commit", value));
  }
  return git_domain::ok();
}

Status validate_branch_name(const GitCli& git, std::string_view name) {
  KVR_TRY_STATUS(guard_positional(name, "branch name"));
  auto out = git.run_allow_failure({"check-ref-format", "--branch", std::string(name)});
  // A git that could not be run is refused like a bad name.
  if (!out || !out->success()) return refuse(textf("\"{}\" is not a valid branch name", name));
  return git_domain::ok();
}

Status validate_local_tag(const GitCli& git, std::string_view name) {
  KVR_TRY_STATUS(guard_positional(name, "tag name"));
  const std::string ref = "refs/tags/" + std::string(name);
  auto format = git.run_allow_failure({"check-ref-format", ref});
  if (!format || !format->success()) return refuse(textf("\"{}\" is not a valid tag name", name));
  // --verify takes the full ref name, so a branch with the same name does not pass for the tag.
  auto found = git.run_allow_failure({"show-ref", "--verify", "--quiet", ref});
  if (!found || !found->success()) return refuse(textf("there is no local tag named \"{}\"", name));
  return git_domain::ok();
}

Status validate_remote_name(const GitCli& git, std::string_view name) {
  KVR_TRY_STATUS(git_native_adapter::ops::validate_remote_name(name));
  // A remote's name becomes a middle part of its tracking refs, so it is tried in that position,
  // with a made-up last part that needs no existing ref.
  const std::string probe = textf("refs/remotes/{}/kovra-probe", trim(name));
  auto out = git.run_allow_failure({"check-ref-format", probe});
  if (!out || !out->success()) return refuse("that remote name is not usable");
  return git_domain::ok();
}

Result<std::string> validate_local_head_ref(const GitCli& git, std::string_view ref) {
  // "refs/heads/" is 11 characters long, so a bare prefix with no branch after it is refused too.
  if (ref.size() <= 11 || !ref.starts_with("refs/heads/")) {
    return fail(KvrError::operation_failed(
        "commit basis", textf("HEAD points to {}; commits require a local refs/heads/* branch or a resolved "
                              "detached HEAD.",
                              git_domain::text::debug_quoted(ref))));
  }
  // Here a failure to run git is passed on as its own error, apart from a ref that git rejects.
  KVR_TRY(const auto out, git.run_allow_failure({"check-ref-format", std::string(ref)}));
  if (!out.success()) {
    return fail(KvrError::operation_failed("commit basis",
                                           textf("HEAD points to invalid local branch ref {}.", git_domain::text::debug_quoted(ref))));
  }
  return std::string(ref);
}

// Returns the normalised paths in input order, so callers must use the result and not their own
// list. The first bad path ends the check with its error.
Result<std::vector<std::string>> validate_paths_arg(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    KVR_TRY(std::string normalised, git_native_adapter::ops::validate_repo_path(path));
    out.push_back(std::move(normalised));
  }
  return out;
}

Status validate_lease_basis(std::string_view value) {
  if (!git_native_adapter::ops::is_full_oid(value)) {
    return refuse("leaseBasis must be a full object id (40 or 64 hexadecimal digits)");
  }
  return git_domain::ok();
}

// Accepts one leading "+" and then digits only; an empty text or a lone "+" gives nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. With max 255, "255" passes at its last
    // digit since 25 is not above (255 - 5) / 10 = 25, while "256" stops since 25 is above (255 -
    // 6) / 10 = 24.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace repo_reads
