#pragma once
// Real repositories captured into real capsules: a GitCli over a GitRepo
// fixture, with the process's HOME pointed at the fixture's isolated one so
// the runner (which passes HOME on to git) never reads the user's config.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/sha256.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "store_fixture.hpp"

namespace capsule_testing {

namespace fs = std::filesystem;

using kovra_testing::ScopedHome;

inline git_native_adapter::GitCli cli_for(const fs::path& folder) { return git_native_adapter::GitCli("git", folder); }

// Every file below a capsule folder, as "/"-separated relative names.
inline std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.insert(e.path().lexically_relative(dir).generic_string());
  }
  return out;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The version text the manifest records: what `git --version` prints after
// "git version ".
inline std::string git_version_text() {
  auto r = kovra_testing::run_command({"git", "--version"});
  std::string v = r.out.substr(std::string("git version ").size());
  return v.substr(0, v.find_first_of(" \n"));
}

}  // namespace capsule_testing
