// The catalogue commands: adding a folder, listing with fresh remote
// metadata, removing an entry, and opening an initialised submodule of a
// catalogued repository as an entry of its own.

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "app_core/app_core.hpp"
#include "git_domain/kvr_error.hpp"
#include "repo_discovery/open.hpp"

namespace app_core {

using git_domain::KvrError;

namespace {

// At most this many git processes re-read remotes at once while listing.
constexpr std::size_t kCatalogueRefreshProcesses = 8;

// True when `path` names something inside its parent: relative, and made of
// plain names and "." only. Repeated and trailing separators do not count as
// components, the way a path normaliser reads them.
bool stays_inside_parent(std::string_view path) {
  if (path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(start, end - start);
    if (component == "..") return false;
    start = end + 1;
  }
  return true;
}

// Component-wise test that `inner` lies below `outer` (both canonical and
// absolute). The folder itself does not count: a submodule folder without a
// repository of its own opens as the parent, which must never become its own
// submodule entry.
bool is_strictly_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out) {
    if (out->empty()) continue;  // a trailing separator of the outer path
    if (in == inner.end() || *in != *out) return false;
    ++in;
  }
  for (; in != inner.end(); ++in) {
    if (!in->empty()) return true;
  }
  return false;
}

}  // namespace

git_domain::Result<git_domain::Repository> AppCore::catalogue_add(const std::string& folder_path) {
  if (!git_program_) {
    if (runtime_problem_) return std::unexpected(runtime_problem_->to_error());
    return std::unexpected(KvrError::git_not_found());
  }
  auto opened = repo_discovery::open_path(*git_program_, folder_path);
  if (!opened) return std::unexpected(opened.error());
  return catalogue_.add(*opened);
}

git_domain::Result<std::vector<git_domain::Repository>> AppCore::catalogue_list() {
  auto records = catalogue_.list();
  if (!records || !git_program_) return records;
  std::vector<git_domain::Repository>& list = *records;
  // Each entry's remotes are read again with one git process. The interface
  // waits for this listing at start and after every change, so the
  // processes run side by side: the listing takes about as long as the
  // slowest repository rather than the sum of all.
  std::atomic<std::size_t> next{0};
  auto refresh_next = [&] {
    for (std::size_t i = next++; i < list.size(); i = next++) {
      // One repository that cannot be read (moved, unmounted) must not hide
      // the rest of the catalogue: it is listed as stored.
      if (auto fresh = refresh_catalogue_remote_metadata(list[i].id)) list[i] = std::move(*fresh);
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min(list.size(), kCatalogueRefreshProcesses) - (list.empty() ? 0 : 1);
    try {
      for (std::size_t i = 0; i < wanted; ++i) helpers.emplace_back(refresh_next);
    } catch (const std::system_error&) {
      // Fewer helpers: this thread refreshes what they would have.
    }
    refresh_next();
  }  // joins the helpers
  return records;
}

git_domain::Result<bool> AppCore::catalogue_remove(const std::string& repository_id) {
  watchers_->stop(repository_id);
  // Re-adding the folder later gives it a new id, so nothing could list,
  // restore or expire its checkpoints again: they go with it, with the
  // refs that kept their history.
  auto record = catalogue_.get(repository_id);
  if (record && *record) remove_repository_checkpoints(repository_id, nullptr, (*record)->display_name);
  return catalogue_.remove(repository_id);
}

git_domain::Result<git_domain::Repository> AppCore::catalogue_open_submodule(const std::string& parent_repository_id,
                                                                             const std::string& submodule_path) {
  if (!git_program_) {
    if (runtime_problem_) return std::unexpected(runtime_problem_->to_error());
    return std::unexpected(KvrError::git_not_found());
  }
  auto parent = catalogue_.get(parent_repository_id);
  if (!parent) return std::unexpected(parent.error());
  if (!*parent) return std::unexpected(KvrError::repo_not_found(parent_repository_id));

  if (!stays_inside_parent(submodule_path)) {
    return std::unexpected(KvrError::invalid_input("submodule path must stay inside its parent repository"));
  }

  auto submodules = submodule_list(parent_repository_id);
  if (!submodules) return std::unexpected(submodules.error());
  // The path must be the one git declares, byte for byte: "lib/dep/" or
  // "./lib/dep" name no declared submodule.
  const auto declared = std::find_if(submodules->begin(), submodules->end(),
                                     [&](const git_domain::SubmoduleInfo& s) { return s.path == submodule_path; });
  if (declared == submodules->end()) {
    return std::unexpected(KvrError::invalid_input("the path is not a declared submodule of this repository"));
  }
  if (!declared->initialized) {
    return std::unexpected(KvrError::invalid_input("initialize the submodule before opening it"));
  }

  std::error_code error;
  const auto parent_root = std::filesystem::canonical((*parent)->path_alias, error);
  if (error) {
    return std::unexpected(KvrError::invalid_input("cannot resolve the parent repository: " + error.message()));
  }

  auto opened = repo_discovery::open_path(*git_program_, parent_root / declared->path);
  if (!opened) return std::unexpected(opened.error());
  // A submodule folder that is a symbolic link may lead anywhere; only a
  // repository that really lies inside the parent is its submodule.
  std::error_code root_error;
  auto opened_root = std::filesystem::weakly_canonical(opened->root, root_error);
  if (root_error) opened_root = opened->root;
  if (!is_strictly_within(opened_root, parent_root)) {
    return std::unexpected(KvrError::invalid_input("submodule resolved outside its parent repository"));
  }

  auto existing = catalogue_.find_by_hash(opened->canonical_hash);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) {
    opened->repository.type = git_domain::RepositoryType::Submodule;
    opened->repository.parent_repository_id = parent_repository_id;
    opened->repository.parent_submodule_path = declared->path;
    return catalogue_.add(*opened);
  }

  // Catalogued before (on its own or as this submodule): it keeps its id,
  // name, monitoring flag, remotes and times and becomes the parent's entry.
  auto record = std::move(**existing);
  record.type = git_domain::RepositoryType::Submodule;
  record.parent_repository_id = parent_repository_id;
  record.parent_submodule_path = declared->path;
  if (auto replaced = catalogue_.replace(record); !replaced) return std::unexpected(replaced.error());
  auto stored = catalogue_.get(record.id);
  if (stored && *stored) return std::move(**stored);
  return record;
}

}  // namespace app_core
