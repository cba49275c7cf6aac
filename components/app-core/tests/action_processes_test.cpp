// How many git processes the user's actions cost through the application
// core as the program assembles it (checkpoint store, policy evaluation and
// flight recorder included), counted with a `git` that logs every run: a
// change that adds a process to a discard, a reset, a status refresh or a
// commit fails here, not only on a large repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "app_core_fixture.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/program_config.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using testing::CoreTest;
using testing::trimmed;

class ActionProcesses : public CoreTest {
 protected:
  ActionProcesses() {
    for (int i = 0; i < 6; ++i) {
      repo_.commit_file("d/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n", "c" + std::to_string(i));
    }
  }

  void SetUp() override {
    git_runtime::ResolvedGitRuntime runtime = testing::system_runtime();
    runtime.path = git_.program();
    auto core = AppCore::assemble(db_path(), runtime, std::nullopt, sink_, {});
    ASSERT_TRUE(core.has_value()) << core.error().debug_string();
    core_ = std::move(*core);
    repository_ = add(repo_);
    // Racily clean index entries settle first, as in a repository open for
    // more than a second, so every count is of the same work.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    repo_.git({"status", "--porcelain"});
    // The first status refresh of a repository records the flight
    // recorder's baseline; the counts below are of later actions.
    ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  }

  // The git processes `action` starts, by subcommand: those the logging git
  // saw and the runner's reads of a repository's configuration (handed to
  // the real git unlogged).
  template <class F>
  std::map<std::string, int> processes(F&& action) {
    git_.clear();
    const auto config_reads = git_native_adapter::program_config::reads_so_far();
    action();
    std::map<std::string, int> runs;
    const auto reads = git_native_adapter::program_config::reads_so_far() - config_reads;
    if (reads > 0) runs["config"] = static_cast<int>(reads);
    for (const auto& run : git_.subcommands()) ++runs[run];
    last_runs_ = git_.runs();
    // The checkpoint's patches are counted apart from the other diffs (a
    // check's diff-index, say), whose counts the tests pin separately.
    for (const std::string& line : last_runs_) {
      if (!is_patch_read(line)) continue;
      const std::string subcommand = line.substr(0, line.find(' '));
      if (--runs[subcommand] == 0) runs.erase(subcommand);
      ++runs["patch"];
    }
    return runs;
  }

  // Whether a tracked file's modification time is not older than the
  // index's in whole seconds, which makes its entry racily clean.
  [[nodiscard]] bool racily_clean_entries() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto index = fs::last_write_time(repo_.path() / ".git" / "index", ec);
    if (ec) return true;
    const auto seconds = [](fs::file_time_type t) {
      return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    for (const auto& entry : fs::recursive_directory_iterator(repo_.path() / "d", ec)) {
      if (entry.is_regular_file() && seconds(entry.last_write_time()) >= seconds(index)) return true;
    }
    return false;
  }

  // A checkpoint's read of a staged or an unstaged patch.
  static bool is_patch_read(const std::string& line) {
    return line.starts_with("diff-files -p ") || line.starts_with("diff-index --cached -p ") ||
           line.starts_with("diff ");
  }

  // Runs of the last counted action that walk the whole working tree for
  // its status (a status limited to named paths is not one).
  [[nodiscard]] int whole_tree_statuses() const {
    return static_cast<int>(std::ranges::count_if(last_runs_, [](std::string_view line) {
      // git's own options (--no-optional-locks ...) may come first.
      while (line.starts_with("-")) {
        const auto blank = line.find(' ');
        line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
      }
      return line.starts_with("status ") && line.find(" -- ") == std::string_view::npos;
    }));
  }

  static int total(const std::map<std::string, int>& runs) {
    int n = 0;
    for (const auto& [name, count] : runs) n += count;
    return n;
  }

  static std::string listing(const std::map<std::string, int>& runs) {
    std::string out;
    for (const auto& [name, count] : runs) out += "  " + name + " x" + std::to_string(count) + "\n";
    return out;
  }

  // On this test's repository.
  void plan_and_execute(OperationType type, std::map<std::string, std::string> params, const std::string& request_id) {
    CoreTest::plan_and_execute(repository_.id, type, std::move(params), request_id);
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  kovra_testing::LoggingGit git_;
  git_domain::Repository repository_;
  std::vector<std::string> last_runs_;
};

TEST_F(ActionProcesses, DiscardOfOneFileWithItsCheckpoint) {
  repo_.write("d/f1.txt", "edited\n");
  const auto runs = processes([&] { plan_and_execute(OperationType::Discard, {{"paths", "d/f1.txt"}}, "discard"); });
  EXPECT_EQ(repo_.read("d/f1.txt"), "file 1\n");
  // Planning: the fingerprint reading (0: HEAD and the refs with each
  // branch's upstream were read beside the status that opened the
  // repository, and are taken over while the files git reads them from are
  // unchanged; it names HEAD's branch, its upstream for the policy and the
  // index file the path is looked up in to tell whether it is tracked). The
  // policy's two addresses, the version probe
  // the command's record and the capsule both name, and the capsule's
  // configuration listing were read beside the status that opened the
  // repository (each known while the program and the configuration files
  // are unchanged). Executing: the reading before (0: the plan's, while the
  // files git reads HEAD and the refs from are unchanged) spares the
  // re-plan, the commands (the plan's, built from what the fingerprint
  // covers) and the policy's facts (its verdict is asked again on the
  // plan's); the standard capsule of the path (0: its staged patch is
  // known empty, git's cache of the index's trees naming HEAD's tree, and
  // its unstaged patch is written from the file and the index's entry,
  // where no attributes can change what git stores the file as; a discard
  // moves no ref, so nothing of the history is kept, and the path has no
  // staged content to keep; the folders, HEAD's id length and the refs come from
  // the reading before, and a tracked file where no folder stands has no
  // untracked files to list); the discard itself (1); the reading after
  // takes HEAD and the refs from the reading before (a discard moves none)
  // and the rest from the Git directory and, beside it, the postcondition:
  // whether an operation is left in progress is read from the Git folder,
  // and the discarded path is looked up in the index git just wrote, unless
  // the file's time stamp is the index's own (in a small repository git
  // writes both in the same instant) and only a status of the path can
  // tell. The flight recorder builds its readings around the change on the
  // run's readings before and after and takes the rest from the Git
  // directory: no git process of its own.
  const int path_status = static_cast<int>(runs.count("status") != 0 ? runs.at("status") : 0);
  EXPECT_LE(path_status, 1) << listing(runs);
  EXPECT_EQ(total(runs), 1 + path_status) << listing(runs);
  EXPECT_EQ(whole_tree_statuses(), 0) << listing(runs);
  for (const char* keeping : {"bundle", "cat-file", "fast-import", "update-ref"}) {
    EXPECT_EQ(runs.count(keeping), 0u) << "the first discard of a repository keeps no history\n" << listing(runs);
  }
  EXPECT_EQ(runs.count("symbolic-ref"), 0u) << listing(runs);
  EXPECT_EQ(runs.count("ls-files"), 0u) << "the path is tracked: no untracked files to list\n" << listing(runs);
  // The checkpoint asks git for no patch at all, of the path or the tree.
  EXPECT_EQ(std::ranges::count_if(last_runs_, [](const std::string& line) { return is_patch_read(line); }), 0)
      << listing(runs);

  // The next discard keeps no history either, and its plan and its run
  // take HEAD and the refs over from the readings before: nothing git reads
  // them from changed.
  repo_.write("d/f2.txt", "edited\n");
  const auto next = processes([&] { plan_and_execute(OperationType::Discard, {{"paths", "d/f2.txt"}}, "discard-2"); });
  EXPECT_EQ(next.count("bundle"), 0u) << listing(next);
  const int next_status = static_cast<int>(next.count("status") != 0 ? next.at("status") : 0);
  EXPECT_LE(next_status, 1) << listing(next);
  EXPECT_EQ(total(next), 1 + next_status)
      << "no bundle, no configuration listing or address read again, neither the runner's nor the capsule's "
         "version probe is repeated, and no reading of HEAD and the refs\n"
      << listing(next);
}

TEST_F(ActionProcesses, HardResetWithItsCheckpoint) {
  repo_.write("d/f2.txt", "edited\n");
  const std::string target = trimmed(repo_.git({"rev-parse", "HEAD~1"}));
  const auto runs = processes(
      [&] { plan_and_execute(OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}}, "reset"); });
  EXPECT_EQ(repo_.head(), target);
  // The plan's status leaves out untracked files, which a reset leaves
  // alone, and the re-plan and the checkpoint take it over (nothing changed
  // in the tree or the index since it began); the untracked files in the
  // target's way are looked for only where the working tree differs from
  // the target, which the status and a comparison of the target with HEAD
  // tell at planning and re-planning (one diff-tree each) and one
  // diff-index of the paths the checkpoint's status named tells after the
  // checkpoint, and no listing runs where nothing untracked can stand (each
  // path tracked and on disk as a file); the checkpoint's archive keeps the
  // files in the way; the re-plan takes HEAD's branch from the reading
  // before and its commands serve the run; the reading before is the
  // plan's, the refs' files being unchanged.
  EXPECT_EQ(std::ranges::count(last_runs_, std::string("rev-parse --verify --quiet HEAD~1^{commit}")), 1)
      << "the commands' check of the target and the plan's look-up of it are one run\n"
      << listing(runs);
  EXPECT_EQ(total(runs), 9) << "the flight recorder's readings taken from the run's own, the policy's "
                                "addresses, the version probe, HEAD and the refs and the capsule's configuration "
                                "listing read beside the status that opened the repository, the plan's status "
                                "taken over by the run, the branch's upstream (none) taken from the reading's "
                                "listing, the commits left behind listed and counted in one run, and the moved "
                                "branch checked in the reading after the run\n"
                             << listing(runs);
  EXPECT_EQ(runs.count("rev-list"), 0u) << "a list of fewer than eleven commits is their count\n" << listing(runs);
  EXPECT_EQ(std::ranges::count_if(last_runs_,
                                  [](const std::string& run) { return run.find("@{upstream}") != std::string::npos; }),
            0)
      << "the reading listed the branch without an upstream\n"
      << listing(runs);
  // The plan's status is the screen's, kept by the tree's witness since the
  // repository was opened, with git asked only about the file changed since;
  // the run takes it over.
  EXPECT_EQ(whole_tree_statuses(), 0) << "the plan's asks of the changed paths alone\n" << listing(runs);
  for (const std::string& run : last_runs_) {
    if (is_patch_read(run) || run.starts_with("diff-index ")) {
      EXPECT_NE(run.find(" -- "), std::string::npos) << "a second walk of the whole tree: " << run;
    }
  }
  for (const std::string& run : last_runs_) {
    if (run.starts_with("status ")) {
      EXPECT_NE(run.find("--untracked-files=no"), std::string::npos) << run;
    }
  }
  EXPECT_EQ(runs.at("diff-tree"), 1) << listing(runs);
  EXPECT_EQ(runs.at("diff-index"), 1) << "only the check after the checkpoint\n" << listing(runs);
  EXPECT_EQ(runs.count("ls-files"), 0u) << listing(runs);
  EXPECT_EQ(runs.count("patch"), 0u) << "the checkpoint keeps the paths the reset writes and the unstaged change its "
                                       "status named, that file's patch written from its entry and its bytes: the "
                                       "plan takes its paths from the status, and nothing is staged\n"
                                    << listing(runs);

  // The checkpoint keeps the commits it names in the repository with one
  // run, whatever the size of the history: their types are read from the
  // object files, and the small commit that holds them is written there;
  // git makes its ref. The next reset does the same, never a bundle.
  EXPECT_EQ(runs.count("bundle"), 0u) << listing(runs);
  EXPECT_EQ(runs.count("cat-file"), 0u) << listing(runs);
  EXPECT_EQ(runs.count("fast-import"), 0u) << listing(runs);
  EXPECT_EQ(runs.at("update-ref"), 1) << listing(runs);
  repo_.write("d/f3.txt", "committed\n");
  repo_.git({"commit", "-q", "-a", "-m", "to reset"});
  // A file written in the same second as the index that records it is
  // racily clean: its cached data cannot tell an edit made in that second,
  // so its content is hashed, as git itself does. Whether the reset, the
  // edit and the commit fall in one second is the clock's doing; those
  // hashes are counted apart.
  const bool racy = racily_clean_entries();
  auto next = processes(
      [&] { plan_and_execute(OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}}, "reset-2"); });
  if (racy) {
    // At most one hash per file of the tree.
    EXPECT_LE(next.count("hash-object") != 0 ? next.at("hash-object") : 0, 6) << listing(next);
    next.erase("hash-object");
  } else {
    EXPECT_EQ(next.count("hash-object"), 0u) << listing(next);
  }
  EXPECT_EQ(repo_.head(), target);
  EXPECT_EQ(next.count("bundle"), 0u) << listing(next);
  EXPECT_EQ(next.count("fast-import"), 0u) << listing(next);
  EXPECT_EQ(next.at("update-ref"), 1) << listing(next);
  // The plan's reading lists the refs alone (the folders are known), and
  // the run takes it over. The plan's status is the first reset's, kept by
  // the tree's witness, with only the paths that may read differently
  // since looked at again: those the reset, the edit and the commit wrote,
  // and those where HEAD's commit changed (one diff-tree, and no walk of
  // every file). Each of them reads clean (its index entry is HEAD's, its
  // file what the entry's cached data says), so git's status is not asked
  // about them; nor, after the checkpoint, is a diff-index asked where the
  // reset writes: the index and the disk tell it.
  EXPECT_EQ(total(next), 9) << "neither version probe is repeated, nor the policy's addresses at the re-plan, "
                                "and a tree without changes needs no patch\n"
                              << listing(next);
  EXPECT_EQ(next.count("status"), 0u) << listing(next);
  EXPECT_EQ(next.count("diff-index"), 0u) << listing(next);
  EXPECT_EQ(whole_tree_statuses(), 0) << "the status is asked of the changed paths alone\n" << listing(next);
  EXPECT_EQ(next.count("ls-files"), 0u) << "never a listing of untracked files\n" << listing(next);
  for (const std::string& run : last_runs_) {
    if (run.starts_with("ls-files")) {
      EXPECT_NE(run.find(" -- "), std::string::npos) << run;
    }
  }
}

// The undo of a run restores the run's checkpoint; the checkpoint the
// undo takes first keeps the paths it puts back, not the whole tree, and
// the repository is read once before and once after.
// A switch plans on the paths the two commits differ in and keeps them in a
// light checkpoint. What the refs and the objects decide is asked once per
// plan and kept for the re-plan and the check after the checkpoint; where
// the index and the files settle what the checkout meets, no git compares
// the target with the working tree; the reading after the run answers for
// where HEAD went.
TEST_F(ActionProcesses, SwitchWithItsCheckpoint) {
  repo_.git({"branch", "side", "HEAD~2"});
  const std::string side = trimmed(repo_.git({"rev-parse", "side"}));
  const auto runs =
      processes([&] { plan_and_execute(OperationType::SwitchBranch, {{"ref", "side"}}, "switch-1"); });
  EXPECT_EQ(repo_.head(), side);
  EXPECT_EQ(trimmed(repo_.git({"symbolic-ref", "HEAD"})), "refs/heads/side");
  std::string lines;
  for (const std::string& run : last_runs_) lines += "  " + run + "\n";
  EXPECT_EQ(runs.count("diff-index"), 0u) << lines;
  EXPECT_EQ(whole_tree_statuses(), 0) << lines;
  for (const std::string& run : last_runs_) {
    EXPECT_NE(run, "rev-parse --verify --quiet refs/heads/side") << "a ref the plan's reading listed";
    EXPECT_NE(run, "rev-parse --verify --quiet HEAD") << "where HEAD went, which the reading after the run lists";
  }
  // The plan's reading (1: the refs alone, a branch having been made since
  // the repository was opened; its folders were read beside the status that
  // opened it), the target checked by the commands and resolved by the
  // plan in one run, the two trees compared and the checkout. The
  // checkpoint reads no patch: its files match the index (no unstaged
  // patch), and the index holds HEAD's entries of them, which the two
  // trees' comparison gave (no staged patch). The
  // reading after it lists no ref: the checkout wrote HEAD's file alone,
  // and HEAD is read from it against the refs read before. The policy's
  // two addresses, the version probe and the checkpoint's settings were
  // read beside the status that opened the repository.
  EXPECT_EQ(std::ranges::count(last_runs_, std::string("rev-parse --verify --quiet side^{commit}")), 1) << lines;
  EXPECT_EQ(runs.contains("for-each-ref") ? runs.at("for-each-ref") : 0, 1) << lines;
  EXPECT_EQ(runs.count("patch"), 0u) << lines;
  EXPECT_EQ(total(runs), 4) << lines;
}

TEST_F(ActionProcesses, UndoOfADiscardAndOfAHardReset) {
  const auto run = [&](const std::string& id, OperationType type, std::map<std::string, std::string> params) {
    git_domain::operations::PlanOperationRequest request;
    request.request_id = id;
    request.repository_id = repository_.id;
    request.type = type;
    request.intent = "do it";
    request.parameters = std::move(params);
    auto preview = core_->operation_plan(request);
    EXPECT_TRUE(preview.has_value()) << preview.error().debug_string();
    auto done = core_->operation_execute({preview ? preview->operation_id.value_or("") : "", git_domain::time::iso_now()});
    EXPECT_TRUE(done.has_value() && done->checkpoint_id) << (done ? "" : done.error().debug_string());
    return done && done->checkpoint_id ? *done->checkpoint_id : std::string();
  };
  const auto undo = [&](const std::string& checkpoint) {
    git_domain::operations::RestoreRequest request;
    request.repository_id = repository_.id;
    request.checkpoint_id = checkpoint;
    request.domains = {git_domain::operations::CapsuleDomain::Complete};
    auto done = core_->operation_restore(request);
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
    EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  };
  const auto patches_only_of = [&](std::string_view path) {
    for (const std::string& line : last_runs_) {
      if (is_patch_read(line)) {
        EXPECT_TRUE(line.ends_with(" -- :(literal)" + std::string(path))) << line;
      }
    }
  };

  repo_.write("d/f1.txt", "edited\n");
  const std::string discard = run("discard", OperationType::Discard, {{"paths", R"(["d/f1.txt"])"}});
  ASSERT_EQ(repo_.read("d/f1.txt"), "file 1\n");
  const auto discard_undone = processes([&] { undo(discard); });
  EXPECT_EQ(repo_.read("d/f1.txt"), "edited\n");
  // The reading before (0: the discard's own, the files git reads HEAD and
  // the refs from being unchanged), the checkpoint of the discarded path
  // (0: as the discard's own, its patches are known or written here; the
  // folders, refs and the configuration listing come from the reading and
  // earlier capsules, and a restore that moves no ref keeps no history),
  // the file written from the index and its change applied again (2), and
  // the file it wrote hashed as git stores it, to tell that the change
  // landed on the content it was made against (0: no attributes apply to
  // it and it holds no carriage return, so git stores its very bytes and
  // it is hashed here). In
  // a small repository the file and the index are often written in one
  // instant, so only git can tell the file is the index's; otherwise the
  // unstaged patch and the write are spared (each 0 or 1 here). No ref
  // moved, so no object is looked for and the reading after takes the refs
  // from the reading before; the index is read here, never listed by git.
  const auto runs_of = [&](const char* name) { return discard_undone.count(name) != 0 ? discard_undone.at(name) : 0; };
  EXPECT_EQ(runs_of("patch"), 0) << listing(discard_undone);
  EXPECT_LE(runs_of("checkout-index"), 1) << listing(discard_undone);
  EXPECT_EQ(runs_of("hash-object"), 0) << listing(discard_undone);
  EXPECT_EQ(total(discard_undone) - runs_of("patch") - runs_of("checkout-index"), 1) << listing(discard_undone);
  EXPECT_EQ(whole_tree_statuses(), 0) << listing(discard_undone);
  EXPECT_EQ(discard_undone.count("ls-files"), 0u) << listing(discard_undone);
  patches_only_of("d/f1.txt");

  repo_.git({"checkout", "-q", "--", "d/f1.txt"});
  const std::string before_reset = repo_.head();
  const std::string reset = run("reset", OperationType::Reset, {{"mode", "hard"}, {"target", "HEAD~1"}});
  ASSERT_NE(repo_.head(), before_reset);
  const auto reset_undone = processes([&] { undo(reset); });
  EXPECT_EQ(repo_.head(), before_reset);
  EXPECT_EQ(repo_.read("d/f5.txt"), "file 5\n");
  // The reading before (0: the reset's reading after, taken over), the
  // checkpoint of the one file the two commits
  // differ in (its staged patch is known empty, git's cache of the index's
  // trees naming HEAD's tree, and the index has no entry of it, so it has
  // no unstaged change to ask git for; the history the branch's move can
  // leave behind, its objects' types read from the object files and the
  // commit that holds them written there, git making its ref: 1), whether
  // the branch's old commit is still there (0: found in the object files),
  // the branch moved back (1), that file written from the index (1) and the
  // reading after (1). No
  // whole-tree status, patch or listing of untracked files: which tracked
  // files differ from the index is read from the index's cached file data.
  // The checkpoint keeps the entries of the paths the reset wrote, not the
  // whole index: the one that differs is put back by git (1). The one
  // whole-tree status (1) is the result's list of what the undo left as it
  // was outside the checkpoint's paths (an edit or a new file made since):
  // only a walk of the tree can name a new untracked file.
  EXPECT_EQ(total(reset_undone), 6) << listing(reset_undone);
  EXPECT_EQ(reset_undone.count("cat-file"), 0u) << listing(reset_undone);
  EXPECT_EQ(whole_tree_statuses(), 1) << listing(reset_undone);
  EXPECT_EQ(reset_undone.count("ls-files"), 0u) << listing(reset_undone);
  patches_only_of("d/f5.txt");
}

TEST_F(ActionProcesses, StatusRefreshOfACleanAndADirtyTree) {
  auto clean = processes([&] { ASSERT_TRUE(core_->repository_status(repository_.id).has_value()); });
  // The status, and the flight recorder's reading, which hashes that status
  // and takes its stash list, HEAD and Git directory instead of reading its
  // own, and keeps its worktree list while their records are unchanged:
  // only the refs are its own. Where the repository lives is known from the
  // refresh that opened it while the files git finds it by are unchanged; a
  // repository with no linked worktree lists its one worktree from the
  // status. The remotes and the configuration values the status shows are
  // not read again while no configuration file changed, nor the stash list
  // while the stash's log and ref are unchanged.
  EXPECT_EQ(total(clean), 2) << listing(clean);
  EXPECT_EQ(clean.count("remote"), 0u) << listing(clean);
  EXPECT_EQ(clean.count("config"), 0u) << listing(clean);
  EXPECT_EQ(clean.count("stash"), 0u) << listing(clean);
  EXPECT_EQ(clean.count("worktree"), 0u) << listing(clean);
  EXPECT_EQ(clean.count("rev-parse"), 0u) << listing(clean);
  EXPECT_EQ(whole_tree_statuses(), 1) << listing(clean);
  repo_.write("d/f3.txt", "edited\n");
  repo_.write("new.txt", "new\n");
  auto dirty = processes([&] { ASSERT_TRUE(core_->repository_status(repository_.id).has_value()); });
  EXPECT_EQ(total(dirty), 3) << "and the line counts of the one modified file\n" << listing(dirty);
  EXPECT_EQ(dirty.count("rev-parse"), 0u) << listing(dirty);
  EXPECT_EQ(whole_tree_statuses(), 1) << listing(dirty);
}

// What a refresh no longer reads by itself (the remotes, HEAD, the
// worktrees) is still seen when it changes outside the program between two
// refreshes.
TEST_F(ActionProcesses, ChangesMadeOutsideBetweenTwoRefreshesAreSeen) {
  const auto events_of = [&](git_domain::flight::FlightEventType type) {
    auto listed = core_->flight_list(repository_.id, 100);
    EXPECT_TRUE(listed.has_value());
    if (!listed) return 0L;
    return static_cast<long>(std::ranges::count_if(*listed, [&](const auto& e) { return e.type == type; }));
  };
  const auto remotes = [&] {
    std::vector<std::string> names;
    auto listed = core_->catalogue_list();
    EXPECT_TRUE(listed.has_value());
    if (!listed) return names;
    for (const auto& entry : *listed) {
      if (entry.id != repository_.id) continue;
      for (const auto& remote : entry.remotes) names.push_back(remote.name + " " + remote.url_redacted);
    }
    return names;
  };
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());

  repo_.git({"remote", "add", "upstream", "https://example.invalid/one.git"});
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  EXPECT_EQ(remotes(), std::vector<std::string>{"upstream https://example.invalid/one.git"});
  // Within the same instant as the listing, and again later.
  repo_.git({"remote", "set-url", "upstream", "https://example.invalid/two.git"});
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  EXPECT_EQ(remotes(), std::vector<std::string>{"upstream https://example.invalid/two.git"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  repo_.git({"remote", "remove", "upstream"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  EXPECT_TRUE(remotes().empty());

  // The configuration values and the stash list the status shows.
  repo_.git({"config", "core.sparseCheckout", "true"});
  auto sparse = core_->repository_status(repository_.id);
  ASSERT_TRUE(sparse.has_value());
  EXPECT_TRUE(sparse->sparse_checkout);
  repo_.git({"config", "core.sparseCheckout", "false"});
  repo_.write("d/f1.txt", "parked\n");
  repo_.git({"stash", "push", "-q", "-m", "parked"});
  auto parked = core_->repository_status(repository_.id);
  ASSERT_TRUE(parked.has_value());
  EXPECT_FALSE(parked->sparse_checkout);
  ASSERT_EQ(parked->stashes.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  repo_.git({"stash", "drop", "-q"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto dropped = core_->repository_status(repository_.id);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(dropped->stashes.empty());

  const auto head_events = events_of(git_domain::flight::FlightEventType::HeadChange);
  repo_.git({"switch", "-q", "-c", "side"});
  auto switched = core_->repository_status(repository_.id);
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(std::get<git_domain::BranchHead>(switched->head).ref, "refs/heads/side");
  EXPECT_GT(events_of(git_domain::flight::FlightEventType::HeadChange), head_events);
  // Back to a branch that was there: only HEAD's file changes, and the refs
  // read before are taken over; where HEAD went is still seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  repo_.git({"switch", "-q", "main"});
  auto back = core_->repository_status(repository_.id);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<git_domain::BranchHead>(back->head).ref, "refs/heads/main");
  const auto recorded = core_->flight()->reconciler()->baseline(repository_.id);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->head_ref, std::optional<std::string>("refs/heads/main"));
  EXPECT_EQ(recorded->head, std::optional<std::string>(trimmed(repo_.git({"rev-parse", "main"}))));
  repo_.git({"switch", "-q", "side"});

  const auto worktree_events = events_of(git_domain::flight::FlightEventType::WorktreeChange);
  const auto linked = repo_.home() / "linked";
  repo_.git({"worktree", "add", "-q", linked.string(), "main"});
  auto added = core_->repository_status(repository_.id);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->worktrees.size(), 2u);
  EXPECT_EQ(events_of(git_domain::flight::FlightEventType::WorktreeChange), worktree_events + 1);
  const auto recorded_worktrees = [&] {
    auto baseline = core_->flight()->reconciler()->baseline(repository_.id);
    return baseline ? baseline->worktrees.size() : 0u;
  };
  EXPECT_EQ(recorded_worktrees(), 2u);
  // A second alike event so soon is folded into the first; the recorder's
  // reading shows the removal.
  repo_.git({"worktree", "remove", linked.string()});
  auto removed = core_->repository_status(repository_.id);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->worktrees.size(), 1u);
  EXPECT_EQ(recorded_worktrees(), 1u);
}

// A refresh's reading (taken over from the screen's status) and a reading
// the flight recorder takes alone, on a watch notice, describe an unchanged
// repository the same way: alternating them records nothing, while a real
// stash change between them still shows.
TEST_F(ActionProcesses, ARefreshAndAWatchReadingAgreeOnAnUnchangedRepository) {
  repo_.write("d/f0.txt", "parked\n");
  repo_.git({"stash", "push", "-q", "-m", "parked"});
  repo_.write("d/f1.txt", "parked too\n");
  repo_.git({"stash", "push", "-q", "-m", "parked too"});
  const auto events = [&] {
    auto listed = core_->flight_list(repository_.id, 100);
    EXPECT_TRUE(listed.has_value());
    return listed ? listed->size() : 0u;
  };
  const auto watch_reading = [&] {
    auto outcome = core_->flight()->reconciler()->reconcile(
        git_native_adapter::GitCli(testing::system_git(), repo_.path()), repository_.id,
        flight_recorder::reconciler::ReconcileTrigger::Watcher);
    EXPECT_TRUE(outcome.has_value());
  };
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  watch_reading();
  const std::size_t settled = events();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
    watch_reading();
  }
  EXPECT_EQ(events(), settled) << "an unchanged repository recorded events";

  repo_.git({"stash", "drop", "-q"});
  ASSERT_TRUE(core_->repository_status(repository_.id).has_value());
  EXPECT_EQ(events(), settled + 2) << "refs/stash moved and the stash list changed";
}

TEST_F(ActionProcesses, CommitOfStagedChanges) {
  repo_.write("d/f4.txt", "edited\n");
  repo_.git({"add", "d/f4.txt"});
  git_domain::CommitRequest request;
  request.request_id = "commit-1";
  request.message = "Edit f4";
  request.profile_id = "repository-git-config";
  request.expected_index_tree_oid = trimmed(repo_.git({"write-tree"}));
  request.expected_staged_paths = {"d/f4.txt"};
  request.expected_head_ref = "refs/heads/main";
  request.expected_head_oid = repo_.head();
  const auto runs = processes([&] {
    auto done = core_->repository_commit(repository_.id, request);
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
  });
  // The basis check (6), the plan's reading (0: read beside the status that
  // opened the repository, the files git reads HEAD and the refs from being
  // unchanged since) which also stands for the reading before the run and
  // names the branch and its upstream for the policy and the branch lease,
  // the policy's two addresses (2), the
  // commit (2; the version probe was asked beside the status that opened
  // the repository), the reading after (1: the refs; the folders are the
  // plan's reading's) and the postconditions (2).
  EXPECT_EQ(total(runs), 13) << listing(runs);
  EXPECT_EQ(whole_tree_statuses(), 0) << listing(runs);
  EXPECT_EQ(runs.at("for-each-ref"), 1) << "the ref listing after the commit alone\n" << listing(runs);
  EXPECT_EQ(runs.count("symbolic-ref"), 1u) << listing(runs);
}

}  // namespace
}  // namespace app_core
