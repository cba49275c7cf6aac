/*
 * Models one catalogued repository as a plain aggregate and maps it to JSON at compile time. The
 * enums and the struct sit in git_domain; the traits in git_domain::json pair each enumerator with
 * a text and each member with a key, which is all this header contributes to the conversion. The
 * nested provider brings its own mapping from repository_provider.hpp. A new member joins the
 * equality by itself, but it reaches the JSON only once it has an entry in the field tuple.
 */
#pragma once
// The catalogue record of one repository known to the application. Its JSON
// text is the only form in which it is stored (column `json` of the table
// `repositories`) or leaves the native side.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/remote.hpp"
#include "git_domain/repository_provider.hpp"

namespace git_domain {

// The JSON carries the texts from the EnumTraits tables below, not these numbers, so reordering
// enumerators leaves stored records readable, while editing a text changes the stored format.
enum class RepositoryType : std::uint8_t { Standard, Bare, WorktreeLink, Nested, Submodule };
enum class ObjectFormat : std::uint8_t { Sha1, Sha256 };
enum class RefFormat : std::uint8_t { Files, Reftable };
enum class GitBackend : std::uint8_t { Native, Libgit2, Gix };

struct Repository {
  std::string id;            // a version-4 UUID, never changed
  std::string display_name;  // last component of the root folder, or "repository"
  std::string path_alias;    // absolute root folder; git runs here
  RepositoryType type = RepositoryType::Standard;
  ObjectFormat object_format = ObjectFormat::Sha1;
  RefFormat ref_format = RefFormat::Files;
  GitBackend default_backend = GitBackend::Native;
  std::string workspace_id;
  bool pinned = false;
  bool archived = false;
  bool monitoring_enabled = false;
  // An empty optional and an empty string are different values and compare unequal.
  // last_activity_at is a plain string, so it has no separate state for "none".
  std::optional<std::string> opened_at;
  std::string last_activity_at;
  std::optional<RepositoryProvider> provider;
  std::vector<RemoteInfo> remotes;
  std::optional<std::string> parent_repository_id;   // a submodule opened as its own entry
  std::optional<std::string> parent_submodule_path;  // relative to the parent's root

  // Compares all members, timestamps included: two records that differ only in last_activity_at
  // are unequal. Remotes compare position by position, so {a, b} and {b, a} are unequal too.
  friend bool operator==(const Repository&, const Repository&) = default;
};

}  // namespace git_domain

namespace git_domain::json {

template <>
struct EnumTraits<RepositoryType> {
  static constexpr std::string_view name = "RepositoryType";
  // The array takes its size from the entries listed, here five, so the compiler does not notice
  // an enumerator left out. Add the pair together with the enumerator.
  static constexpr std::array values{
      std::pair{RepositoryType::Standard, std::string_view("standard")},
      std::pair{RepositoryType::Bare, std::string_view("bare")},
      std::pair{RepositoryType::WorktreeLink, std::string_view("worktree-link")},
      std::pair{RepositoryType::Nested, std::string_view("nested")},
      std::pair{RepositoryType::Submodule, std::string_view("submodule")},
  };
};

template <>
struct EnumTraits<ObjectFormat> {
  static constexpr std::string_view name = "ObjectFormat";
  static constexpr std::array values{
      std::pair{ObjectFormat::Sha1, std::string_view("sha1")},
      std::pair{ObjectFormat::Sha256, std::string_view("sha256")},
  };
};

template <>
struct EnumTraits<RefFormat> {
  static constexpr std::string_view name = "RefFormat";
  static constexpr std::array values{
      std::pair{RefFormat::Files, std::string_view("files")},
      std::pair{RefFormat::Reftable, std::string_view("reftable")},
  };
};

template <>
struct EnumTraits<GitBackend> {
  static constexpr std::string_view name = "GitBackend";
  static constexpr std::array values{
      std::pair{GitBackend::Native, std::string_view("native")},
      std::pair{GitBackend::Libgit2, std::string_view("libgit2")},
      std::pair{GitBackend::Gix, std::string_view("gix")},
  };
};

template <>
struct RecordTraits<Repository> {
  static constexpr std::string_view name = "Repository";
  // The key strings are the stored format: a C++ member can be renamed freely, but a changed key
  // no longer matches records already written.
  static constexpr auto fields = std::make_tuple(
      field("id", &Repository::id), field("displayName", &Repository::display_name),
      field("pathAlias", &Repository::path_alias), field("type", &Repository::type),
      field("objectFormat", &Repository::object_format), field("refFormat", &Repository::ref_format),
      field("defaultBackend", &Repository::default_backend), field("workspaceId", &Repository::workspace_id),
      field("pinned", &Repository::pinned), field("archived", &Repository::archived),
      field("monitoringEnabled", &Repository::monitoring_enabled), field("openedAt", &Repository::opened_at),
      field("lastActivityAt", &Repository::last_activity_at), field("provider", &Repository::provider),
      field("remotes", &Repository::remotes), field("parentRepositoryId", &Repository::parent_repository_id),
      field("parentSubmodulePath", &Repository::parent_submodule_path));
};

}  // namespace git_domain::json
