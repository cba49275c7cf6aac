#pragma once
// A commit request from the interface, what became of a commit, and the
// author identity (user.name and user.email) in the Git configuration.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/record.hpp"

namespace git_domain {

// Read from the arguments of the commit command. The facade validates it
// and keeps it durably; the expectations prove the index and HEAD are still
// what the user reviewed.
struct CommitRequest {
  std::string request_id;  // the client's idempotency key
  std::string message;
  std::optional<std::string> description;
  bool amend = false;
  std::string profile_id;
  std::optional<std::string> new_branch_name;
  bool sign = false;
  std::string expected_index_tree_oid;
  std::vector<std::string> expected_staged_paths;
  std::string expected_head_ref;  // a full refs/heads/ name, or "HEAD" when detached
  std::optional<std::string> expected_head_oid;  // none or empty for an unborn branch

  friend bool operator==(const CommitRequest&, const CommitRequest&) = default;
};

enum class CommitOutcome : std::uint8_t { Committed, NotCommitted, Unknown };

// The configured author; either part may be unset.
struct GitAuthorIdentity {
  std::optional<std::string> name;
  std::optional<std::string> email;

  friend bool operator==(const GitAuthorIdentity&, const GitAuthorIdentity&) = default;
};

enum class GitAuthorIdentityScope : std::uint8_t { Repository, Global };

// Read from the arguments of the identity-setting command.
struct GitAuthorIdentityUpdate {
  std::string name;
  std::string email;
  GitAuthorIdentityScope scope = GitAuthorIdentityScope::Repository;

  friend bool operator==(const GitAuthorIdentityUpdate&, const GitAuthorIdentityUpdate&) = default;
};

// The configuration level a setting was read from, as git names its scopes.
enum class GitConfigScope : std::uint8_t { System, Global, Local, Worktree, Command, Unknown };

// Git's own name of a scope ("system", "global", ...) as printed by
// `git config --show-scope`; any other text is Unknown.
GitConfigScope config_scope_from_git(std::string_view text);

enum class GitConfigReadState : std::uint8_t { Live, Unknown };

}  // namespace git_domain

namespace git_domain::json {

template <>
struct RecordTraits<CommitRequest> {
  static constexpr std::string_view name = "CommitRequest";
  static constexpr auto fields = std::make_tuple(
      field("requestId", &CommitRequest::request_id), field("message", &CommitRequest::message),
      field("description", &CommitRequest::description), field("amend", &CommitRequest::amend),
      field("profileId", &CommitRequest::profile_id), field("newBranchName", &CommitRequest::new_branch_name),
      field("sign", &CommitRequest::sign), field("expectedIndexTreeOid", &CommitRequest::expected_index_tree_oid),
      field("expectedStagedPaths", &CommitRequest::expected_staged_paths),
      field("expectedHeadRef", &CommitRequest::expected_head_ref),
      field("expectedHeadOid", &CommitRequest::expected_head_oid));
};

template <>
struct EnumTraits<CommitOutcome> {
  static constexpr std::string_view name = "CommitOutcome";
  static constexpr std::array values{
      std::pair{CommitOutcome::Committed, std::string_view("committed")},
      std::pair{CommitOutcome::NotCommitted, std::string_view("not-committed")},
      std::pair{CommitOutcome::Unknown, std::string_view("unknown")},
  };
};

template <>
struct RecordTraits<GitAuthorIdentity> {
  static constexpr std::string_view name = "GitAuthorIdentity";
  static constexpr auto fields = std::make_tuple(field("name", &GitAuthorIdentity::name, WhenAbsent::Null),
                                                 field("email", &GitAuthorIdentity::email, WhenAbsent::Null));
};

template <>
struct EnumTraits<GitAuthorIdentityScope> {
  static constexpr std::string_view name = "GitAuthorIdentityScope";
  static constexpr std::array values{
      std::pair{GitAuthorIdentityScope::Repository, std::string_view("repository")},
      std::pair{GitAuthorIdentityScope::Global, std::string_view("global")},
  };
};

template <>
struct RecordTraits<GitAuthorIdentityUpdate> {
  static constexpr std::string_view name = "GitAuthorIdentityUpdate";
  static constexpr auto fields =
      std::make_tuple(field("name", &GitAuthorIdentityUpdate::name), field("email", &GitAuthorIdentityUpdate::email),
                      field("scope", &GitAuthorIdentityUpdate::scope));
};

template <>
struct EnumTraits<GitConfigScope> {
  static constexpr std::string_view name = "GitConfigScope";
  static constexpr std::array values{
      std::pair{GitConfigScope::System, std::string_view("system")},
      std::pair{GitConfigScope::Global, std::string_view("global")},
      std::pair{GitConfigScope::Local, std::string_view("local")},
      std::pair{GitConfigScope::Worktree, std::string_view("worktree")},
      std::pair{GitConfigScope::Command, std::string_view("command")},
      std::pair{GitConfigScope::Unknown, std::string_view("unknown")},
  };
};

template <>
struct EnumTraits<GitConfigReadState> {
  static constexpr std::string_view name = "GitConfigReadState";
  static constexpr std::array values{
      std::pair{GitConfigReadState::Live, std::string_view("live")},
      std::pair{GitConfigReadState::Unknown, std::string_view("unknown")},
  };
};

}  // namespace git_domain::json
