#pragma once
// The per-repository cache of the runner's configuration plan.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "git_native_adapter/program_config.hpp"

namespace git_native_adapter::program_config {

// Keyed by program and folder; one lives in each Caches. An entry is used
// only while the configuration it was read from has the identity it had then
// (see configuration_identity.hpp) and every other file it watches (the
// submodules' folders, the index) is unchanged; the lock is never held
// across a file-system look or a git run.
class PlanCache {
 public:
  void clear();
  struct Cached {
    std::shared_ptr<const Plan> plan;
    // The index and the submodule entries it held; checked by the caller.
    std::optional<FileIdentity> index;
    std::string index_signature;
  };
  // The entry while the configuration of the repository found from
  // `folder` and every file it watches are unchanged.
  std::optional<Cached> find(const std::string& key, const std::filesystem::path& folder);
  // `configuration` is the identity taken before the read; empty keeps
  // nothing.
  void store(const std::string& key, std::string configuration, std::vector<FileIdentity> files,
             std::shared_ptr<const Plan> plan, std::optional<FileIdentity> index = std::nullopt,
             std::string index_signature = {});
  // The index changed without changing its submodule entries.
  void refresh_index(const std::string& key, FileIdentity index);
  static void count_read();

  // The repository-scope entries read from one submodule's Git folder, kept
  // the same way, so a change of the superproject alone does not list every
  // submodule again.
  std::optional<std::vector<ScopedEntry>> find_listing(const std::string& key, const std::filesystem::path& git_dir);
  void store_listing(const std::string& key, std::string configuration, std::vector<FileIdentity> files,
                     std::vector<ScopedEntry> entries);

 private:
  struct Entry {
    std::string configuration;
    std::vector<FileIdentity> files;
    std::shared_ptr<const Plan> plan;
    std::optional<FileIdentity> index;
    std::string index_signature;
  };
  struct Listing {
    std::string configuration;
    std::vector<FileIdentity> files;
    std::vector<ScopedEntry> entries;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace git_native_adapter::program_config
