// Which untracked and ignored paths a hard reset removes to write its
// target: looked up by name in the target tree, file against folder in both
// directions, with the whole-tree listing kept for names a lookup cannot
// carry.

#include <gtest/gtest.h>

#include <algorithm>

#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "analysis/checkout_writes.hpp"
#include "restore/loss_check.hpp"

namespace {

namespace fs = std::filesystem;
using operation_orchestrator::commands::PlannedCommand;

// What the reset's builder declares for "reset --hard target".
operation_orchestrator::commands::CommandTraits hard_reset_to_target() {
  using operation_orchestrator::commands::CommandTraits;
  return CommandTraits::working_tree().resets_hard_to("target", CommandTraits::Names::TargetAlone).moves_head();
}

// main with "base.txt", and the branch "target" adding `files` to it; main
// checked out.
void commit_base_and_target(kovra_testing::GitRepo& repo, const std::vector<std::string>& files) {
  repo.commit_file("base.txt", "base\n", "base");
  repo.git({"checkout", "-q", "-b", "target"});
  for (const auto& file : files) {
    fs::create_directories((repo.path() / file).parent_path());
    repo.write(file, "target\n");
  }
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "target"});
  repo.git({"checkout", "-q", "main"});
}

TEST(TargetLookup, ListsWhatTheTargetWritesOverInBothDirectionsAndNothingElse) {
  struct Case {
    std::string name;
    std::vector<std::string> target_files;  // added by the target commit
    std::vector<std::string> untracked;     // written in the working tree after
    std::vector<std::string> expected;      // as git lists them
    bool listed_whole;                      // the target tree is listed instead
    // Untracked files are listed in the whole working tree, not only where
    // the target differs from it (too many such paths for one command line).
    bool untracked_listed_whole = false;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 2100; ++i) many.push_back("many/f" + std::to_string(i) + ".txt");
  const std::vector<Case> cases{
      {"a file where the target has a file", {"same.txt"}, {"same.txt"}, {"same.txt"}, false},
      {"a file where the target has a folder", {"notes/inner.txt"}, {"notes"}, {"notes"}, false},
      {"a file below a file of the target", {"build"}, {"build/out.o"}, {"build/out.o"}, false},
      {"a file deep below a file of the target", {"a/b"}, {"a/b/c/d.txt"}, {"a/b/c/d.txt"}, false},
      {"a file beside the target's", {"dir/kept.txt"}, {"dir/mine.txt", "elsewhere.txt"}, {}, false},
      {"a nested repository where the target has a file", {"sub"}, {"sub/.git/HEAD", "sub/x.txt"}, {"sub/"}, false},
      {"a name with a line break", {"line\nbreak/inner.txt"}, {"line\nbreak", "plain"}, {"line\nbreak"}, true},
      {"a file where a target of many paths has a folder", many, {"many", "plain"}, {"many"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovra_testing::GitRepo repo;
    kovra_testing::ScopedHome home{repo.home()};
    commit_base_and_target(repo, c.target_files);
    for (const auto& file : c.untracked) {
      if (file.starts_with("sub/.git/")) {
        repo.git({"init", "-q", (repo.path() / "sub").string()});
        continue;
      }
      fs::create_directories((repo.path() / file).parent_path());
      repo.write(file, "mine\n");
    }

    kovra_testing::LoggingGit logging;
    const git_native_adapter::GitCli git(logging.program(), repo.path());
    const std::vector<PlannedCommand> commands{PlannedCommand::cmd({"reset", "--hard", "target"}, "reset", hard_reset_to_target())};
    auto listed = operation_orchestrator::analysis::files_to_overwrite(git, commands);
    std::ranges::sort(listed);
    EXPECT_EQ(listed, c.expected);
    EXPECT_EQ(logging.count("ls-tree"), c.listed_whole ? 1u : 0u) << testing::PrintToString(logging.runs());
    const auto runs = logging.runs();
    const bool whole = std::ranges::any_of(runs, [](const std::string& run) {
      return run.find("ls-files") != std::string::npos && run.find(" -- ") == std::string::npos;
    });
    EXPECT_EQ(whole, c.untracked_listed_whole) << testing::PrintToString(runs);
  }
}

}  // namespace

namespace {

// A plan has a status of the working tree in hand: the paths where the tree
// differs from the target then come from it and from the target against
// HEAD, with no walk of every tracked file beside the status. Either way
// the same files are found, and no listing of untracked files runs where
// nothing untracked can stand.
TEST(TargetLookup, AStatusInHandFindsWhatTheDiffIndexFinds) {
  struct Case {
    std::string name;
    std::vector<std::string> target_files;  // added by the target commit
    std::string work;                       // shell run in the working tree after
    std::vector<std::string> expected;
    bool listing_runs;  // an "ls-files" looks for untracked files
  };
  const std::vector<Case> cases{
      {"a tracked file edited", {"t.txt"}, "echo more >> base.txt", {}, false},
      {"a tracked file removed", {"t.txt"}, "rm base.txt", {}, false},
      {"a tracked file become a folder", {"t.txt"}, "rm base.txt && mkdir base.txt && echo m > base.txt/inner",
       {"base.txt/inner"}, true},
      {"a staged removal left on disk", {"t.txt"}, "git rm -q --cached base.txt", {"base.txt"}, true},
      {"a staged rename whose old name is made again", {"t.txt"},
       "git mv base.txt moved.txt && echo again > base.txt", {"base.txt"}, true},
      {"a file where the target adds one", {"new.txt"}, "echo m > new.txt", {"new.txt"}, true},
      {"an ignored file where the target adds one", {"a.o"}, "echo '*.o' >> .git/info/exclude && echo m > a.o",
       {"a.o"}, true},
      {"a file where the target adds a folder", {"later/inner.txt"}, "echo m > later", {"later"}, true},
      {"a file beside the target's", {"dir/kept.txt"}, "mkdir -p dir && echo m > dir/mine.txt", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovra_testing::GitRepo repo;
    kovra_testing::ScopedHome home{repo.home()};
    commit_base_and_target(repo, c.target_files);
    ASSERT_EQ(kovra_testing::run_shell(c.work, repo.path()).exit_code, 0);

    const std::vector<PlannedCommand> commands{PlannedCommand::cmd({"reset", "--hard", "target"}, "reset", hard_reset_to_target())};
    kovra_testing::LoggingGit logging;
    const git_native_adapter::GitCli git(logging.program(), repo.path());
    auto by_diff_index = operation_orchestrator::analysis::files_to_overwrite(git, commands);
    std::ranges::sort(by_diff_index);
    EXPECT_EQ(by_diff_index, c.expected);
    EXPECT_EQ(logging.count("ls-files") != 0, c.listing_runs) << testing::PrintToString(logging.runs());

    for (const std::string untracked : {"--untracked-files=no", "--untracked-files=all"}) {
      SCOPED_TRACE(untracked);
      const std::optional<std::string> status = repo.git({"status", "--porcelain=v2", untracked, "-z"});
      const operation_orchestrator::analysis::StatusSource source = [&]() -> const std::optional<std::string>& {
        return status;
      };
      logging.clear();
      auto by_status = operation_orchestrator::analysis::files_to_overwrite(git, commands, &source);
      std::ranges::sort(by_status);
      EXPECT_EQ(by_status, c.expected);
      EXPECT_EQ(logging.count("diff-index"), 0u) << testing::PrintToString(logging.runs());
      EXPECT_EQ(logging.count("ls-files") != 0, c.listing_runs) << testing::PrintToString(logging.runs());
    }
  }
}

// What a hard reset's checkpoint keeps of the files in its way: those the
// ignore rules do not exclude, as the checkpoint's archive takes them.
TEST(TargetLookup, NotIgnoredKeepsWhatTheArchiveWouldTake) {
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repo.commit_file(".gitignore", "build/\n*.o\n!keep.o\n", "ignore rules");
  for (const std::string file : {"build/out.o", "a.o", "keep.o", "plain.txt", ":(top)a.o", "we*ird.o"}) {
    fs::create_directories((repo.path() / file).parent_path());
    repo.write(file, "mine\n");
  }
  const git_native_adapter::GitCli git("git", repo.path());
  const std::vector<std::string> asked{"build/out.o", "a.o", "keep.o", "plain.txt", ":(top)a.o", "we*ird.o"};
  const auto kept = operation_orchestrator::restore::not_ignored(git, asked);
  ASSERT_TRUE(kept.has_value());
  // A name git would read as a pathspec's magic is kept rather than judged
  // by the name it stands for.
  EXPECT_EQ(*kept, (std::vector<std::string>{"keep.o", "plain.txt", ":(top)a.o"}));
  EXPECT_EQ(operation_orchestrator::restore::not_ignored(git, {}), std::vector<std::string>{});
}

}  // namespace
