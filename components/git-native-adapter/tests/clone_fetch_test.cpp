// Clone and fetch with real git: streamed progress, the arguments and
// environment a clone runs with, refusals before anything starts,
// cancellation and the idle and overall limits of a transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clone_loopback_server.hpp"
#include "history_test_support.hpp"
#include "kovra_testing/command.hpp"

namespace {

using namespace std::chrono_literals;
using git_native_adapter::CloneOptions;
using git_native_adapter::GitCli;
using git_native_adapter::TransferLimits;
using history_test::LoopbackServer;
using history_test::RecordingGit;
using history_test::HistoryRepoTest;
using kovra_testing::ScopedEnv;
using kovra_testing::real_git;

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class CloneFetch : public HistoryRepoTest {
 protected:
  CloneFetch() : remote_({.bare = true, .initial_branch = "main", .object_format = ""}) {
    repo_.commit_file("a.txt", "first\n", "one");
    repo_.commit_file("b.txt", "second\n", "two");
    repo_.git({"push", "-q", remote_.path().string(), "main"});
  }
  // A runner outside any repository, the way a clone job holds one.
  [[nodiscard]] GitCli outside(const std::filesystem::path& program = real_git()) const {
    return {program, work_.path()};
  }
  [[nodiscard]] std::string file_url() const { return "file://" + remote_.path().string(); }

  kovra_testing::GitRepo remote_;
  kovra_testing::TempDir work_{"kovra-clone-work"};
};

TEST_F(CloneFetch, LocalCloneStreamsProgressLines) {
  ScopedEnv allow({{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", "1"}});
  std::vector<std::string> lines;
  const auto destination = work_.path() / "copy";
  auto result = outside().clone_into(file_url(), destination, CloneOptions{}, {},
                                     [&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_TRUE(std::filesystem::exists(destination / "b.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("Cloning into")) << join(lines);
  EXPECT_NE(join(lines).find("Receiving objects: 100%"), std::string::npos) << join(lines);
  // Progress rewrites one line with carriage returns; each update arrives alone.
  for (const auto& line : lines) EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST_F(CloneFetch, CloneArgumentsAndEnvironment) {
  ScopedEnv allow({{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", "1"}});
  RecordingGit recording;
  const auto destination = work_.path() / "shallow";
  CloneOptions every{.depth = 1, .partial = true, .sparse = true, .submodules = true, .lfs = false};
  auto result = outside(recording.program()).clone_into(file_url(), destination, every, {}, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  auto clones = recording.runs_with("clone");
  ASSERT_FALSE(clones.empty());
  EXPECT_EQ(clones[0], (std::vector<std::string>{"-c", "protocol.file.allow=user", "clone", "--progress", "--depth",
                                                  "1", "--filter=blob:none", "--sparse", "--recurse-submodules", "--",
                                                  file_url(), destination.string()}));
  EXPECT_EQ(recording.lfs_skip_values().front(), "1");
  EXPECT_EQ(repo_.git({"-C", destination.string(), "rev-list", "--count", "HEAD"}), "1\n");

  recording.clear();
  auto with_lfs = outside(recording.program())
                      .clone_into(file_url(), work_.path() / "full", CloneOptions{.depth = {}, .partial = false,
                                                                                  .sparse = false,
                                                                                  .submodules = false, .lfs = true},
                                  {}, nullptr);
  ASSERT_TRUE(with_lfs.has_value()) << with_lfs.error().debug_string();
  EXPECT_EQ(recording.runs_with("clone").at(0),
            (std::vector<std::string>{"-c", "protocol.file.allow=user", "clone", "--progress", "--", file_url(),
                                      (work_.path() / "full").string()}));
  EXPECT_EQ(recording.lfs_skip_values().front(), "unset");
}

TEST_F(CloneFetch, RefusedSourcesStartNothing) {
  struct Case {
    std::string url;
    std::optional<std::string> allow_local;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {remote_.path().string(), std::nullopt, "use an https:// or ssh:// repository URL (or user@host:path)"},
      {file_url(), "true", "\"file://\" is not allowed in a clone URL"},
      {"ext::sh -c touch% /tmp/x", std::nullopt, "a repository URL cannot contain spaces"},
      {"https://ann:token123@example.com/r.git", std::nullopt, "a remote URL must not embed credentials"},
      {"https://token123@example.com/r.git", std::nullopt, "a remote URL must not embed credentials"},
      {"HTTP://ann@EXAMPLE.com/r.git", std::nullopt, "a remote URL must not embed credentials"},
      {"git://ann@example.com/r.git", std::nullopt, "a remote URL must not embed credentials"},
      {"ssh://git:secret@example.com/r.git", std::nullopt, "an SSH remote URL must not embed a password"},
      {"file://ann:pw@localhost" + remote_.path().string(), "1", "a remote URL must not embed credentials"},
      {"--upload-pack=touch /tmp/x", std::nullopt,
       "that URL starts with \"-\", which git would read as a command-line option"},
  };
  RecordingGit recording;
  for (const Case& c : cases) {
    ScopedEnv env({{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", c.allow_local}});
    const auto destination = work_.path() / "refused";
    auto result = outside(recording.program()).clone_into(c.url, destination, CloneOptions{}, {}, nullptr);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().code(), "KVR-OPERATION-0002") << c.url;
    EXPECT_EQ(result.error().what_happened(), c.refusal) << c.url;
    EXPECT_FALSE(std::filesystem::exists(destination)) << c.url;
  }
  EXPECT_TRUE(recording.runs().empty());
}

TEST_F(CloneFetch, ASshUserNameIsNotACredential) {
  RecordingGit recording;
  // The clone fails (no such host), but it is attempted.
  auto result = outside(recording.program())
                    .clone_into("ssh://git@kovra-clone.invalid/r.git", work_.path() / "x", CloneOptions{}, {},
                                nullptr);
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(recording.runs_with("clone").size(), 1u);
}

TEST_F(CloneFetch, SubmodulesOfALocalCloneCannotUseTheFileTransport) {
  // The user's own configuration allows the file transport everywhere; the
  // cloned repository's submodule still may not use it.
  repo_.git({"config", "--global", "protocol.file.allow", "always"});
  kovra_testing::GitRepo library;
  library.commit_file("lib.txt", "lib\n", "lib");
  repo_.git({"submodule", "add", "-q", library.path().string(), "lib"});
  repo_.commit("add submodule");
  repo_.git({"push", "-q", remote_.path().string(), "main"});

  ScopedEnv allow({{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", "1"}});
  std::vector<std::string> lines;
  const auto destination = work_.path() / "super";
  CloneOptions with_submodules;
  with_submodules.submodules = true;
  auto result = outside().clone_into(remote_.path().string(), destination, with_submodules, {},
                                     [&](const std::string& line) { lines.push_back(line); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_NE(join(lines).find("transport 'file' not allowed"), std::string::npos) << join(lines);
  EXPECT_FALSE(std::filesystem::exists(destination / "lib" / "lib.txt"));
  EXPECT_TRUE(std::filesystem::exists(destination / "a.txt"));
}

TEST_F(CloneFetch, CloneIntoANonEmptyDirectoryFails) {
  ScopedEnv allow({{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", "1"}});
  kovra_testing::write_file(work_.path() / "taken" / "file", "x");
  auto result = outside().clone_into(remote_.path().string(), work_.path() / "taken", CloneOptions{}, {}, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-GIT-RUNTIME-0003");
  EXPECT_NE(result.error().what_happened().find("already exists and is not an empty directory"), std::string::npos);
}

// A smart-HTTP server that accepts the connection and then never answers:
// git waits without printing anything.
class StalledServer {
 public:
  StalledServer() {
    server_.routes().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex_);
        asked_ = true;
      }
      asked_changed_.notify_all();
      while (!server_.stopping()) std::this_thread::sleep_for(10ms);
      res.status = 503;
    });
    server_.start();
  }
  [[nodiscard]] std::string url() const { return server_.url("/slow.git"); }

  // Waits until git's first request has arrived (and so git is stalled on
  // it); false when none came within the time limit.
  bool wait_until_asked() {
    std::unique_lock lock(mutex_);
    return asked_changed_.wait_for(lock, 30s, [this] { return asked_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable asked_changed_;
  bool asked_ = false;
  LoopbackServer server_;
};

TEST_F(CloneFetch, CancellingAStalledCloneKillsGitPromptly) {
  StalledServer stalled;
  std::atomic<bool> cancel{false};
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> cancelled_at{0};
  std::jthread canceller([&] {
    EXPECT_TRUE(stalled.wait_until_asked()) << "git never reached the server";
    cancelled_at = Clock::now().time_since_epoch().count();
    cancel.store(true);
  });
  auto result = outside().clone_into(stalled.url(), work_.path() / "never", CloneOptions{}, cancel, nullptr);
  const Clock::rep ended = Clock::now().time_since_epoch().count();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-OPERATION-0010");
  EXPECT_LT(Clock::duration(ended - cancelled_at.load()), 500ms);
  EXPECT_TRUE(kovra_testing::child_pids().empty());
}

TEST_F(CloneFetch, ASilentTransferHitsTheIdleLimit) {
  StalledServer stalled;
  const auto started = std::chrono::steady_clock::now();
  auto result = outside().clone_into(stalled.url(), work_.path() / "never", CloneOptions{}, {}, nullptr,
                                     TransferLimits{.idle = 1s, .overall = 60s});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-GIT-RUNTIME-0004");
  EXPECT_NE(result.error().what_happened().find("within 1 seconds"), std::string::npos)
      << result.error().what_happened();
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(kovra_testing::child_pids().empty());
}

// A `git` that reports one progress line, then waits for the test's word
// before each further line: the test, not the machine's speed, decides when
// every line comes. "next" asks for one more line, "end" ends the transfer.
class SteppedGit {
 public:
  SteppedGit() : dir_("kovra-stepped-git") {
    kovra_testing::write_file(program(),
                              "#!/bin/sh\nexec 3<\"$(dirname \"$0\")/steps\"\ni=0\n"
                              "while :; do\n  printf 'Receiving objects: %d%%\\r' $i >&2\n"
                              "  read -r word <&3 || exit 1\n  [ \"$word\" = end ] && exit 0\n  i=$((i+1))\ndone\n");
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    if (::mkfifo(steps().c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
    // Held open for reading and writing, so neither side's open blocks and
    // the script never sees the end of the pipe while the test runs.
    fd_ = ::open(steps().c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) ADD_FAILURE() << "cannot open the step pipe";
  }
  ~SteppedGit() {
    if (fd_ >= 0) ::close(fd_);
  }
  SteppedGit(const SteppedGit&) = delete;
  SteppedGit& operator=(const SteppedGit&) = delete;

  [[nodiscard]] std::filesystem::path program() const { return dir_.path() / "git"; }
  void next() const { say("next\n"); }
  void end() const { say("end\n"); }

 private:
  [[nodiscard]] std::filesystem::path steps() const { return dir_.path() / "steps"; }
  void say(std::string_view word) const {
    EXPECT_EQ(::write(fd_, word.data(), word.size()), static_cast<ssize_t>(word.size()));
  }

  kovra_testing::TempDir dir_;
  int fd_ = -1;
};

// A `git` that reports progress every 50 ms for far longer than any cap the
// test sets (a minute at the least), then succeeds.
class EndlessGit {
 public:
  EndlessGit() : dir_("kovra-endless-git") {
    kovra_testing::write_file(program(),
                              "#!/bin/sh\ni=0\nwhile [ $i -lt 1200 ]; do\n  printf 'Receiving objects: %d%%\\r' $i >&2\n"
                              "  sleep 0.05\n  i=$((i+1))\ndone\nexit 0\n");
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }
  [[nodiscard]] std::filesystem::path program() const { return dir_.path() / "git"; }

 private:
  kovra_testing::TempDir dir_;
};

TEST_F(CloneFetch, ProgressKeepsASlowTransferAliveUntilTheOverallCap) {
  using Clock = std::chrono::steady_clock;
  // Each line is asked for a short while after the one before it arrived,
  // until the transfer has lasted well past the idle limit: it is slow, never
  // silent, and must not be stopped.
  constexpr auto kIdle = 2s;
  constexpr auto kGap = 100ms;
  SteppedGit stepped;
  const auto started = Clock::now();
  std::size_t asked = 1;
  std::vector<std::string> lines;
  auto progressing = outside(stepped.program())
                         .clone_into("https://example.com/r.git", work_.path() / "r", CloneOptions{}, {},
                                     [&](const std::string& l) {
                                       lines.push_back(l);
                                       if (Clock::now() - started >= kIdle + 500ms) {
                                         stepped.end();
                                         return;
                                       }
                                       std::this_thread::sleep_for(kGap);
                                       ++asked;
                                       stepped.next();
                                     },
                                     TransferLimits{.idle = kIdle, .overall = 60s});
  ASSERT_TRUE(progressing.has_value()) << progressing.error().debug_string();
  EXPECT_GT(Clock::now() - started, kIdle);
  EXPECT_EQ(lines.size(), asked);
  EXPECT_EQ(lines.back(), "Receiving objects: " + std::to_string(asked - 1) + "%");

  // A transfer that never stops reporting progress is stopped by the
  // overall cap, not by the idle limit (which names its own 60 seconds).
  EndlessGit endless;
  std::size_t seen = 0;
  const auto capped_start = Clock::now();
  auto capped = outside(endless.program())
                    .clone_into("https://example.com/r.git", work_.path() / "r", CloneOptions{}, {},
                                [&](const std::string&) { ++seen; }, TransferLimits{.idle = 60s, .overall = 1s});
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().code(), "KVR-GIT-RUNTIME-0004");
  EXPECT_NE(capped.error().what_happened().find("within 1 seconds"), std::string::npos)
      << capped.error().what_happened();
  EXPECT_GE(Clock::now() - capped_start, 1s);
  EXPECT_GT(seen, 0u);
  EXPECT_TRUE(kovra_testing::child_pids().empty());
}

TEST_F(CloneFetch, FetchStreamsProgressAndUpdatesRemoteBranches) {
  repo_.git({"remote", "add", "origin", remote_.path().string()});
  repo_.git({"fetch", "-q", "origin"});
  // Someone else pushes a new commit.
  const auto other_dir = work_.path() / "other";
  repo_.git({"clone", "-q", remote_.path().string(), other_dir.string()});
  kovra_testing::GitRepo other(other_dir, repo_.shared_home());
  const auto pushed = other.commit_file("c.txt", std::string(4096, 'c'), "three");
  other.git({"push", "-q", "origin", "main"});

  std::vector<std::string> lines;
  auto result = cli().fetch([&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(result.has_value()) << result.error().debug_string();
  EXPECT_EQ(repo_.rev_parse("refs/remotes/origin/main"), pushed);
  EXPECT_NE(join(lines).find("main       -> origin/main"), std::string::npos) << join(lines);
}

TEST_F(CloneFetch, FetchRefusesARepositoryThatNamesItsOwnSshCommand) {
  repo_.git({"remote", "add", "origin", remote_.path().string()});
  repo_.git({"config", "core.sshCommand", "touch /tmp/kovra-should-not-run"});
  RecordingGit recording;
  auto result = cli(recording.program()).fetch(nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-REMOTE-0413");
  EXPECT_TRUE(recording.runs_with("fetch").empty());
}

TEST_F(CloneFetch, CancellingAFetch) {
  StalledServer stalled;
  repo_.git({"remote", "add", "origin", stalled.url()});
  std::atomic<bool> cancel{false};
  std::jthread canceller([&] {
    EXPECT_TRUE(stalled.wait_until_asked()) << "git never reached the server";
    cancel.store(true);
  });
  auto result = cli().fetch(nullptr, cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "KVR-OPERATION-0010");
  EXPECT_TRUE(kovra_testing::child_pids().empty());
}

}  // namespace
