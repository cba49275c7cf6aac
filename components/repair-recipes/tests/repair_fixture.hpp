/*
 * Builds the surroundings a repair runs in: a scratch git repository plus a temporary folder with
 * the app database and the checkpoint folder, wired into an orchestrator, a doctor and a recipe
 * runner. A test damages the repository, then either scans it and hands a finding group to the
 * doctor, or captures evidence and calls the runner through run_direct. The parts work on clones
 * of one store, so rows can read back what a repair journaled. Fixture members are initialised in
 * declaration order and later ones use earlier ones, so that order must stay.
 */
#pragma once
// A real app database, checkpoint store, orchestrator and doctor around a
// throw-away repository, with helpers to read the tables a repair writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "checkpoint_store/checkpoint_store.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "operation_orchestrator/orchestrator.hpp"
#include "operation_orchestrator/services.hpp"
#include "repair_engine/doctor.hpp"
#include "repair_engine/evidence.hpp"
#include "repair_recipes/runner.hpp"

namespace repair_test {

namespace fs = std::filesystem;

class NoEvents final : public operation_orchestrator::OrchestratorEvents {
 public:
  void progress(const git_domain::OperationProgressEvent&) override {}
  void changed(const std::string&) override {}
};

inline app_store::Store open_store(const fs::path& path) {
  // Throws instead of asserting: the result initialises a fixture member, and a fatal gtest
  // assertion cannot be used in a function that returns a value.
  auto store = app_store::Store::open(path);
  if (!store) throw std::runtime_error(store.error().to_text());
  return std::move(*store);
}

// Every file below a folder with its bytes, for "nothing changed" checks.
inline std::vector<std::pair<std::string, std::string>> tree_snapshot(const fs::path& root,
                                                                      const std::vector<std::string>& skip = {}) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    bool skipped = false;
    // A skip entry is compared as a plain text prefix of the relative path, so ".git/logs" covers
    // the folder and what lies below it.
    for (const auto& prefix : skip) skipped = skipped || relative.starts_with(prefix);
    if (skipped) {
      // Keeps the iterator from walking into a skipped folder, whose contents would be dropped by
      // the same prefix anyway.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Folders add no entry of their own, so an empty folder that appears or vanishes does not show
    // in the comparison.
    if (it->is_regular_file()) out.emplace_back(relative, kovra_testing::read_file(it->path()));
  }
  // Directory iteration has no defined order; without the sort two equal trees could compare as
  // different.
  std::sort(out.begin(), out.end());
  return out;
}

// What a repair may touch, for the check that it touched nothing else:
// refs (but the application's own refs/kovra/ bookkeeping) with HEAD, the
// index as git lists it, the repository's own configuration, and every
// file of the working tree.
struct RepoSnapshot {
  std::map<std::string, std::string> refs;
  std::string head;
  std::string index;
  std::vector<std::string> config;
  std::vector<std::pair<std::string, std::string>> work_tree;

  friend bool operator==(const RepoSnapshot&, const RepoSnapshot&) = default;
};

// gtest finds this by name and calls it when a comparison of snapshots fails. File contents are
// given as sizes to keep the message readable.
inline void PrintTo(const RepoSnapshot& s, std::ostream* os) {
  *os << "head=" << s.head << "\nrefs:";
  for (const auto& [name, oid] : s.refs) *os << "\n  " << name << " " << oid;
  *os << "\nindex:\n" << s.index << "config:";
  for (const auto& line : s.config) *os << "\n  " << line;
  *os << "\nfiles:";
  for (const auto& [path, bytes] : s.work_tree) *os << "\n  " << path << " (" << bytes.size() << " bytes)";
}

inline RepoSnapshot snapshot(kovra_testing::GitRepo& repo) {
  RepoSnapshot s;
  std::istringstream refs(repo.git({"for-each-ref", "--format=%(refname) %(objectname)"}));
  for (std::string line; std::getline(refs, line);) {
    // A ref name cannot contain a blank, so the first one ends it: in "refs/heads/main 1a2b" it is
    // at 15, the name is characters 0 to 14 and the id starts at 16.
    const auto blank = line.find(' ');
    if (line.starts_with("refs/kovra/")) continue;
    s.refs[line.substr(0, blank)] = line.substr(blank + 1);
  }
  // On a branch this is the ref name followed by the commit id; on a detached HEAD the first
  // command prints nothing and the id stands alone. Detaching at the same commit therefore still
  // counts as a change.
  s.head = repo.git_result({"symbolic-ref", "-q", "HEAD"}).out + repo.git_result({"rev-parse", "-q", "--verify", "HEAD"}).out;
  s.index = repo.git({"ls-files", "--stage"});
  std::istringstream config(repo.git({"config", "--local", "--list"}));
  for (std::string line; std::getline(config, line);) s.config.push_back(line);
  s.work_tree = tree_snapshot(repo.path(), {".git"});
  return s;
}

class RepairFixture : public ::testing::Test {
 protected:
  // Writing to a git child that has already exited then gives an error to handle instead of a
  // signal that ends the test program.
  void SetUp() override { git_native_adapter::ignore_sigpipe(); }

  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  kovra_testing::TempDir dir{"kovra-repair-db"};
  app_store::Store store = open_store(dir.path() / "app.db");
  std::shared_ptr<flight_recorder::FlightRecorder> recorder =
      std::make_shared<flight_recorder::FlightRecorder>(store);
  // The orchestrator below gets its own CheckpointStore on this same folder, so a test can list
  // here the capsules that a run created.
  checkpoint_store::CheckpointStore capsules{dir.path() / "capsules", store.clone()};
  operation_orchestrator::Orchestrator orchestrator = operation_orchestrator::Orchestrator::with_flight(
      store.clone(), checkpoint_store::CheckpointStore(dir.path() / "capsules", store.clone()),
      std::make_shared<NoEvents>(), 30, nullptr);
  repair_engine::Doctor doctor{store.clone()};
  repair_recipes::CatalogueRunner runner;

  [[nodiscard]] git_native_adapter::GitCli git() const { return git_native_adapter::GitCli("git", repo.path()); }

  git_domain::doctor::HealthReport scan() {
    auto report = doctor.scan("repo-1", git(), false, *recorder, capsules, repair_recipes::recipe_lookup());
    // A failed scan is recorded without ending the test; the empty report returned next makes
    // group_for answer null, which callers assert on.
    EXPECT_TRUE(report.has_value()) << report.error().to_text();
    return report.value_or(git_domain::doctor::HealthReport{});
  }

  // The group of the report whose findings recommend `recipe_id`.
  static const git_domain::doctor::FindingGroup* group_for(const git_domain::doctor::HealthReport& report,
                                                           const std::string& recipe_id) {
    for (const auto& group : report.groups) {
      // Points into the caller's report, so the report must outlive the use of the group.
      if (group.recommended_recipe_id == recipe_id) return &group;
    }
    return nullptr;
  }

  // Rows of a query as texts; NULL reads as "NULL".
  std::vector<std::vector<std::string>> rows(std::string_view sql) {
    std::vector<std::vector<std::string>> out;
    // Held until the rows are read, since the statement works on the guarded connection.
    auto guard = store.lock();
    auto stmt = app_store::Statement::prepare(guard->connection(), sql);
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) return out;
    while (stmt->step().value_or(false)) {
      std::vector<std::string> row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        // The outer test is for a failed read, the inner one for SQL NULL; a column without text
        // is then tried as an integer.
        if (auto t = stmt->optional_text(i); t && *t) {
          row.push_back(**t);
        } else if (auto n = stmt->int64(i)) {
          row.push_back(std::to_string(*n));
        } else {
          row.push_back("NULL");
        }
      }
      out.push_back(row);
    }
    return out;
  }

  // A merge of two branches that changed the same line, stopped on the
  // conflict.
  void interrupted_merge() {
    repo.commit_file("f.txt", "base\n", "base");
    repo.git({"checkout", "-b", "topic"});
    repo.commit_file("f.txt", "topic\n", "topic change");
    repo.git({"checkout", "main"});
    repo.commit_file("f.txt", "main\n", "main change");
    // The conflict is the wanted outcome, so exit code 0 is the failure. A fatal assertion here
    // returns from this helper but not from the calling test.
    ASSERT_NE(repo.git_result({"merge", "topic"}).exit_code, 0);
    ASSERT_TRUE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
  }

  // A run straight through the runner, on evidence captured now (possibly
  // edited by the caller first).
  git_domain::Result<repair_engine::runner::RunOutcome> run_direct(
      const std::string& recipe_id, const repair_engine::evidence::EvidencePack& pack,
      std::vector<std::string> finding_ids = {}, bool safe_mode = false,
      std::optional<std::string> flight_ref = std::nullopt, std::optional<std::string> flight_tip = std::nullopt) {
    // The context takes a raw pointer, so the git object is kept in a member; the next run_direct
    // replaces it.
    cli_ = std::make_unique<git_native_adapter::GitCli>(git());
    repair_engine::runner::RunContext context;
    context.finding_ids = std::move(finding_ids);
    context.flight_ref = std::move(flight_ref);
    context.flight_tip = std::move(flight_tip);
    context.orchestrator = &orchestrator;
    context.git = cli_.get();
    context.repository_id = "repo-1";
    context.finding_group_id = "grp-1";
    context.recipe_id = recipe_id;
    context.evidence = &pack;
    context.safe_mode = safe_mode;
    return repair_engine::runner::run_recipe(context);
  }

  std::unique_ptr<git_native_adapter::GitCli> cli_;
};

}  // namespace repair_test
