// The refs that keep a capsule's history exist exactly while a listed capsule
// of that Git folder needs them: they hold every object a restore writes
// back (the autostash of an operation in progress too), a worktree's sweep
// leaves what another worktree's capsule names, a creation killed after
// making them leaves nothing once the next start has cleaned up, removing a
// repository lets go of them, and they are never written through a link.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "capsule_fixture.hpp"
#include "git_domain/text.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/fake_git.hpp"

namespace keep_refs_test {
namespace {

using namespace checkpoint_store;
using namespace capsule_testing;
using kovra_testing::GitRepo;

const IncompleteReferenceCheck kNoneUnfinished = [](const std::string&) -> git_domain::Result<bool> { return false; };

std::string keep_trimmed(const std::string& text) { return std::string(git_domain::text::trim(text)); }

class KeepRefs : public testing::Test {
 protected:
  StoreFixture f;
  std::shared_ptr<kovra_testing::TempDir> home = std::make_shared<kovra_testing::TempDir>("kovra-home");
  std::unique_ptr<ScopedHome> scoped;
  kovra_testing::TempDir work{"kovra-keep-refs"};

  void SetUp() override {
    kovra_testing::write_file(home->path() / ".gitconfig",
                              "[user]\n\tname = Kovra Tester\n\temail = tester@example.com\n"
                              "[init]\n\tdefaultBranch = main\n");
    scoped = std::make_unique<ScopedHome>(home->path());
  }

  // A repository with an annotated tag (kept by an object ref of its own)
  // and a commit on main.
  GitRepo make_repo(const std::string& name) {
    const fs::path path = work / name;
    fs::create_directories(path);
    auto r = kovra_testing::run_command({"git", "init", "-q", "-b", "main", "."}, path,
                                        kovra_testing::fixture_git_env(home->path()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    GitRepo repo(path, home);
    repo.commit_file("a.txt", "one\n", "first");
    repo.git({"tag", "-a", "-m", "release", "v1"});
    repo.commit_file("a.txt", "two\n", "second");
    return repo;
  }

  RecoveryCapsule capture(const fs::path& folder, const std::string& repository_id, const CaptureInput& input = {}) {
    auto created = f.store.create(cli_for(folder), repository_id, CapsuleType::Standard, "label",
                                  CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
    EXPECT_TRUE(created) << (created ? "" : created.error().debug_string());
    if (!created) std::abort();
    return *created;
  }

  void expire(const RecoveryCapsule& c) {
    f.exec("UPDATE capsules SET retention_expires_at = '2000-01-01T00:00:00Z' WHERE id = ?1", {c.id});
  }

  static std::string holds(GitRepo& repo) {
    return repo.git({"for-each-ref", "--format=%(refname)", "refs/kovra/"});
  }

  static bool has_object(GitRepo& repo, const std::string& oid) {
    return repo.git_result({"cat-file", "-e", oid}).exit_code == 0;
  }

  static void expire_and_prune(GitRepo& repo) {
    repo.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
    repo.git({"gc", "-q", "--prune=now"});
  }
};

// ---- what an operation in progress names ------------------------------------

struct InProgress {
  std::string name;
  std::vector<std::string> start;  // stops on a conflict with an autostash
  std::string autostash_file;      // where git keeps the autostash's id
  std::vector<std::string> abort;
};

void PrintTo(const InProgress& c, std::ostream* os) { *os << c.name; }

class KeepsWhatAnOperationInProgressNames : public KeepRefs, public testing::WithParamInterface<InProgress> {};

// The autostash of a rebase or merge stopped on a conflict is a commit that
// no ref or reflog names: an abort applies it, and git's cleanup then
// deletes it. A capsule taken before the abort keeps it, also when the
// capsule keeps nothing else (an operation that moves no ref), and keeps
// no rerere id or other hexadecimal for an object.
TEST_P(KeepsWhatAnOperationInProgressNames, AndGitsCleanupLeavesIt) {
  const InProgress& c = GetParam();
  GitRepo repo = make_repo("repo");
  repo.git({"checkout", "-q", "-b", "side", "HEAD~1"});
  repo.commit_file("a.txt", "side\n", "side change");
  repo.git({"checkout", "-q", "main"});
  repo.git({"config", "rerere.enabled", "true"});
  repo.commit_file("b.txt", "base\n", "b base");
  repo.write("b.txt", "the user's uncommitted change\n");
  const auto stopped = repo.git_result(c.start);
  ASSERT_NE(stopped.exit_code, 0) << "the case must stop on its conflict";
  const std::string autostash = keep_trimmed(repo.read(".git/" + c.autostash_file));
  ASSERT_EQ(repo.git_result({"cat-file", "-t", autostash}).out, "commit\n");

  for (const auto history : {CaptureInput::History::Keep, CaptureInput::History::None}) {
    SCOPED_TRACE(history == CaptureInput::History::Keep ? "keeping everything" : "moving no ref");
    CaptureInput input;
    input.history = history;
    const RecoveryCapsule capsule = capture(repo.path(), "repo-1", input);
    const auto kept = f.store.history_keep("repo-1", capsule.id);
    ASSERT_TRUE(kept);
    EXPECT_NE(std::ranges::find(kept->commits, autostash), kept->commits.end());
    EXPECT_TRUE(kept->missing.empty()) << testing::PrintToString(kept->missing);
  }

  repo.git(c.abort);
  ASSERT_EQ(repo.read("b.txt"), "the user's uncommitted change\n") << "the abort applied the autostash";
  repo.git({"checkout", "--", "b.txt"});
  expire_and_prune(repo);
  EXPECT_TRUE(has_object(repo, autostash)) << "the capsules keep it";
}

INSTANTIATE_TEST_SUITE_P(
    Autostash, KeepsWhatAnOperationInProgressNames,
    testing::Values(InProgress{"rebase", {"-c", "rebase.autoStash=true", "rebase", "-q", "side"},
                               "rebase-merge/autostash", {"rebase", "--abort"}},
                    InProgress{"merge", {"merge", "-q", "--autostash", "side"}, "MERGE_AUTOSTASH",
                               {"merge", "--abort"}}),
    [](const testing::TestParamInfo<InProgress>& info) { return info.param.name; });

TEST(ObjectIdsIn, TakesWholeRunsOfEitherLengthOnly) {
  const std::string a(40, 'a');
  const std::string b(64, 'b');
  EXPECT_EQ(object_ids_in("pick " + a + " subject\n" + b + "\n"), (std::set<std::string>{a, b}));
  EXPECT_TRUE(object_ids_in(std::string(41, 'a')).empty());
  EXPECT_TRUE(object_ids_in("x" + a).empty()) << "part of a longer word";
  EXPECT_TRUE(object_ids_in(a + "g").empty());
  EXPECT_TRUE(object_ids_in(std::string(40, '0')).empty()) << "git's null id";
  EXPECT_TRUE(object_ids_in(std::string(40, 'A')).empty()) << "git writes ids in lowercase";
}

TEST(KeepCommitSubject, IsTheStoresOwnOnly) {
  EXPECT_TRUE(is_keep_commit_subject("Kovra checkpoint cap-0f9a3c2e-1b4d-4e5f-8a6b-7c8d9e0f1a2b"));
  EXPECT_TRUE(is_keep_commit_subject("Kovra checkpoint chk-0f9a3c2e-1b4d-4e5f-8a6b-7c8d9e0f1a2b"));
  EXPECT_FALSE(is_keep_commit_subject("Kovra checkpoint cap-0f9a3c2e-1b4d-4e5f-8a6b-7c8d9e0f1a2"));
  EXPECT_FALSE(is_keep_commit_subject("Kovra checkpoint cap-0f9a3c2e-1b4d-4e5f-8a6b-7c8d9e0f1a2b and more"));
  EXPECT_FALSE(is_keep_commit_subject("Kovra checkpoint of my work"));
}

// ---- the worktrees of one Git folder ------------------------------------------

// A linked worktree is a repository of its own to the program, but the refs
// live in the Git folder it shares with the main tree: sweeping the
// worktree's capsule leaves the tag the main tree's capsule names held, and
// the last capsule to go lets go of it.
TEST_F(KeepRefs, AWorktreesSweepLeavesWhatTheMainTreesCapsuleNames) {
  GitRepo repo = make_repo("repo");
  const std::string tag = repo.rev_parse("v1");
  const fs::path linked = work / "linked";
  repo.git({"worktree", "add", "-q", linked.string(), "-b", "wt"});
  const RecoveryCapsule main_capsule = capture(repo.path(), "main-tree");
  const RecoveryCapsule wt_capsule = capture(linked, "linked-tree");
  ASSERT_EQ(f.store.history_keep("linked-tree", wt_capsule.id)->objects, std::vector<std::string>{tag});
  const auto wt_git = cli_for(linked);

  expire(wt_capsule);
  auto swept = f.store.retention_sweep("linked-tree", kNoneUnfinished, std::nullopt, &wt_git, {"main-tree"});
  ASSERT_TRUE(swept) << swept.error().debug_string();
  EXPECT_EQ(*swept, std::vector<std::string>{wt_capsule.id});
  EXPECT_EQ(holds(repo), keep_ref_of(main_capsule.id) + "\n" + object_keep_ref(tag) + "\n");
  repo.git({"tag", "-d", "v1"});
  expire_and_prune(repo);
  EXPECT_TRUE(has_object(repo, tag)) << "the main tree's capsule can still put the tag back";

  expire(main_capsule);
  const auto git = cli_for(repo.path());
  swept = f.store.retention_sweep("main-tree", kNoneUnfinished, std::nullopt, &git, {"linked-tree"});
  ASSERT_TRUE(swept) << swept.error().debug_string();
  EXPECT_EQ(holds(repo), "");
}

// A repository the program stops listing takes its capsules with it, and
// the refs that kept their history, but for what a capsule of another
// worktree of the same Git folder still names.
TEST_F(KeepRefs, RemovingARepositoryLetsGoOfItsCapsulesAndTheirRefs) {
  GitRepo repo = make_repo("repo");
  const std::string tag = repo.rev_parse("v1");
  const fs::path linked = work / "linked";
  repo.git({"worktree", "add", "-q", linked.string(), "-b", "wt"});
  const RecoveryCapsule main_capsule = capture(repo.path(), "main-tree");
  const RecoveryCapsule wt_capsule = capture(linked, "linked-tree");
  const RecoveryCapsule second_wt_capsule = capture(linked, "linked-tree");

  const auto wt_git = cli_for(linked);
  auto removed = f.store.remove_all("linked-tree", &wt_git, {"main-tree"});
  ASSERT_TRUE(removed) << removed.error().debug_string();
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_EQ(f.store.list("linked-tree")->size(), 0u);
  EXPECT_FALSE(fs::exists(*f.store.capsule_dir("linked-tree", wt_capsule.id)));
  EXPECT_FALSE(fs::exists(*f.store.capsule_dir("linked-tree", second_wt_capsule.id)));
  EXPECT_EQ(holds(repo), keep_ref_of(main_capsule.id) + "\n" + object_keep_ref(tag) + "\n");

  // Without the repository the refs stay, named by what is left of each
  // folder, and the next cleanup that can open it lets go of them.
  const auto git = cli_for(repo.path());
  removed = f.store.remove_all("main-tree", nullptr, {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{main_capsule.id});
  EXPECT_NE(holds(repo), "");
  auto pruned = f.store.prune_orphan_dirs("main-tree", &git, {});
  ASSERT_TRUE(pruned) << pruned.error().debug_string();
  EXPECT_EQ(pruned->removed, std::vector<std::string>{main_capsule.id});
  EXPECT_EQ(holds(repo), "");
}

// ---- a creation killed after making its refs ------------------------------

struct KilledCase {
  std::string name;
  bool another_capsule_names_the_tag;
};

void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }

class AKilledCreation : public KeepRefs, public testing::WithParamInterface<KilledCase> {};

// The process is killed (SIGKILL) the moment the refs that keep the
// capsule's history exist: its folder is unfinished and has no row. The
// next start's cleanup removes the folder and lets go of its refs (the
// tag's too, unless a listed capsule still names it).
TEST_P(AKilledCreation, LeavesNoRefAfterTheNextCleanup) {
  const KilledCase& c = GetParam();
  GitRepo repo = make_repo("repo");
  const std::string tag = repo.rev_parse("v1");
  std::optional<RecoveryCapsule> other;
  if (c.another_capsule_names_the_tag) other = capture(repo.path(), "repo-1");
  const std::string listed_before = holds(repo);

  // The git the creation runs: it kills the creating process right after
  // the run that made the refs.
  kovra_testing::FakeGit killer(
      "\"$G\" \"$@\"; rc=$?\n"
      "case \" $* \" in *\" update-ref \"*) kill -9 \"$(cat \"$W/victim\")\" ;; esac\n"
      "exit $rc\n");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      std::ofstream(killer.file("victim")) << ::getpid();
    }
    (void)f.store.create(git_native_adapter::GitCli(killer.program(), repo.path()), "repo-1", CapsuleType::Standard,
                         "label", CapsuleCreatedBy::Operation, std::nullopt, std::nullopt);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the creation ran to its end";
  ASSERT_NE(holds(repo), listed_before) << "the killed creation made its refs";
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(f.store.root() / "repo-1")) {
    const std::string name = entry.path().filename().string();
    if (!other || name != other->id) folders.push_back(name);
  }
  ASSERT_EQ(folders.size(), 1u);

  // Without the repository nothing is let go of, and the folder that names
  // the refs stays.
  auto pruned = f.store.prune_orphan_dirs("repo-1", nullptr, {});
  ASSERT_TRUE(pruned) << pruned.error().debug_string();
  EXPECT_TRUE(pruned->removed.empty());
  const auto git = cli_for(repo.path());
  pruned = f.store.prune_orphan_dirs("repo-1", &git, {});
  ASSERT_TRUE(pruned) << pruned.error().debug_string();
  EXPECT_EQ(pruned->removed, folders);
  EXPECT_EQ(holds(repo), listed_before);
  EXPECT_EQ(listed_before.find(object_keep_ref(tag)) != std::string::npos, c.another_capsule_names_the_tag);
}

INSTANTIATE_TEST_SUITE_P(Kill, AKilledCreation,
                         testing::Values(KilledCase{"alone", false}, KilledCase{"beside_a_listed_capsule", true}),
                         [](const testing::TestParamInfo<KilledCase>& info) { return info.param.name; });

// ---- a symbolic link on the refs' way -------------------------------------------

// A repository handed over as a folder may carry a link where the refs go.
// The capsule is still taken, says that it keeps no history there, and
// nothing is written through the link; a sweep refuses to delete through
// one planted later.
TEST_F(KeepRefs, AFolderOnTheRefsWayThatIsALinkGetsNothingWrittenThroughIt) {
  const std::vector<std::string> links = {"refs/kovra", "refs/kovra/checkpoints", "refs/kovra/checkpoints/objects"};
  for (std::size_t k = 0; k < links.size(); ++k) {
    const std::string& linked = links[k];
    SCOPED_TRACE(linked);
    GitRepo repo = make_repo("repo-" + std::to_string(k));
    const fs::path outside = work / ("outside-" + std::to_string(k));
    fs::create_directories(outside);
    const fs::path at = repo.path() / ".git" / linked;
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(outside, at);

    const RecoveryCapsule capsule = capture(repo.path(), "repo-1");
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing written through the link";
    const std::string manifest = kovra_testing::read_file(*f.store.capsule_dir("repo-1", capsule.id) / "manifest.json");
    EXPECT_NE(manifest.find(linked + " is a symbolic link or not a folder"), std::string::npos)
        << manifest;
    EXPECT_EQ(f.store.history(capsule.repository_id, capsule.id), CheckpointStore::History::NotKept);
  }

  // Made in the Git folder's own folders, then the folder is replaced by a
  // link to a copy elsewhere: deleting the refs would delete the copy's.
  GitRepo repo = make_repo("repo-later");
  const RecoveryCapsule capsule = capture(repo.path(), "repo-1");
  const fs::path kovra = repo.path() / ".git" / "refs" / "kovra";
  const fs::path outside = work / "outside-later";
  fs::rename(kovra, outside);
  fs::create_directory_symlink(outside, kovra);
  expire(capsule);
  const auto git = cli_for(repo.path());
  auto swept = f.store.retention_sweep("repo-1", kNoneUnfinished, std::nullopt, &git, {});
  ASSERT_FALSE(swept);
  EXPECT_NE(swept.error().what_happened().find("symbolic link"), std::string::npos) << swept.error().debug_string();
  EXPECT_TRUE(fs::exists(outside / "checkpoints" / capsule.id)) << "nothing deleted through the link";
  EXPECT_TRUE(f.store.get("repo-1", capsule.id)->has_value()) << "the capsule stays for a later sweep";
}

}  // namespace
}  // namespace keep_refs_test
