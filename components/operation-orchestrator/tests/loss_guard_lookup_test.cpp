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
#include "operation_orchestrator/loss_guard.hpp"

namespace {

namespace fs = std::filesystem;
using operation_orchestrator::commands::PlannedCommand;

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
    repo.commit_file("base.txt", "base\n", "base");
    repo.git({"checkout", "-q", "-b", "target"});
    for (const auto& file : c.target_files) repo.write(file, "target\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "target"});
    repo.git({"checkout", "-q", "main"});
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
    const std::vector<PlannedCommand> commands{PlannedCommand::cmd({"reset", "--hard", "target"}, "reset")};
    auto listed = operation_orchestrator::restore::files_to_overwrite(git, commands);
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
