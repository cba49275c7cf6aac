#pragma once
// The per-repository cache of the runner's configuration plan.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "git_native_adapter/program_config.hpp"

namespace git_native_adapter::program_config {

// Keyed by program and folder. An entry is used only while every file it was
// read from has the identity it had then; the lock is never held across a
// file-system look or a git run.
class PlanCache {
 public:
  static PlanCache& instance();
  std::shared_ptr<const Plan> find(const std::string& key);
  void store(const std::string& key, std::vector<FileIdentity> files, std::shared_ptr<const Plan> plan);
  static void count_read();

 private:
  struct Entry {
    std::vector<FileIdentity> files;
    std::shared_ptr<const Plan> plan;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace git_native_adapter::program_config
