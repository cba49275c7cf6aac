/*
 * Exercises the status, diff, commit, conflict and LFS commands end to end on a real git
 * repository, checking both answers and refusals. Each test starts from one committed file in a
 * catalogued repository, changes the working tree or index with plain git, then calls a command
 * and compares its JSON with what git itself reports. Refusals come in two shapes: a plain JSON
 * string when arguments do not decode, and an error object when the core declines.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

// Strips trailing newlines and spaces, so git output such as an object id followed by a newline
// compares equal to the bare id. Text made only of those characters becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class WorkingTreeCommandsTest : public CoreCommandsTest {
 protected:
  // The body runs after all members are initialized, so the scoped home is already in place when
  // the repository is added, although the members are declared further down.
  WorkingTreeCommandsTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add(repo_);
  }

  // Builds a commit request whose expectations are read from the repository at the moment of the
  // call: write-tree gives the current index tree and head() the current tip. Call it after
  // staging b.txt and before anything moves HEAD, otherwise the expected values describe another
  // state. The path list is fixed, so it suits only tests that stage exactly b.txt.
  Json commit_request(const std::string& id) {
    return {{"requestId", id},
            {"message", "Add b"},
            {"amend", false},
            {"profileId", "repository-git-config"},
            {"sign", false},
            {"expectedIndexTreeOid", trimmed(repo_.git({"write-tree"}))},
            {"expectedStagedPaths", Json::array({"b.txt"})},
            {"expectedHeadRef", "refs/heads/main"},
            {"expectedHeadOid", repo_.head()}};
  }

  // Declared before home_, which is initialized from it.
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
};

// One refused call: the command, its arguments, and the argument key the refusal has to name.
struct DecodingCase {
  std::string command;
  Json args;
  std::string key;
};

// A missing, null or ill-typed argument is refused by the frame with its
// plain-text refusal naming the key, before the core is asked anything.
TEST_F(WorkingTreeCommandsTest, ArgumentsThatDoNotDecodeAreRefusedNamingTheKey) {
  // The id "r" is never added, so a case that got past decoding would fail with a catalogue error
  // instead. A fault inside a nested object is reported under the outer key: a request holding
  // only requestId names "request", not the field that is absent. Values are not coerced either,
  // so the string "false" is no boolean.
  const std::vector<DecodingCase> cases{
      {"repository_status", Json::object(), "repoId"},
      {"repository_status", {{"repoId", nullptr}}, "repoId"},
      {"repository_status", {{"repoId", 7}}, "repoId"},
      {"repository_diff", {{"repoId", "r"}, {"fileId", "a.txt"}}, "staged"},
      {"diff_media", {{"repoId", "r"}, {"fileId", "a.txt"}, {"staged", "false"}}, "staged"},
      {"repository_diff", {{"repoId", "r"}, {"fileId", "a.txt"}, {"staged", false}, {"displayOptions", 3}},
       "displayOptions"},
      {"repository_commit", {{"repoId", "r"}}, "request"},
      {"repository_commit", {{"repoId", "r"}, {"request", {{"requestId", "x"}}}}, "request"},
      {"repository_resolve_conflict",
       {{"repoId", "r"}, {"request", {{"path", "a"}, {"expectedStateToken", "t"}, {"resolution", {{"kind", "?"}}}}}},
       "request"},
      {"repository_conflict_file", {{"repoId", "r"}}, "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const Answer answer = call(c.command, c.args);
    ASSERT_FALSE(answer.success);
    const Json text = Json::parse(answer.json);
    // A core failure would be an object here; a bare string shows that the refusal came from
    // decoding.
    ASSERT_TRUE(text.is_string()) << answer.json;
    // rfind with position 0 can match only at the start, so this is a prefix test; the decoder's
    // own detail may follow.
    EXPECT_EQ(text.get<std::string>().rfind("invalid args `" + c.key + "` for command `" + c.command + "`", 0), 0u)
        << text;
  }
}

TEST_F(WorkingTreeCommandsTest, StatusAnswersTheRecordWithItsKeysInOrderAndAbsentKeysLeftOut) {
  // One file per state: b.txt is staged, a.txt gains one line without being staged, and new.txt is
  // left untracked. Each list below therefore holds exactly one entry.
  repo_.write("b.txt", "two\n");
  repo_.git({"add", "b.txt"});
  repo_.write("a.txt", "one\nmore\n");
  repo_.write("new.txt", "untracked\n");
  const Json status = ok("repository_status", {{"repoId", repo_id_}});
  // Comparing vectors checks the order of the keys as well as their presence, so an added, dropped
  // or moved key fails here.
  EXPECT_EQ(keys(status), (std::vector<std::string>{"head", "headOid", "indexTreeOid", "staged", "unstaged",
                                                    "untracked", "conflicted", "stashes", "worktrees", "submodules",
                                                    "isShallow", "isPartialClone", "sparseCheckout"}));
  EXPECT_EQ(status["headOid"], repo_.head());
  ASSERT_EQ(status["staged"].size(), 1u);
  EXPECT_EQ(status["staged"][0]["path"], "b.txt");
  ASSERT_EQ(status["unstaged"].size(), 1u);
  EXPECT_EQ(status["unstaged"][0]["additions"], 1);
  ASSERT_EQ(status["untracked"].size(), 1u);
}

TEST_F(WorkingTreeCommandsTest, CoreFailuresArriveAsTheKvrErrorObjectUnchanged) {
  const Answer answer = call("repository_status", {{"repoId", "not-catalogued"}});
  ASSERT_FALSE(answer.success);
  const Json error = Json::parse(answer.json);
  EXPECT_EQ(error["code"], "KVR-REPO-DISCOVERY-0001");
  EXPECT_EQ(error["summary"], "This repository is not in the catalogue.");
  EXPECT_TRUE(error.contains("whatHappened"));
  EXPECT_TRUE(error.contains("recommendedAction"));

  // A bare repository can be added to the catalogue, but asking for its status fails with a code
  // of its own.
  kovra_testing::GitRepo::Options bare_options;
  bare_options.bare = true;
  kovra_testing::GitRepo bare(bare_options);
  const std::string bare_id = add(bare);
  EXPECT_EQ(error_code("repository_status", {{"repoId", bare_id}}), "KVR-GIT-RUNTIME-0006");
}

// Leaving displayOptions out and sending null must mean the same thing, whereas a value of the
// wrong type is refused.
TEST_F(WorkingTreeCommandsTest, DiffWithoutDisplayOptionsEqualsDiffWithNullOptions) {
  repo_.write("a.txt", "one\ntwo\n");
  const Json args{{"repoId", repo_id_}, {"fileId", "a.txt"}, {"staged", false}};
  Json with_null = args;
  with_null["displayOptions"] = nullptr;
  const Json absent = ok("repository_diff", args);
  EXPECT_EQ(absent, ok("repository_diff", with_null));
  // No display option shows the whole file, so no whole-file hunks are read.
  EXPECT_EQ(keys(absent), (std::vector<std::string>{"path", "kind", "hunks", "stateToken", "isBinary", "isImage"}));
  EXPECT_EQ(absent["path"], "a.txt");
  ASSERT_FALSE(absent["hunks"].empty());
  // The edit was never staged, so the index still equals HEAD and the staged side has no hunks.
  EXPECT_TRUE(ok("repository_diff", {{"repoId", repo_id_}, {"fileId", "a.txt"}, {"staged", true}})["hunks"].empty());

  Json bad_context = args;
  // Well-typed options can still be refused: 7 is not an accepted number of context lines.
  bad_context["displayOptions"] = {{"whitespace", "show"}, {"contextLines", 7}};
  const Answer refused = call("repository_diff", bad_context);
  ASSERT_FALSE(refused.success);

  const Json media = ok("diff_media", args);
  EXPECT_EQ(keys(media), (std::vector<std::string>{"isImage", "oldBytesBase64", "newBytesBase64", "isLfsPointer",
                                                   "binary", "sizeBytes"}));
  EXPECT_EQ(media["isImage"], false);
  EXPECT_EQ(media["isLfsPointer"], false);
  EXPECT_TRUE(media.contains("sizeBytes"));
}

TEST_F(WorkingTreeCommandsTest, CommitIsMadeOnceForARequestIdAndAMalformedIdCommitsNothing) {
  repo_.write("b.txt", "two\n");
  repo_.git({"add", "b.txt"});
  const std::string before = repo_.head();

  // 129 plain letters can fail only on length, and the nine-character id below only on its space;
  // both give the same code.
  Json bad = commit_request(std::string(129, 'a'));
  EXPECT_EQ(error_code("repository_commit", {{"repoId", repo_id_}, {"request", bad}}), "KVR-OPERATION-0002");
  bad["requestId"] = "has space";
  EXPECT_EQ(error_code("repository_commit", {{"repoId", repo_id_}, {"request", bad}}), "KVR-OPERATION-0002");
  EXPECT_EQ(repo_.head(), before);

  // Built while HEAD is still at `before`, so its expectedHeadOid is out of date once the commit
  // succeeds.
  const Json request = commit_request("commit-1");
  const Answer first = call("repository_commit", {{"repoId", repo_id_}, {"request", request}});
  ASSERT_TRUE(first.success) << first.json;
  const Json result = Json::parse(first.json);
  EXPECT_EQ(keys(result), (std::vector<std::string>{"oid", "operationId", "status", "verified", "outcome"}));
  EXPECT_EQ(result["oid"], repo_.head());
  EXPECT_NE(repo_.head(), before);
  EXPECT_EQ(result["outcome"], "committed");
  EXPECT_EQ(result["status"], "succeeded");

  // The same request now names an old HEAD, yet it gets the first answer back: the requestId is
  // matched before the expectations could refuse it.
  const Answer again = call("repository_commit", {{"repoId", repo_id_}, {"request", request}});
  EXPECT_EQ(again, first) << "a repeated delivery answers the first outcome";
  // Same id with another message: the payload is compared too, so an id cannot be reused for a
  // different commit.
  Json changed = request;
  changed["message"] = "Something else";
  const Answer mismatch = call("repository_commit", {{"repoId", repo_id_}, {"request", changed}});
  ASSERT_FALSE(mismatch.success);
  EXPECT_EQ(Json::parse(mismatch.json)["whatHappened"], "requestId was already used for a different commit payload");
}

TEST_F(WorkingTreeCommandsTest, ResolvingAConflictAnswersWhatRemainsAndAnnouncesTheChangeOnce) {
  // Both branches rewrite the only line of a.txt, so the merge has to stop with a conflict and
  // exit non-zero.
  repo_.branch("feature");
  repo_.checkout("feature");
  repo_.commit_file("a.txt", "theirs\n", "theirs");
  repo_.checkout("main");
  repo_.commit_file("a.txt", "ours\n", "ours");
  EXPECT_NE(repo_.git_result({"merge", "feature"}).exit_code, 0);

  const Json conflict = ok("repository_conflict_file", {{"repoId", repo_id_}, {"path", "a.txt"}});
  EXPECT_EQ(keys(conflict),
            (std::vector<std::string>{"path", "base", "ours", "theirs", "worktree", "stateToken", "isBinary"}));
  // Differs from the accepted request below only in its token, so the token is what gets it
  // refused.
  const Json stale{{"path", "a.txt"}, {"expectedStateToken", "stale"}, {"resolution", {{"kind", "use-ours"}}}};
  EXPECT_FALSE(call("repository_resolve_conflict", {{"repoId", repo_id_}, {"request", stale}}).success);
  EXPECT_TRUE(events("repository-changed").empty()) << "a refused resolution announces nothing";

  const Json request{{"path", "a.txt"},
                     {"expectedStateToken", conflict["stateToken"]},
                     {"resolution", {{"kind", "use-ours"}}}};
  const Json resolved = ok("repository_resolve_conflict", {{"repoId", repo_id_}, {"request", request}});
  // a.txt was the only conflict, so staging it leaves the remaining list empty.
  EXPECT_EQ(resolved, (Json{{"path", "a.txt"}, {"staged", true}, {"remainingConflicts", Json::array()}}));
  EXPECT_EQ(repo_.read("a.txt"), "ours\n");
  const auto changes = events_after_answer("repository-changed", 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["repositoryId"], repo_id_);
  EXPECT_EQ(changes[0]["reason"], "operation-completed");
}

TEST_F(WorkingTreeCommandsTest, LfsStatusOfARepositoryWithoutLfs) {
  const Json lfs = ok("lfs_status", {{"repoId", repo_id_}});
  EXPECT_EQ(keys(lfs), (std::vector<std::string>{"enabled", "trackedPatterns", "objectCount", "missingLocal",
                                                 "missingRemote", "locks"}));
  // With no patterns tracked the key still holds an empty array, not null.
  EXPECT_EQ(lfs["trackedPatterns"], Json::array());
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
