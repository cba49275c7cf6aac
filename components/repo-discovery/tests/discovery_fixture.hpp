#pragma once
// Shared pieces of the catalogue, open and scan tests: a real app.db in a
// temporary folder, hand-made records, and a way to run a check as an
// unprivileged user so permission refusals happen even when the tests run
// as root.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app_store/store.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_discovery/open.hpp"

namespace discovery_test {

struct AppDb {
  kovra_testing::TempDir dir{"kovra-catalogue"};
  app_store::Store store = open(dir.path() / "app.db");

  static app_store::Store open(const std::filesystem::path& path) {
    auto opened = app_store::Store::open(path);
    if (!opened) {
      ADD_FAILURE() << opened.error().debug_string();
      std::abort();
    }
    return std::move(*opened);
  }
};

// A record as open_path would make it, without running git.
inline repo_discovery::OpenedRepository make_opened(const std::string& id, const std::string& hash,
                                                    const std::string& path = "/work/project") {
  repo_discovery::OpenedRepository opened;
  auto& r = opened.repository;
  r.id = id;
  r.display_name = std::filesystem::path(path).filename().string();
  r.path_alias = path;
  r.workspace_id = "default";
  r.monitoring_enabled = true;
  r.last_activity_at = "2026-01-01T00:00:00Z";
  opened.canonical_hash = hash;
  opened.root = path;
  opened.git_dir = path + "/.git";
  return opened;
}

// Runs `check` in a child process that, when this process is root, first
// becomes the user "nobody"; the child's exit code (0 for success) is
// returned, 255 when it could not be run that way.
inline int run_unprivileged(const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) return 255;
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(255);
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

// Makes every folder from `leaf` up to (and including) `top` searchable and
// readable by everybody, so an unprivileged child can reach the fixture.
inline void open_up(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  fs::permissions(top, fs::perms::all, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }
}

}  // namespace discovery_test
