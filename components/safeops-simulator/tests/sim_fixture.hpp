#pragma once
// Scenario repositories for the rehearsal tests and a snapshot of everything
// a rehearsal must leave alone in the user's repository.

#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "safeops_simulator/simulator.hpp"
#include "strategies.hpp"

namespace sim_test {

namespace fs = std::filesystem;
using git_domain::operations::OperationPreview;
using git_domain::operations::OperationType;
using git_domain::operations::SimulationConfidence;
using git_native_adapter::GitCli;
using repo_reads::Params;

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Everything of the user's repository a rehearsal must not change.
struct RepoSnapshot {
  std::string refs;        // every ref with its object id
  std::string head_file;   // the bytes of .git/HEAD
  std::string index;       // the bytes of .git/index
  std::string worktrees;   // "worktree list --porcelain"
  std::string admin_dirs;  // the folders under .git/worktrees
  std::string stash;       // "stash list" with ids
  std::string status;      // the working tree and index as git sees them
  std::string head_reflog;
  std::string config;      // .git/config
  std::string files;       // every working-tree file (outside .git) with its bytes

  friend bool operator==(const RepoSnapshot&, const RepoSnapshot&) = default;
};

inline RepoSnapshot snapshot(kovra_testing::GitRepo& repo) {
  RepoSnapshot s;
  const fs::path git_dir = repo.path() / ".git";
  s.refs = repo.git({"for-each-ref", "--format=%(refname) %(objectname)"});
  s.head_file = kovra_testing::read_file(git_dir / "HEAD");
  s.index = kovra_testing::read_file(git_dir / "index");
  s.worktrees = repo.git({"worktree", "list", "--porcelain"});
  if (fs::exists(git_dir / "worktrees")) {
    for (const auto& entry : fs::directory_iterator(git_dir / "worktrees")) {
      s.admin_dirs += entry.path().filename().string() + "\n";
    }
  }
  s.stash = repo.git({"stash", "list", "--format=%H %gs"});
  // Without optional locks: status must not refresh the index it measures.
  s.status = repo.git({"--no-optional-locks", "status", "--porcelain=v2", "--untracked-files=all", "-z"});
  s.head_reflog = repo.git({"reflog", "--format=%H %gs"});
  s.config = kovra_testing::read_file(git_dir / "config");
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(repo.path()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[fs::relative(it->path(), repo.path()).string()] = kovra_testing::read_file(it->path());
  }
  for (const auto& [path, bytes] : files) s.files += path + "\n" + bytes + "\n";
  return s;
}

inline void expect_same(const RepoSnapshot& a, const RepoSnapshot& b) {
  EXPECT_EQ(a.refs, b.refs);
  EXPECT_EQ(a.head_file, b.head_file);
  EXPECT_TRUE(a.index == b.index) << "index bytes changed";
  EXPECT_EQ(a.worktrees, b.worktrees);
  EXPECT_EQ(a.admin_dirs, b.admin_dirs);
  EXPECT_EQ(a.stash, b.stash);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.head_reflog, b.head_reflog);
  EXPECT_EQ(a.config, b.config);
  EXPECT_EQ(a.files, b.files);
}

inline bool empty_dir(const fs::path& dir) { return !fs::exists(dir) || fs::is_empty(dir); }

// A planned preview with a marker in every field a strategy may leave alone.
inline OperationPreview planned(OperationType type) {
  OperationPreview p;
  p.intent = "intent";
  p.operation_type = type;
  p.summary = "planned summary";
  p.working_tree_implication = "planned implication";
  p.exact_commands = {"planned command"};
  p.checkpoint_scope = "planned scope";
  p.simulation_confidence = SimulationConfidence::Advisory;
  p.simulation_limitations = "planned limitation";
  return p;
}

// origin (bare) <- repo.
//   main:          c1 (a.txt "one") - c2 (b.txt) - m1 (x.txt) - m2 (y.txt) - m3 (a.txt "ours")
//   clean-side:    c2 - s1 (side.txt)
//   conflict-side: c2 - k1 (a.txt "theirs")
// main is pushed and tracked.
struct Scenario {
  std::unique_ptr<kovra_testing::GitRepo> origin;
  std::unique_ptr<kovra_testing::GitRepo> repo;
  std::map<std::string, std::string> ids;
  kovra_testing::TempDir root{"kovra-sim-root"};
  std::unique_ptr<kovra_testing::ScopedHome> home;  // the repository's isolated home, while the scenario lives
  Params params;

  [[nodiscard]] GitCli git() const { return GitCli("git", repo->path()); }
  [[nodiscard]] fs::path sandbox_root() const { return root.path() / "rehearsal"; }

  git_domain::Result<OperationPreview> simulate(OperationType type) {
    return safeops_simulator::simulate(
        safeops_simulator::SimulationRequest{planned(type), sandbox_root(), git(), "intent", params, type});
  }
};

inline Scenario scenario() {
  Scenario s;
  kovra_testing::GitRepo::Options bare;
  bare.bare = true;
  s.origin = std::make_unique<kovra_testing::GitRepo>(bare);
  s.repo = std::make_unique<kovra_testing::GitRepo>();
  s.home = std::make_unique<kovra_testing::ScopedHome>(s.repo->home());
  git_native_adapter::ignore_sigpipe();
  auto& r = *s.repo;
  s.ids["c1"] = r.commit_file("a.txt", "one\n", "first");
  s.ids["c2"] = r.commit_file("b.txt", "two\n", "second");
  r.branch("clean-side");
  r.branch("conflict-side");
  s.ids["m1"] = r.commit_file("x.txt", "x\n", "main one");
  s.ids["m2"] = r.commit_file("y.txt", "y\n", "main two");
  s.ids["m3"] = r.commit_file("a.txt", "ours\n", "main three");
  r.checkout("clean-side");
  s.ids["s1"] = r.commit_file("side.txt", "side\n", "side one");
  r.checkout("conflict-side");
  s.ids["k1"] = r.commit_file("a.txt", "theirs\n", "conflict one");
  r.checkout("main");
  r.git({"remote", "add", "origin", s.origin->path().string()});
  r.git({"push", "-q", "-u", "origin", "main"});
  return s;
}

// The scenario with everything a careless rehearsal could disturb: a stash
// entry, a staged file, an unstaged change, an untracked file and a second
// worktree.
inline Scenario busy_scenario(kovra_testing::TempDir& other_worktree_parent) {
  Scenario s = scenario();
  auto& r = *s.repo;
  r.write("b.txt", "stashed\n");
  r.git({"stash", "push", "-q", "-m", "kept work"});
  r.write("staged.txt", "staged\n");
  r.git({"add", "staged.txt"});
  r.write("b.txt", "unstaged\n");
  r.write("untracked.txt", "untracked\n");
  r.git({"worktree", "add", "-q", (other_worktree_parent.path() / "other").string(), "clean-side"});
  return s;
}

}  // namespace sim_test
