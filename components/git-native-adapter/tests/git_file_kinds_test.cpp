// Each file of the Git folder the program reads itself, replaced by what a
// copied or unpacked repository can hold in its place: a named pipe, a
// socket, a link to /dev/zero or to a large file, a folder, a large sparse
// file. Every read comes back at once (bounded by a timer, never a fixed
// wait), reads nothing unbounded, and answers as git does on the same
// folder or leaves the question to git.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "git_native_adapter/commit_tree.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/history_state.hpp"
#include "git_native_adapter/in_progress.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/file_stands.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace repo_state = git_native_adapter::repo_state;
using kovra_testing::GitRepo;

using Stand = kovra_testing::FileStand;
using kovra_testing::file_stand_name;

struct GitFileCase {
  std::string file;  // relative to the Git folder; "{object}" is HEAD's commit object
  Stand kind;
  friend void PrintTo(const GitFileCase& c, std::ostream* os) { *os << c.file << "/" << file_stand_name(c.kind); }
};

// What the readers gave back.
struct ReaderAnswers {
  git_native_adapter::HistoryState history;
  std::string configuration_key;
  std::string configuration_identity;
  std::optional<std::string> cached_tree;
  std::optional<bool> unmerged;
  std::optional<git_domain::OperationInProgressKind> in_progress;
  std::optional<std::string> tree_of_head;
};

class GitFileKinds : public ::testing::TestWithParam<GitFileCase> {
 protected:
  GitRepo repo;
  kovra_testing::TempDir outside{"kovra-outside"};
  kovra_testing::FileStands stands{outside.path()};

  // Puts `kind` where `path` was.
  void replace(const fs::path& path, Stand kind) { stands.put(path, kind); }

  // git's own answer, bounded; none when git does not answer in time.
  std::optional<kovra_testing::CommandResult> git_bounded(const std::string& args) {
    auto env = repo.env();
    std::string script;
    for (const auto& [k, v] : env) script += k + "='" + v + "' ";
    auto result = kovra_testing::run_shell("env " + script + "timeout 10 git " + args + " 2>&1", repo.path());
    if (result.exit_code == 124) return std::nullopt;
    return result;
  }
};

TEST_P(GitFileKinds, ReadersReturnAtOnceAndAnswerAsGitOrNotAtAll) {
  const GitFileCase& c = GetParam();
  const std::string head = repo.commit_file("f.txt", "one\n", "one");
  // Every configuration file is read, HEAD among them for a conditional
  // include.
  repo.git({"config", "include.path", "extra"});
  repo.git({"config", "includeIf.onbranch:main.path", "extra"});
  kovra_testing::write_file(repo.path() / ".git" / "extra", "[core]\n\tsparseCheckout = false\n");
  repo.git({"pack-refs", "--all", "--no-prune"});
  const fs::path git_dir = repo.path() / ".git";
  std::string file = c.file;
  if (file == "{object}") file = "objects/" + head.substr(0, 2) + "/" + head.substr(2);
  const fs::path target = git_dir / file;
  const std::string identity_before = git_native_adapter::configuration_identity_at(repo.path());
  replace(target, c.kind);
  if (HasFatalFailure()) return;
  // Every file a while old, so a key is not left out only for being young.
  ASSERT_EQ(kovra_testing::run_shell("find .git -exec touch -h -d '-1 minute' {} +", repo.path()).exit_code, 0);

  ReaderAnswers got;
  auto done = std::async(std::launch::async, [&] {
    got.history = git_native_adapter::read_history_state(repo.path());
    got.configuration_key = git_native_adapter::read_configuration_key(repo.path());
    got.configuration_identity = git_native_adapter::configuration_identity_at(repo.path());
    got.cached_tree = repo_state::cached_root_tree(git_dir / "index", 20);
    got.unmerged = repo_state::index_has_unmerged(git_dir / "index", 20);
    repo_state::RepoFacts facts;
    facts.git_dir = git_dir;
    facts.common_dir = git_dir;
    (void)repo_state::repo_stamp(facts);
    got.in_progress = git_native_adapter::ops::in_progress(git_dir).kind;
    got.tree_of_head = git_native_adapter::commit_tree::tree_of(git_dir / "objects", head);
  });
  const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned && c.kind == Stand::Pipe) {
    // Lets a reader blocked on the pipe go, so the test can end.
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    done.wait();
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(returned) << "a read of " << file << " as a " << file_stand_name(c.kind) << " did not come back";

  // A file whose content makes the answer, that cannot be read as one:
  // nothing is answered from it.
  if ((c.file == "HEAD" || c.file == "commondir") ||
      ((c.file == "config" || c.file == "extra") && c.kind != Stand::Folder)) {
    EXPECT_EQ(got.history.key, "");
    EXPECT_EQ(got.configuration_key, "");
    EXPECT_EQ(got.configuration_identity, "");
  }
  // git refuses a folder in a configuration file's place on every run; the
  // identity tells that configuration from the one before.
  if ((c.file == "config" || c.file == "extra") && c.kind == Stand::Folder) {
    EXPECT_NE(got.configuration_identity, identity_before);
  }
  if (c.file == "index") {
    EXPECT_FALSE(got.cached_tree.has_value());
    EXPECT_FALSE(got.unmerged.has_value());
  }
  if (c.file == "{object}") {
    EXPECT_FALSE(got.tree_of_head.has_value());
  }
  // Where git answers, the readers agree. git's status only looks at what
  // stands at a marker's name; a ref file git reads whole (a pipe blocks
  // it, /dev/zero never ends), so git is not run on those.
  const bool marker = c.file == "MERGE_HEAD" || c.file == "BISECT_LOG" || c.file == "rebase-merge" ||
                      c.file == "rebase-apply";
  if (!marker && (c.kind == Stand::Pipe || c.kind == Stand::LinkToZeros)) return;
  if (got.history.head_resolves_on_disk) {
    // Quietly, git exits 1 when HEAD names no commit, 128 when it cannot
    // tell at all (an unreadable configuration, say).
    const auto verified = git_bounded("rev-parse -q --verify HEAD");
    ASSERT_TRUE(verified.has_value());
    EXPECT_NE(verified->exit_code, 1) << "HEAD said to name a commit, which git says it does not";
  }
  if (marker) {
    const auto status = git_bounded("status");
    ASSERT_TRUE(status.has_value());
    const bool git_says = status->out.find("You are currently") != std::string::npos ||
                          status->out.find("still merging") != std::string::npos ||
                          status->out.find("You have unmerged paths") != std::string::npos;
    EXPECT_EQ(got.in_progress.has_value(), git_says) << status->out;
  }
}

std::vector<GitFileCase> git_file_cases() {
  std::vector<GitFileCase> out;
  for (const char* file : {"HEAD", "commondir", "config", "extra", "index", "packed-refs", "refs/heads/main",
                           "logs/HEAD", "MERGE_HEAD", "BISECT_LOG", "rebase-merge", "rebase-apply", "{object}"}) {
    for (Stand kind : kovra_testing::kEveryFileStand) {
      out.push_back({file, kind});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, GitFileKinds, ::testing::ValuesIn(git_file_cases()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.file) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name + "_" + file_stand_name(info.param.kind);
});

}  // namespace
