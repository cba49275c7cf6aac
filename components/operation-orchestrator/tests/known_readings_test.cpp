// A reading of HEAD and the refs taken over from an earlier one starts no
// git while nothing changed, and is never taken over once anything git
// lists changed, however the change was made (by git, by hand within the
// same instant and size, in the packed refs, in the configuration).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "orchestrator/known_readings.hpp"

namespace orchestrator_test {
namespace {

using git_native_adapter::GitCli;
using operation_orchestrator::KnownReadings;
using operation_orchestrator::RepoSnapshot;

std::string trimmed(const std::string& text) { return std::string(git_domain::text::trim(text)); }

class KnownReadingsTest : public testing::Test {
 protected:
  KnownReadingsTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_.commit_file("a.txt", "two\n", "second");
    repo_.branch("side", "HEAD~1");
    repo_.branch("topic", "HEAD~1");
    repo_.tag("v1", "HEAD~1");
    repo_.git({"update-ref", "refs/remotes/origin/main", "HEAD~1"});
  }

  [[nodiscard]] GitCli counted() const { return GitCli(logging_.program(), repo_.path()); }

  // Reads through `known` and compares with a reading git takes afresh;
  // gives how many git processes the read through `known` started.
  std::size_t read_and_compare(KnownReadings& known) {
    logging_.clear();
    auto kept = known.read(counted());
    const std::size_t runs = logging_.runs().size();
    EXPECT_TRUE(kept.has_value()) << kept.error().debug_string();
    auto fresh = operation_orchestrator::read_repo_snapshot(GitCli(logging_.program(), repo_.path()));
    EXPECT_TRUE(fresh.has_value());
    if (!kept || !fresh) return runs;
    EXPECT_EQ(kept->head, fresh->head);
    EXPECT_EQ(kept->head_ref, fresh->head_ref);
    EXPECT_EQ(kept->refs, fresh->refs);
    EXPECT_EQ(kept->upstreams, fresh->upstreams);
    EXPECT_EQ(kept->symrefs, fresh->symrefs);
    EXPECT_EQ(kept->index_identity, fresh->index_identity);
    EXPECT_EQ(kept->git_dir, fresh->git_dir);
    EXPECT_EQ(kept->common_dir, fresh->common_dir);
    return runs;
  }

  void write_file(const std::string& relative, const std::string& text) {
    std::ofstream(repo_.path() / relative, std::ios::binary | std::ios::trunc) << text;
  }

  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  kovra_testing::LoggingGit logging_;
};

TEST_F(KnownReadingsTest, AnUnchangedRepositoryIsReadWithoutGitAndEveryChangeIsSeen) {
  struct Case {
    const char* name;
    std::function<void(kovra_testing::GitRepo&)> change;
    // A change of HEAD's file alone leaves the refs git lists as they
    // were: they are taken over, and HEAD read from its file.
    bool refs_read_again = true;
  };
  const auto same_size_by_hand = [this](const std::string& ref, const std::string& rev) {
    // Written over the file in place, within the instant of the reading
    // and with the same size: only the bytes differ.
    write_file(".git/" + ref, repo_.rev_parse(rev) + "\n");
  };
  const std::vector<Case> cases = {
      {"a commit on the branch", [](auto& r) { r.commit_file("a.txt", "three\n", "third"); }},
      {"another branch moved by git", [](auto& r) { r.git({"update-ref", "refs/heads/side", "HEAD"}); }},
      {"a loose ref rewritten by hand", [&](auto&) { same_size_by_hand("refs/heads/side", "HEAD~1"); }},
      {"a branch deleted", [](auto& r) { r.git({"branch", "-D", "side"}); }},
      {"a tag created", [](auto& r) { r.tag("v2"); }},
      {"the refs packed", [](auto& r) { r.git({"pack-refs", "--all"}); }},
      {"a packed ref rewritten by hand",
       [&](auto& r) {
         r.git({"pack-refs", "--all"});
         std::string packed = r.read(".git/packed-refs");
         const std::string from = r.rev_parse("refs/tags/v1");
         const std::string to = r.rev_parse("HEAD");
         packed.replace(packed.find(from + " refs/tags/v1"), from.size(), to);
         write_file(".git/packed-refs", packed);
       }},
      {"HEAD on another branch",
       [](auto& r) {
         r.branch("other", "HEAD~1");
         r.git({"symbolic-ref", "HEAD", "refs/heads/other"});
       }},
      {"HEAD detached", [](auto& r) { r.git({"checkout", "-q", "--detach", "HEAD~1"}); }, false},
      {"HEAD switched to a branch there was", [](auto& r) { r.git({"checkout", "-q", "topic"}); }, false},
      {"HEAD on a branch not yet born", [](auto& r) { r.git({"symbolic-ref", "HEAD", "refs/heads/unborn"}); }},
      {"an upstream configured",
       [](auto& r) {
         r.git({"config", "branch.main.remote", "origin"});
         r.git({"config", "branch.main.merge", "refs/heads/main"});
         r.git({"config", "remote.origin.url", "https://example.invalid/repo.git"});
         r.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
       }},
      {"a symbolic ref created", [](auto& r) { r.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovra_testing::GitRepo& r = repo_;
    KnownReadings known;
    EXPECT_GT(read_and_compare(known), 0u);
    EXPECT_EQ(read_and_compare(known), 0u) << "nothing changed: the reading before is taken over";
    c.change(r);
    if (c.refs_read_again) {
      EXPECT_GT(read_and_compare(known), 0u) << "the change must be read from git";
    } else {
      EXPECT_EQ(read_and_compare(known), 0u) << "only HEAD moved: the refs are taken over";
    }
    EXPECT_EQ(read_and_compare(known), 0u) << "and that reading taken over in turn";
    // Back to where the next case starts.
    r.git({"checkout", "-q", "-f", "main"});
  }
}

// A ref git leaves out of its listing (its file holds no id) is a state the
// key cannot stand for: git is asked every time.
TEST_F(KnownReadingsTest, ARefGitLeavesOutIsNeverTakenOver) {
  KnownReadings known;
  EXPECT_GT(read_and_compare(known), 0u);
  write_file(".git/refs/heads/broken", "not an id\n");
  EXPECT_GT(read_and_compare(known), 0u);
  EXPECT_GT(read_and_compare(known), 0u);
  repo_.remove(".git/refs/heads/broken");
  EXPECT_GT(read_and_compare(known), 0u);
  EXPECT_EQ(read_and_compare(known), 0u);
}

// The refs that keep checkpoints' history are no part of a reading: one a
// checkpoint adds or removes between two readings leaves the reading to be
// taken over, and it is the one git gives. Any other ref of the program's
// own is still seen.
TEST_F(KnownReadingsTest, ACheckpointsOwnRefLeavesTheReadingToBeTakenOver) {
  KnownReadings known;
  EXPECT_GT(read_and_compare(known), 0u);
  repo_.git({"update-ref", "refs/kovra/checkpoints/cap-1", "HEAD"});
  EXPECT_EQ(read_and_compare(known), 0u);
  repo_.git({"update-ref", "refs/kovra/checkpoints/cap-1", "HEAD~1"});
  EXPECT_EQ(read_and_compare(known), 0u);
  repo_.git({"update-ref", "-d", "refs/kovra/checkpoints/cap-1"});
  EXPECT_EQ(read_and_compare(known), 0u);
  repo_.git({"update-ref", "refs/kovra/recover/main-pre-force-push", "HEAD"});
  EXPECT_GT(read_and_compare(known), 0u);
  EXPECT_EQ(read_and_compare(known), 0u);
}

// The index, the markers and the hooks are the Git directory's as they
// are now, whatever is taken over.
TEST_F(KnownReadingsTest, TheIndexAndTheMarkersAreAlwaysReadAgain) {
  KnownReadings known;
  ASSERT_TRUE(known.read(counted()).has_value());
  ASSERT_TRUE(known.read(counted()).has_value());
  repo_.write("a.txt", "staged\n");
  repo_.git({"add", "a.txt"});
  write_file(".git/MERGE_HEAD", repo_.head() + "\n");
  logging_.clear();
  auto kept = known.read(counted());
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(logging_.runs().empty());
  auto fresh = operation_orchestrator::read_repo_snapshot(counted());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(kept->index_identity, fresh->index_identity);
  EXPECT_EQ(kept->markers, std::vector<std::string>{"MERGE_HEAD"});
  EXPECT_EQ(kept->fingerprint(), fresh->fingerprint());
  EXPECT_EQ(trimmed(repo_.git({"rev-parse", "HEAD"})), kept->head.value_or(""));
}

}  // namespace
}  // namespace orchestrator_test
