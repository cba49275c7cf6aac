#pragma once
// The catalogue of repositories the application knows.
//
// Every repository-scoped request names a repository by its catalogue id and
// is resolved here first. The catalogue holds only the database handle and
// keeps no cache: each call reads or writes the table `repositories` under
// the database's one connection lock. A row keeps the whole `Repository`
// record as compact JSON beside its id, its identity hash (which makes a
// repository added twice detectable) and the time it was last opened (which
// orders the list).
//
// Ids that are not catalogued: `get`, `find_by_hash` and `touch_opened`
// answer none; `set_monitoring`, `update_remotes` and `replace` fail with
// KVR-REPO-DISCOVERY-0001; `remove` answers false. Database failures are
// KVR-STORE-0001 and leave the table as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/remote.hpp"
#include "git_domain/repository.hpp"
#include "git_domain/result.hpp"
#include "repo_discovery/open.hpp"

namespace repo_discovery {

class Catalogue {
 public:
  explicit Catalogue(app_store::Store store) : store_(std::move(store)) {}

  // Stores a record made by `open_path`, with the current time as its last
  // opening. A repository whose identity hash is already catalogued fails
  // with KVR-REPO-DISCOVERY-0002 carrying the existing record.
  [[nodiscard]] git_domain::Result<git_domain::Repository> add(const OpenedRepository& opened) const;

  [[nodiscard]] git_domain::Result<std::optional<git_domain::Repository>> get(std::string_view id) const;
  [[nodiscard]] git_domain::Result<std::optional<git_domain::Repository>> find_by_hash(
      std::string_view canonical_hash) const;
  // Every record, most recently opened first. One unreadable row fails the list.
  [[nodiscard]] git_domain::Result<std::vector<git_domain::Repository>> list() const;

  // Marks the repository opened now (its `openedAt`, `lastActivityAt` and
  // place in the list); none when the id is not catalogued.
  [[nodiscard]] git_domain::Result<std::optional<git_domain::Repository>> touch_opened(std::string_view id) const;
  [[nodiscard]] git_domain::Status set_monitoring(std::string_view id, bool enabled) const;
  // Replaces the remote list (in the given order) and sets `lastActivityAt`.
  [[nodiscard]] git_domain::Result<git_domain::Repository> update_remotes(
      std::string_view id, const std::vector<git_domain::RemoteInfo>& remotes) const;
  // Rewrites a record under its own id; its identity hash and last opening
  // stay as they are.
  [[nodiscard]] git_domain::Status replace(const git_domain::Repository& record) const;

  // True when a row was deleted.
  [[nodiscard]] git_domain::Result<bool> remove(std::string_view id) const;
  // Deletes, in one transaction, the submodule records of `parent_id` (only
  // those at `path` or below it when a path is given) and every record whose
  // parent is one of them, at any depth. The parent itself stays. Gives the
  // number of rows deleted.
  [[nodiscard]] git_domain::Result<std::uint64_t> remove_submodule_tree(
      std::string_view parent_id, std::optional<std::string_view> path) const;

 private:
  app_store::Store store_;
};

}  // namespace repo_discovery
