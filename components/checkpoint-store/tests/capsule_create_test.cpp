#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "capsule_fixture.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/fake_git.hpp"
#include "checkpoint_store/reflog_ends.hpp"
#include "checkpoint_store/tar.hpp"
#include "checkpoint_store/working_files.hpp"
#include "git_domain/json.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "kovra_testing/legacy_capsule.hpp"

namespace {

namespace fs = std::filesystem;
using namespace checkpoint_store;
using namespace capsule_testing;
using kovra_testing::GitRepo;

std::string sha(const std::string& bytes) { return git_domain::sha256::sha256_hex(bytes); }

std::string read(const fs::path& p) { return kovra_testing::read_file(p); }

// The text "checksums.json" must hold for the files now in the folder.
std::string expected_checksums(const fs::path& dir) {
  std::string out = "{";
  bool first = true;
  for (const std::string& name : files_in(dir)) {
    if (name == "checksums.json") continue;
    out += first ? "\n" : ",\n";
    out += "  \"" + name + "\": \"" + sha(read(dir / name)) + "\"";
    first = false;
  }
  return out + (first ? "}" : "\n}");
}

std::vector<std::string> manifest_notes(const fs::path& dir) {
  auto node = git_domain::json::parse(read(dir / "manifest.json"));
  EXPECT_TRUE(node);
  std::vector<std::string> out;
  for (const auto& item : node->find("notes")->items) out.push_back(item.string);
  return out;
}

class CapsuleCreate : public testing::Test {
 protected:
  StoreFixture f;
  std::shared_ptr<kovra_testing::TempDir> home = std::make_shared<kovra_testing::TempDir>("kovra-home");
  std::unique_ptr<ScopedHome> scoped;
  kovra_testing::TempDir work{"kovra-capsule-work"};
  int linked_ = 0;

  void SetUp() override {
    kovra_testing::write_file(home->path() / ".gitconfig",
                              "[user]\n\tname = Kovra Tester\n\temail = tester@example.com\n"
                              "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
    scoped = std::make_unique<ScopedHome>(home->path());
  }

  // A repository made with the shared home, so fixture runs and the
  // runner's runs see the same configuration.
  GitRepo make_repo(const std::string& name, bool bare = false) {
    const fs::path path = work / name;
    fs::create_directories(path);
    auto r = kovra_testing::run_command(bare ? std::vector<std::string>{"git", "init", "-q", "--bare", "-b", "main", "."}
                                             : std::vector<std::string>{"git", "init", "-q", "-b", "main", "."},
                                        path, kovra_testing::fixture_git_env(home->path()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return GitRepo(path, home);
  }

  // What a run tells a capsule of `scope` it read of the repository a
  // moment ago: its folders and the length of its object ids.
  static CaptureInput scoped_reading(const GitRepo& repo, std::vector<std::string> scope,
                                     std::size_t id_bytes = 20) {
    CaptureInput input{.scope_paths = std::move(scope), .untracked = std::nullopt};
    input.git_dir = repo.path() / ".git";
    input.common_dir = repo.path() / ".git";
    input.object_id_bytes = id_bytes;
    return input;
  }

  RecoveryCapsule capture(const fs::path& folder, CapsuleType type, std::string label = "label",
                          CapsuleCreatedBy by = CapsuleCreatedBy::User, std::optional<std::string> op = std::nullopt,
                          std::optional<std::uint32_t> days = std::nullopt) {
    auto created = f.store.create(cli_for(folder), "repo-1", type, label, by, std::move(op), days);
    EXPECT_TRUE(created) << (created ? "" : created.error().debug_string());
    if (!created) std::abort();
    check_invariants(*created);
    return *created;
  }

  // What must hold for every capsule, whatever the repository looked like:
  // the checksum list names exactly the files written (with their digests),
  // the row's checksum is that list's digest, the manifest reads back with
  // the row's facts, and nothing in the folder is readable by others.
  void check_invariants(const RecoveryCapsule& c) {
    const fs::path dir = dir_of(c);
    const std::string checksums = read(dir / "checksums.json");
    EXPECT_EQ(checksums, expected_checksums(dir));
    EXPECT_EQ(c.checksum, sha(checksums));
    auto manifest = git_domain::json::read_text<CapsuleManifest>(read(dir / "manifest.json"));
    ASSERT_TRUE(manifest) << manifest.error().to_string();
    EXPECT_EQ(manifest->version, 1u);
    EXPECT_EQ(manifest->id, c.id);
    EXPECT_EQ(manifest->type, c.type);
    EXPECT_EQ(manifest->created_at, c.created_at);
    EXPECT_EQ(manifest->head_ref, c.head_ref);
    EXPECT_EQ(manifest->head_oid, c.head_oid);
    EXPECT_EQ(manifest->domains, c.domains);
    EXPECT_EQ(mode_of(dir), 0700u);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
    }
  }

  fs::path dir_of(const RecoveryCapsule& c) { return *f.store.capsule_dir("repo-1", c.id); }

  // A clone of a local bare origin: main and topic pushed, origin/HEAD set.
  GitRepo make_clone() {
    GitRepo seed = make_repo("seed");
    seed.commit_file("a.txt", "alpha\n", "first");
    seed.branch("topic");
    seed.commit_file("b.txt", "beta\n", "second");
    auto bare = kovra_testing::run_command({"git", "clone", "-q", "--bare", (work / "seed").string(),
                                            (work / "origin.git").string()},
                                           work.path(), seed.env());
    EXPECT_EQ(bare.exit_code, 0) << bare.err;
    auto clone = kovra_testing::run_command({"git", "clone", "-q", (work / "origin.git").string(),
                                             (work / "clone").string()},
                                            work.path(), seed.env());
    EXPECT_EQ(clone.exit_code, 0) << clone.err;
    return GitRepo(work / "clone", home);
  }
};

TEST_F(CapsuleCreate, LightCapsuleOfACloneHoldsExactlyItsEntries) {
  GitRepo clone = make_clone();
  const std::string head = clone.head();
  const RecoveryCapsule c = capture(clone.path(), CapsuleType::LightCheckpoint, "pre-merge feature",
                                    CapsuleCreatedBy::Operation, "op-1", 90);
  const fs::path dir = dir_of(c);

  EXPECT_TRUE(c.id.starts_with("chk-"));
  EXPECT_EQ(c.id.size(), 40u);
  EXPECT_EQ(c.integrity, CapsuleIntegrity::Unverified);
  EXPECT_FALSE(c.pinned);
  EXPECT_FALSE(c.cloud_synced);
  EXPECT_EQ(c.head_ref, "refs/heads/main");
  EXPECT_EQ(c.head_oid, head);
  EXPECT_EQ(c.retention_expires_at, iso_plus_days(c.created_at, 90));
  EXPECT_EQ(c.domains, (std::vector<CapsuleDomain>{CapsuleDomain::Refs, CapsuleDomain::Index,
                                                   CapsuleDomain::StagedChanges, CapsuleDomain::WorkingChanges,
                                                   CapsuleDomain::OperationState}));

  EXPECT_EQ(files_in(dir), (std::set<std::string>{"HEAD", "checksums.json", "config.sanitized", "history-keep.json",
                                                  "index-metadata.json", "index.original", "manifest.json",
                                                  "operation-state/.captured",
                                                  "operation-state/none",
                                                  "packed-refs", "reflogs/HEAD", "reflogs/refs/heads/main",
                                                  "reflogs/refs/remotes/origin/HEAD", "refs/heads/main",
                                                  "refs/remotes/origin/HEAD", "staged.patch", "unstaged.patch"}));
  EXPECT_EQ(read(dir / "HEAD"), "ref: refs/heads/main\n");
  // With the time of the index it was read from, which its entries' cached
  // file data is judged against when it is written back.
  struct stat index_stat{};
  ASSERT_EQ(::stat((clone.path() / ".git" / "index").c_str(), &index_stat), 0);
  EXPECT_EQ(read(dir / "index-metadata.json"),
            "{\n  \"present\": true,\n  \"written_at\": {\n    \"seconds\": " +
                std::to_string(index_stat.st_mtim.tv_sec) + ",\n    \"nanoseconds\": " +
                std::to_string(index_stat.st_mtim.tv_nsec) + "\n  }\n}");
  EXPECT_EQ(read(dir / "index.original"), read(clone.path() / ".git" / "index"));
  EXPECT_EQ(read(dir / "packed-refs"), read(clone.path() / ".git" / "packed-refs"));
  EXPECT_EQ(read(dir / "reflogs" / "HEAD"), read(clone.path() / ".git" / "logs" / "HEAD"));
  EXPECT_EQ(read(dir / "operation-state" / "none"), "no operation in progress\n");
  EXPECT_EQ(read(dir / "staged.patch"), "");
  EXPECT_EQ(read(dir / "unstaged.patch"), "");

  const std::string manifest =
      "{\n"
      "  \"version\": 1,\n"
      "  \"id\": \"" + c.id + "\",\n"
      "  \"repositoryId\": \"repo-1\",\n"
      "  \"type\": \"light-checkpoint\",\n"
      "  \"label\": \"pre-merge feature\",\n"
      "  \"createdAt\": \"" + c.created_at + "\",\n"
      "  \"createdBy\": \"operation\",\n"
      "  \"operationId\": \"op-1\",\n"
      "  \"headRef\": \"refs/heads/main\",\n"
      "  \"headOid\": \"" + head + "\",\n"
      "  \"domains\": [\n"
      "    \"refs\",\n"
      "    \"index\",\n"
      "    \"staged-changes\",\n"
      "    \"working-changes\",\n"
      "    \"operation-state\"\n"
      "  ],\n"
      "  \"gitVersion\": \"" + git_version_text() + "\",\n"
      "  \"skippedUntracked\": [],\n"
      "  \"notes\": [],\n"
      "  \"history\": \"keep-refs\"\n"
      "}";
  EXPECT_EQ(read(dir / "manifest.json"), manifest);

  const std::string checksums = read(dir / "checksums.json");
  EXPECT_EQ(checksums, expected_checksums(dir));
  EXPECT_LT(checksums.find("\"HEAD\""), checksums.find("\"index-metadata.json\""));
  EXPECT_LT(checksums.find("\"reflogs/HEAD\""), checksums.find("\"refs/heads/main\""));
  EXPECT_EQ(c.checksum, sha(checksums));
  std::uint64_t total = 0;
  for (const auto& name : files_in(dir)) total += fs::file_size(dir / name);
  EXPECT_EQ(c.size_bytes, total);

  // Private: the capsule holds the index and reflogs.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "reflogs" / "refs"), 0700u);
  for (const auto& name : files_in(dir)) EXPECT_EQ(mode_of(dir / name), 0600u) << name;

  auto row = f.store.get("repo-1", c.id);
  ASSERT_TRUE(row && row->has_value());
  EXPECT_EQ(**row, c);

  // origin/HEAD is a symbolic ref: it is not handed back as an object id.
  auto refs = f.store.captured_refs("repo-1", c.id);
  EXPECT_EQ(refs, (std::vector<CapturedRef>{{"refs/heads/main", head},
                                            {"refs/remotes/origin/main", clone.rev_parse("origin/main")},
                                            {"refs/remotes/origin/topic", clone.rev_parse("origin/topic")}}));

  auto verified = f.store.verify("repo-1", c.id);
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, CapsuleIntegrity::Verified);
  EXPECT_EQ((*f.store.get("repo-1", c.id))->integrity, CapsuleIntegrity::Verified);
}

// A caller that read the untracked files a moment ago hands them over: the
// archive holds exactly those (a file made since is not in it, which the
// caller's own check after the capsule refuses to run over), in the caller's
// order, and the working tree is not listed again. Links stay links either
// way.
// A busy clone's reflogs run to megabytes; git only appends to them, so a
// capsule keeps where each long one ended (its length and the digest of the
// bytes before that end) and copies only the short ones and the stash list.
TEST_F(CapsuleCreate, KeepsWhereALongReflogEndedAndCopiesTheShortOnesAndTheStashList) {
  GitRepo clone = make_clone();
  const fs::path git_dir = clone.path() / ".git";
  clone.write("a.txt", "stashed\n");
  clone.git({"stash", "push", "-q", "-m", "kept whole"});
  const std::string head = clone.head();
  // Entries appended as git appends them; the stash list, however long, is
  // copied whole.
  const auto lengthen = [&](const fs::path& log, int count) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 0; i < count; ++i) {
      out << head << ' ' << head << " A U Thor <author@example.com> " << 1700000000 + i << " +0000\tentry " << i
          << '\n';
    }
  };
  lengthen(git_dir / "logs" / "HEAD", 20000);
  lengthen(git_dir / "logs" / "refs" / "heads" / "main", 300);
  const std::string stash_log = read(git_dir / "logs" / "refs" / "stash");

  const RecoveryCapsule c = capture(clone.path(), CapsuleType::LightCheckpoint);
  const fs::path dir = dir_of(c);
  const std::set<std::string> files = files_in(dir);
  EXPECT_FALSE(files.contains("reflogs/HEAD"));
  EXPECT_FALSE(files.contains("reflogs/refs/heads/main"));
  EXPECT_EQ(read(dir / "reflogs" / "refs" / "stash"), stash_log);
  EXPECT_EQ(read(dir / "reflogs" / "refs" / "remotes" / "origin" / "HEAD"),
            read(git_dir / "logs" / "refs" / "remotes" / "origin" / "HEAD"));

  auto ends = reflog_ends::decode(read(dir / "reflog-ends"));
  ASSERT_TRUE(ends);
  ASSERT_EQ(ends->size(), 2u);
  for (const auto& [name, end] : {std::pair{"HEAD", (*ends)[0]}, std::pair{"refs/heads/main", (*ends)[1]}}) {
    const std::string bytes = read(git_dir / "logs" / name);
    EXPECT_EQ(end.name, name);
    EXPECT_EQ(end.length, bytes.size()) << name;
    EXPECT_EQ(end.window, reflog_ends::kWindowBytes) << name;
    EXPECT_EQ(end.digest, sha(bytes.substr(bytes.size() - end.window))) << name;
    EXPECT_EQ(reflog_ends::check(git_dir / "logs" / name, end), reflog_ends::Prefix::Same) << name;
  }
  // What the capsule keeps of them does not grow with them.
  EXPECT_LT(c.size_bytes, 64u * 1024);

  // An entry appended later leaves the saved bytes where they were; a
  // rewrite of an old entry moves them.
  const fs::path head_log = git_dir / "logs" / "HEAD";
  lengthen(head_log, 1);
  EXPECT_EQ(reflog_ends::check(head_log, (*ends)[0]), reflog_ends::Prefix::Grown);
  std::string rewritten = read(head_log);
  rewritten.erase(0, rewritten.find('\n') + 1);
  std::ofstream(head_log, std::ios::binary | std::ios::trunc) << rewritten;
  EXPECT_EQ(reflog_ends::check(head_log, (*ends)[0]), reflog_ends::Prefix::Rewritten);
  fs::remove(head_log);
  EXPECT_EQ(reflog_ends::check(head_log, (*ends)[0]), reflog_ends::Prefix::Missing);
}

// The record is read strictly: a capsule that says nothing sound about a
// reflog is never cut back by.
TEST(ReflogEnds, ReadsBackWhatItWroteAndRefusesAMalformedRecord) {
  const std::string digest(64, 'a');
  const std::vector<reflog_ends::End> ends = {{"HEAD", 5000, 4096, digest},
                                              {"refs/heads/with space\xff", 10, 10, digest}};
  const auto read_back = reflog_ends::decode(reflog_ends::encode(ends));
  ASSERT_TRUE(read_back);
  ASSERT_EQ(read_back->size(), 2u);
  EXPECT_EQ((*read_back)[1].name, "refs/heads/with space\xff");
  EXPECT_EQ((*read_back)[1].length, 10u);
  for (const std::string& bad : {std::string("5000 4096 ") + digest + " HEAD",  // no NUL
                                std::string("10 4096 ") + digest + " HEAD" + '\0',  // window past the length
                                std::string("5000 4096 ") + digest.substr(1) + " HEAD" + '\0',
                                std::string("50x0 4096 ") + digest + " HEAD" + '\0',
                                std::string("5000 4096 ") + digest + " " + '\0'}) {
    EXPECT_FALSE(reflog_ends::decode(bad)) << bad;
  }
}

TEST_F(CapsuleCreate, TakesTheUntrackedFilesTheCallerReadInsteadOfListingThem) {
  GitRepo clone = make_clone();
  clone.write("notes/todo.txt", "remember\n");
  clone.write("b.txt", "bee\n");
  clone.write("made-since.txt", "not in the caller's reading\n");
  fs::create_symlink("b.txt", clone.path() / "link");
  kovra_testing::LoggingGit logging;
  CaptureInput input;
  input.untracked = std::vector<std::string>{"notes/todo.txt", "b.txt", "link", "gone.txt"};
  auto created = f.store.create(git_native_adapter::GitCli(logging.program(), clone.path()), "repo-1",
                                CapsuleType::Standard, "label", CapsuleCreatedBy::User, std::nullopt, std::nullopt, input);
  ASSERT_TRUE(created) << created.error().debug_string();
  check_invariants(*created);
  EXPECT_EQ(logging.count("ls-files"), 0u) << testing::PrintToString(logging.runs());

  auto members = tar::read_tar(read(dir_of(*created) / "untracked-files.tar"));
  ASSERT_TRUE(members);
  EXPECT_EQ(*members, (std::vector<tar::Member>{{"notes/todo.txt", "remember\n"},
                                                {"b.txt", "bee\n"},
                                                {"link", "b.txt", false, true}}));
  // A file gone since the caller's reading is named, not silently dropped.
  const auto notes = manifest_notes(dir_of(*created));
  EXPECT_TRUE(std::ranges::any_of(notes, [](const std::string& n) { return n.find("gone.txt") != std::string::npos; }))
      << testing::PrintToString(notes);
}

TEST_F(CapsuleCreate, StandardCapsuleAddsTheArchiveAndNoBundle) {
  GitRepo clone = make_clone();
  clone.write(".gitignore", "*.log\n");
  clone.write("notes/todo.txt", "remember\n");
  clone.write("build.log", "ignored\n");
  const RecoveryCapsule c = capture(clone.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);

  EXPECT_TRUE(c.id.starts_with("cap-"));
  EXPECT_EQ(c.domains.size(), 6u);
  EXPECT_EQ(c.domains.back(), CapsuleDomain::UntrackedFiles);
  EXPECT_FALSE(c.retention_expires_at.has_value());
  const auto files = files_in(dir);
  EXPECT_TRUE(files.contains("untracked-files.tar"));
  EXPECT_TRUE(files.contains("history-keep.json"));
  EXPECT_FALSE(files.contains("repository.bundle")) << "the history stays in the repository, not in a copy";

  auto members = tar::read_tar(read(dir / "untracked-files.tar"));
  ASSERT_TRUE(members);
  EXPECT_EQ(*members, (std::vector<tar::Member>{{".gitignore", "*.log\n"}, {"notes/todo.txt", "remember\n"}}));

  EXPECT_EQ(read(dir / "checksums.json"), expected_checksums(dir));
  EXPECT_TRUE(manifest_notes(dir).empty());
  EXPECT_EQ(f.store.history("repo-1", c.id), CheckpointStore::History::KeptByRefs);
  EXPECT_EQ(*f.store.verify("repo-1", c.id), CapsuleIntegrity::Verified);
}

// The point of a capsule: after history, index, working tree and untracked
// files are all lost (and git's cleanup has run), what the capsule holds and
// keeps is enough to put every one of them back.
TEST_F(CapsuleCreate, StandardCapsuleIsEnoughToPutTheRepositoryBack) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "one\n", "first");
  repo.branch("topic");
  repo.checkout("topic");
  const std::string topic_head = repo.commit_file("t.txt", "topic work\n", "topic");
  repo.checkout("main");
  const std::string main_head = repo.commit_file("a.txt", "one\ntwo\n", "second");
  repo.write("a.txt", "one\ntwo\nstaged\n");
  repo.write("new-staged.bin", std::string("\0\1binary", 8));
  repo.git({"add", "a.txt", "new-staged.bin"});
  repo.write("a.txt", "one\ntwo\nstaged\nunstaged\n");
  repo.write("scratch/idea.txt", "untracked idea\n");
  const std::string staged_before = repo.git({"diff", "--cached", "--binary"});
  const std::string unstaged_before = repo.git({"diff", "--binary"});

  const RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);
  ASSERT_EQ(*f.store.verify("repo-1", c.id), CapsuleIntegrity::Verified);

  // Lose everything; git's cleanup then deletes whatever nothing reaches.
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  repo.git({"branch", "-q", "-D", "topic"});
  repo.git({"clean", "-q", "-fdx"});
  repo.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  repo.git({"gc", "-q", "--prune=now"});
  ASSERT_EQ(repo.git_result({"cat-file", "-e", topic_head}).exit_code, 0) << "the capsule keeps what it names";

  // Put it back from the capsule alone.
  for (const auto& [name, value] : f.store.captured_refs("repo-1", c.id)) {
    repo.git({"update-ref", name, value});
  }
  repo.git({"read-tree", "HEAD"});
  kovra_testing::write_file(work / "staged.patch", *f.store.read_entry("repo-1", c.id, "staged.patch"));
  kovra_testing::write_file(work / "unstaged.patch", *f.store.read_entry("repo-1", c.id, "unstaged.patch"));
  repo.git({"apply", "--cached", (work / "staged.patch").string()});
  repo.git({"checkout-index", "-a", "-f"});
  repo.git({"apply", (work / "unstaged.patch").string()});
  auto untracked = tar::read_tar(*f.store.read_entry("repo-1", c.id, "untracked-files.tar"));
  ASSERT_TRUE(untracked);
  for (const auto& m : *untracked) repo.write(m.path, m.content);

  EXPECT_EQ(repo.head(), main_head);
  EXPECT_EQ(repo.rev_parse("topic"), topic_head);
  EXPECT_EQ(repo.git({"diff", "--cached", "--binary"}), staged_before);
  EXPECT_EQ(repo.git({"diff", "--binary"}), unstaged_before);
  EXPECT_EQ(repo.read("scratch/idea.txt"), "untracked idea\n");
  EXPECT_EQ(repo.read("a.txt"), "one\ntwo\nstaged\nunstaged\n");
}

TEST_F(CapsuleCreate, LooseRefWinsOverItsPackedValue) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "1\n", "one");
  repo.branch("topic");
  repo.git({"pack-refs", "--all"});
  const std::string packed_value = repo.rev_parse("topic");
  repo.checkout("topic");
  const std::string loose_value = repo.commit_file("a.txt", "2\n", "two");
  ASSERT_NE(packed_value, loose_value);
  ASSERT_NE(read(repo.path() / ".git" / "packed-refs").find(packed_value + " refs/heads/topic"), std::string::npos);

  const RecoveryCapsule c = capture(repo.path(), CapsuleType::LightCheckpoint);
  auto refs = f.store.captured_refs("repo-1", c.id);
  EXPECT_EQ(refs, (std::vector<CapturedRef>{{"refs/heads/topic", loose_value}, {"refs/heads/main", packed_value}}));
}

TEST_F(CapsuleCreate, LinkedWorktreeTakesRefsFromTheCommonDirectory) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "1\n", "one");
  repo.git({"pack-refs", "--all"});
  const fs::path wt_path = work / "wt";
  repo.git({"worktree", "add", "-q", "-b", "feature", wt_path.string()});
  GitRepo wt(wt_path, home);
  const std::string feature_head = wt.commit_file("b.txt", "2\n", "two");
  wt.write("a.txt", "staged change\n");
  wt.git({"add", "a.txt"});

  const RecoveryCapsule c = capture(wt_path, CapsuleType::LightCheckpoint);
  const fs::path dir = dir_of(c);
  const fs::path own_git_dir = repo.path() / ".git" / "worktrees" / "wt";

  EXPECT_EQ(c.head_ref, "refs/heads/feature");
  EXPECT_EQ(c.head_oid, feature_head);
  EXPECT_EQ(read(dir / "HEAD"), "ref: refs/heads/feature\n");
  EXPECT_EQ(read(dir / "index.original"), read(own_git_dir / "index"));
  EXPECT_EQ(read(dir / "reflogs" / "HEAD"), read(own_git_dir / "logs" / "HEAD"));
  EXPECT_EQ(read(dir / "reflogs" / "refs" / "heads" / "feature"),
            read(repo.path() / ".git" / "logs" / "refs" / "heads" / "feature"));
  EXPECT_EQ(read(dir / "packed-refs"), read(repo.path() / ".git" / "packed-refs"));
  EXPECT_NE(read(dir / "staged.patch").find("+staged change"), std::string::npos);

  auto refs = f.store.captured_refs("repo-1", c.id);
  EXPECT_EQ(refs, (std::vector<CapturedRef>{{"refs/heads/feature", feature_head},
                                            {"refs/heads/main", repo.rev_parse("main")}}));
  EXPECT_EQ(*f.store.verify("repo-1", c.id), CapsuleIntegrity::Verified);
}

// The Git folder and the common one are git's answers read whole: a folder
// name holding a newline or ending in a blank still names its own folder, so
// the capsule holds that repository's HEAD, index and refs.
TEST_F(CapsuleCreate, FolderNamesHoldingANewlineOrEndingInABlankAreCaptured) {
  struct Case {
    const char* top;         // the working tree the capsule is taken of
    const char* git_folder;  // the Git folder when kept apart from it
    const char* linked;      // a linked worktree of `top` taken instead
  };
  for (const Case& c : {Case{"new\nline", nullptr, nullptr}, Case{"ends in a blank ", nullptr, nullptr},
                        Case{"work", "git folder ends in a blank ", nullptr},
                        Case{"new\nline work", "git\nfolder", nullptr},
                        Case{"main", "git folder ends in a blank ", "linked"}}) {
    SCOPED_TRACE(std::string("'") + c.top + "'");
    kovra_testing::TempDir place{"kovra-capsule-names"};
    const fs::path top = place / c.top;
    fs::create_directories(top);
    std::vector<std::string> init{"git", "init", "-q", "-b", "main"};
    if (c.git_folder != nullptr) {
      init.emplace_back("--separate-git-dir");
      init.push_back((place / c.git_folder).string());
    }
    auto made = kovra_testing::run_command(init, top, kovra_testing::fixture_git_env(home->path()));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    GitRepo repo(top, home);
    const std::string main_head = repo.commit_file("a.txt", "1\n", "one");
    fs::path taken = top;
    fs::path own_git_dir = c.git_folder != nullptr ? place / c.git_folder : top / ".git";
    const fs::path common_dir = own_git_dir;
    if (c.linked != nullptr) {
      taken = place / c.linked;
      repo.git({"worktree", "add", "-q", "-b", "feature", taken.string()});
      own_git_dir = common_dir / "worktrees" / taken.filename();
      ASSERT_TRUE(fs::is_regular_file(own_git_dir / "HEAD")) << own_git_dir;
    }
    GitRepo worktree(taken, home);
    const std::string head = worktree.commit_file("b.txt", "2\n", "two");
    worktree.write("a.txt", "staged change\n");
    worktree.git({"add", "a.txt"});

    const RecoveryCapsule capsule = capture(taken, CapsuleType::Standard);
    const fs::path dir = dir_of(capsule);
    const std::string branch = c.linked != nullptr ? "feature" : "main";
    EXPECT_EQ(capsule.head_ref, "refs/heads/" + branch);
    EXPECT_EQ(capsule.head_oid, head);
    EXPECT_EQ(read(dir / "HEAD"), "ref: refs/heads/" + branch + "\n");
    EXPECT_EQ(read(dir / "index.original"), read(own_git_dir / "index"));
    EXPECT_EQ(read(dir / "reflogs" / "HEAD"), read(own_git_dir / "logs" / "HEAD"));
    EXPECT_NE(read(dir / "staged.patch").find("+staged change"), std::string::npos);
    const auto refs = f.store.captured_refs("repo-1", capsule.id);
    if (c.linked != nullptr) {
      EXPECT_EQ(refs, (std::vector<CapturedRef>{{"refs/heads/feature", head}, {"refs/heads/main", main_head}}));
    } else {
      EXPECT_EQ(refs, (std::vector<CapturedRef>{{"refs/heads/main", head}}));
    }
    EXPECT_EQ(*f.store.verify("repo-1", capsule.id), CapsuleIntegrity::Verified);
  }
}

TEST_F(CapsuleCreate, MergeAndRebaseInProgressAreCaptured) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("f.txt", "base\n", "base");
  repo.branch("other");
  repo.commit_file("f.txt", "main side\n", "main change");
  repo.checkout("other");
  repo.commit_file("f.txt", "other side\n", "other change");
  repo.checkout("main");
  ASSERT_NE(repo.git_result({"merge", "other"}).exit_code, 0);

  const RecoveryCapsule merge = capture(repo.path(), CapsuleType::LightCheckpoint);
  std::set<std::string> state;
  for (const auto& name : files_in(dir_of(merge))) {
    if (name.starts_with("operation-state/")) state.insert(name);
  }
  EXPECT_FALSE(state.contains("operation-state/none"));
  // Every file of the merge, MERGE_MODE and AUTO_MERGE as much as
  // MERGE_HEAD: without them the merge put back is another one.
  for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "AUTO_MERGE", "ORIG_HEAD"}) {
    ASSERT_TRUE(fs::exists(repo.path() / ".git" / name)) << "git wrote no " << name;
    EXPECT_EQ(read(dir_of(merge) / "operation-state" / name), read(repo.path() / ".git" / name)) << name;
  }
  // The names looked for and not found are listed too: a restore removes
  // what the capsule saw absent.
  const std::string looked_for = read(dir_of(merge) / "operation-state" / ".captured");
  for (const char* line : {"MERGE_HEAD\n", "MERGE_MODE\n", "SQUASH_MSG\n", "CHERRY_PICK_HEAD\n", "REBASE_HEAD\n",
                           "rebase-merge/\n", "rebase-apply/\n", "sequencer/\n"}) {
    EXPECT_NE(looked_for.find(line), std::string::npos) << line;
  }
  // A conflicted index cannot be written as a patch by every git; whatever
  // happens, the index itself is kept.
  EXPECT_TRUE(fs::exists(dir_of(merge) / "index.original"));

  repo.git({"merge", "--abort"});
  repo.checkout("other");
  ASSERT_NE(repo.git_result({"rebase", "main"}).exit_code, 0);
  ASSERT_TRUE(fs::is_directory(repo.path() / ".git" / "rebase-merge"));
  const RecoveryCapsule rebase = capture(repo.path(), CapsuleType::LightCheckpoint);
  EXPECT_EQ(read(dir_of(rebase) / "operation-state" / "rebase-merge.dir"), "present\n");
  EXPECT_FALSE(fs::exists(dir_of(rebase) / "operation-state" / "none"));
  EXPECT_EQ(read(dir_of(rebase) / "operation-state" / "REBASE_HEAD"), read(repo.path() / ".git" / "REBASE_HEAD"));
  std::size_t rebase_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(repo.path() / ".git" / "rebase-merge")) {
    if (!e.is_regular_file()) continue;
    ++rebase_files;
    const auto relative = e.path().lexically_relative(repo.path() / ".git");
    EXPECT_EQ(read(dir_of(rebase) / "operation-state" / relative), read(e.path())) << relative;
  }
  EXPECT_GT(rebase_files, 3u);
  EXPECT_FALSE(rebase.head_ref.has_value());  // detached while rebasing
  EXPECT_TRUE(rebase.head_oid.has_value());
}

// Where git does not compare the executable bit with the file system
// (core.fileMode false), no patch holds a bit the user set or took off; the
// capsule records it from the file system. Where git does, the unstaged
// patch carries it as a mode change and nothing more is kept.
TEST_F(CapsuleCreate, ExecutableBitsGitDoesNotLookAtAreRecordedFromTheFileSystem) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("plain.sh", "echo plain\n", "plain");
  kovra_testing::write_file(repo.path() / "run.sh", "echo run\n");
  ::chmod((repo.path() / "run.sh").c_str(), 0755);
  repo.git({"add", "run.sh"});
  repo.git({"commit", "-q", "-m", "executable"});
  repo.commit_file("same.sh", "echo same\n", "untouched");
  ::chmod((repo.path() / "plain.sh").c_str(), 0755);
  ::chmod((repo.path() / "run.sh").c_str(), 0644);

  repo.git({"config", "core.fileMode", "false"});
  ASSERT_EQ(repo.git({"status", "--porcelain"}), "") << "git should see no change at all";
  for (const CapsuleType type : {CapsuleType::LightCheckpoint, CapsuleType::Standard}) {
    const RecoveryCapsule unseen = capture(repo.path(), type);
    EXPECT_EQ(read(dir_of(unseen) / "file-modes"), std::string("100755 plain.sh") + '\0' + "100644 run.sh" + '\0');
  }

  repo.git({"config", "core.fileMode", "true"});
  const RecoveryCapsule seen = capture(repo.path(), CapsuleType::LightCheckpoint);
  EXPECT_FALSE(fs::exists(dir_of(seen) / "file-modes"));
  const std::string patch = read(dir_of(seen) / "unstaged.patch");
  EXPECT_NE(patch.find("new mode 100755"), std::string::npos) << patch;
  EXPECT_NE(patch.find("new mode 100644"), std::string::npos) << patch;
}

TEST_F(CapsuleCreate, UnbornBranchKeepsNothingAndHasNoHeadOid) {
  GitRepo repo = make_repo("empty");
  repo.write("new.txt", "first file\n");
  const RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);
  EXPECT_EQ(c.head_ref, "refs/heads/main");
  EXPECT_FALSE(c.head_oid.has_value());
  EXPECT_EQ(f.store.history_keep("repo-1", c.id), HistoryKeep{}) << "nothing to keep, and no ref made for it";
  EXPECT_EQ(repo.git({"for-each-ref"}), "");
  EXPECT_EQ(read(dir / "index-metadata.json"), "{\n  \"present\": false\n}");
  EXPECT_TRUE(manifest_notes(dir).empty());
  EXPECT_EQ(read(dir / "manifest.json").find("headOid"), std::string::npos);
  auto members = tar::read_tar(read(dir / "untracked-files.tar"));
  ASSERT_TRUE(members);
  EXPECT_EQ(*members, (std::vector<tar::Member>{{"new.txt", "first file\n"}}));
  EXPECT_EQ(*f.store.verify("repo-1", c.id), CapsuleIntegrity::Verified);
}

// Before the first commit, what is staged is the whole index against
// nothing: the staged patch holds it.
TEST_F(CapsuleCreate, StagedPatchOfAnUnbornBranchHoldsTheWholeIndex) {
  GitRepo repo = make_repo("empty");
  repo.git({"config", "diff.context", "0"});
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
  repo.write("staged.txt", "staged\nthen edited\n");
  const RecoveryCapsule c = capture(repo.path(), CapsuleType::LightCheckpoint);
  const fs::path dir = dir_of(c);
  const std::string staged = read(dir / "staged.patch");
  EXPECT_TRUE(staged.starts_with("diff --git a/staged.txt b/staged.txt\nnew file mode 100644\n")) << staged;
  EXPECT_NE(staged.find("+staged\n"), std::string::npos) << staged;
  // With its context line, whatever the configuration says.
  EXPECT_NE(read(dir / "unstaged.patch").find(" staged\n+then edited\n"), std::string::npos);
  EXPECT_TRUE(manifest_notes(dir).empty());
}

// A ref to an object the repository no longer has: the capsule says it
// cannot bring that object back, and still keeps everything else.
TEST_F(CapsuleCreate, AnObjectAlreadyMissingIsRecordedAndTheRestIsKept) {
  GitRepo repo = make_repo("repo");
  const std::string head = repo.commit_file("a.txt", "1\n", "one");
  const std::string gone(40, '1');
  kovra_testing::write_file(repo.path() / ".git" / "refs" / "heads" / "broken", gone + "\n");
  const RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);
  const auto kept = f.store.history_keep("repo-1", c.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->missing, std::vector<std::string>{gone});
  EXPECT_EQ(kept->commits, std::vector<std::string>{head});
  EXPECT_EQ(repo.rev_parse(keep_ref_of(c.id) + "^1"), head);
  EXPECT_EQ(manifest_notes(dir), (std::vector<std::string>{
                                     "1 object(s) this checkpoint names were already missing from the repository; a "
                                     "restore cannot bring them back"}));
  EXPECT_EQ(*f.store.verify("repo-1", c.id), CapsuleIntegrity::Verified);
}

// An index git cannot read is what an index repair starts from: the
// capsule is still made, keeps the damaged index byte for byte, and says that
// untracked files could not be listed.
TEST_F(CapsuleCreate, UnreadableIndexStillGivesACapsuleThatSaysWhatItLacks) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "1\n", "one");
  repo.write("loose.txt", "not tracked\n");
  std::string index = read(repo.path() / ".git" / "index");
  index.replace(0, 4, "XXXX");
  kovra_testing::write_file(repo.path() / ".git" / "index", index);
  const RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);
  EXPECT_EQ(read(dir / "index.original"), index);
  bool said = false;
  for (const auto& note : manifest_notes(dir)) said = said || note.starts_with("untracked files could not be listed (");
  EXPECT_TRUE(said);
  auto members = tar::read_tar(read(dir / "untracked-files.tar"));
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->empty());
  EXPECT_EQ(f.store.history_keep("repo-1", c.id)->commits, std::vector<std::string>{repo.head()});
  EXPECT_EQ(*f.store.verify("repo-1", c.id), CapsuleIntegrity::Verified);
}

TEST_F(CapsuleCreate, UntrackedFilesAtTheCapsAndOddFilesAreAccountedFor) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("tracked.txt", "t\n", "one");
  repo.write(".gitignore", "ignored/\n");
  repo.write("ignored/secret.bin", "never archived");
  const std::string at_cap(kUntrackedFileCap, 'a');
  repo.write("at-cap.bin", at_cap);
  repo.write("over-cap.bin", std::string(kUntrackedFileCap + 1, 'b'));
  repo.write("target.txt", "linked content\n");
  fs::create_symlink("target.txt", repo.path() / "file-link");
  fs::create_directories(repo.path() / "real-folder-outside");
  fs::create_directory_symlink(work.path(), repo.path() / "folder-link");
  fs::create_symlink("does-not-exist", repo.path() / "dangling-link");
  kovra_testing::write_file(repo.path() / "bad\xff" "name.txt", "bytes");

  const RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);
  auto members = tar::read_tar(read(dir / "untracked-files.tar"));
  ASSERT_TRUE(members);
  std::vector<std::string> paths;
  for (const auto& m : *members) paths.push_back(m.path);
  // Links are archived as links, never followed: a link to a folder outside
  // the tree and a dangling one are kept as well.
  EXPECT_EQ(paths, (std::vector<std::string>{".gitignore", "at-cap.bin", "dangling-link", "file-link", "folder-link",
                                             "target.txt"}));
  EXPECT_EQ((*members)[1].content.size(), kUntrackedFileCap);
  EXPECT_EQ((*members)[2], (tar::Member{"dangling-link", "does-not-exist", false, true}));
  EXPECT_EQ((*members)[3], (tar::Member{"file-link", "target.txt", false, true}));
  EXPECT_EQ((*members)[4], (tar::Member{"folder-link", work.path().string(), false, true}));

  auto node = git_domain::json::parse(read(dir / "manifest.json"));
  ASSERT_TRUE(node);
  ASSERT_EQ(node->find("skippedUntracked")->items.size(), 1u);
  EXPECT_EQ(node->find("skippedUntracked")->items[0].string, "over-cap.bin");
  EXPECT_EQ(manifest_notes(dir),
            (std::vector<std::string>{"untracked file bad\xEF\xBF\xBDname.txt was not archived: its name is not valid UTF-8",
                                      "1 untracked files exceeded archive caps and were skipped"}));
}

TEST_F(CapsuleCreate, UntrackedPathTooLongForTheArchiveIsNotedAndTheRestIsKept) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("tracked.txt", "t\n", "one");
  // 120 bytes with no "/" that leaves a name of at most 100 bytes.
  const std::string unsplittable = "d/" + std::string(118, 'n');
  repo.write(unsplittable, "cannot be named\n");
  repo.write("run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(repo.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  repo.write("keep.txt", "kept\n");

  const RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);
  auto members = tar::read_tar(read(dir / "untracked-files.tar"));
  ASSERT_TRUE(members);
  EXPECT_EQ(*members, (std::vector<tar::Member>{{"keep.txt", "kept\n", false, false},
                                                {"run.sh", "#!/bin/sh\necho hi\n", true, false}}));
  EXPECT_EQ(manifest_notes(dir), (std::vector<std::string>{"untracked file " + unsplittable +
                                                           " was not archived: its path is too long for the archive"}));
}

// git's diff is of content as git stores it; the files it leaves with
// content are kept as they are on disk too, and only those: a deleted file
// or a changed link has no bytes to keep.
TEST_F(CapsuleCreate, ChangedFilesAreKeptAsTheirBytesOnDisk) {
  GitRepo repo = make_repo("repo");
  repo.write("crlf.txt", "one\n");
  repo.write("gone.txt", "gone\n");
  repo.write("d\xc3\xa9j\xc3\xa0/tab\there.txt", "one\n");
  ASSERT_EQ(::symlink("crlf.txt", (repo.path() / "link").c_str()), 0);
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "base"});
  repo.write("crlf.txt", "one\r\ntwo\r\n");
  fs::remove(repo.path() / "gone.txt");
  repo.write("d\xc3\xa9j\xc3\xa0/tab\there.txt", "one\nmixed\r\n");
  fs::remove(repo.path() / "link");
  ASSERT_EQ(::symlink("elsewhere", (repo.path() / "link").c_str()), 0);

  const RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
  const fs::path dir = dir_of(c);
  const auto kept = working_files::decode(read(dir / "working-files"));
  ASSERT_TRUE(kept);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& file : *kept) found.emplace_back(working_files::path_of(file.line).value_or("?"), file.bytes);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"crlf.txt", "one\r\ntwo\r\n"}, {"d\xc3\xa9j\xc3\xa0/tab\there.txt", "one\nmixed\r\n"}}));
  EXPECT_EQ(read(dir / "checksums.json"), expected_checksums(dir));
  EXPECT_EQ(*f.store.verify("repo-1", c.id), CapsuleIntegrity::Verified);
}

// The entry and the lines it is keyed by, read back or refused whole.
TEST(WorkingFiles, LinesAndEntriesReadBackOrAreRefused) {
  EXPECT_EQ(working_files::path_of("plain name.txt"), "plain name.txt");
  EXPECT_EQ(working_files::path_of("\"t\\ab\\t\\\"q\\303\\251\""), "t\ab\t\"q\xc3\xa9");
  for (const char* refused : {"", "\"open", "\"bad \\x\"", "\"short \\30\"", "\"nul \\000\"", "\"\"", "\"a\"b\""}) {
    EXPECT_FALSE(working_files::path_of(refused)) << refused;
  }
  const std::vector<working_files::Kept> files = {{"a.txt", std::string("x\0y\r\n", 5)}, {"\"b\\tc\"", ""}};
  const auto back = working_files::decode(working_files::encode(files));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].bytes, std::string("x\0y\r\n", 5));
  EXPECT_EQ((*back)[1].line, "\"b\\tc\"");
  const std::string whole = working_files::encode(files);
  using namespace std::string_literals;
  for (const std::string& broken :
       {whole.substr(0, whole.size() - 1), "a.txt\0" "9\0" "short"s, "a.txt\0" "x\0"s, "\0" "1\0" "x"s}) {
    EXPECT_FALSE(working_files::decode(broken));
  }
}

TEST_F(CapsuleCreate, PatchesLargerThanTheRunnersDefaultCapAreCaptured) {
  GitRepo repo = make_repo("repo");
  // 10 MiB of text lines, committed and then changed: the unstaged patch is
  // over 8 MiB, the runner's usual output cap.
  std::string before;
  std::string after;
  for (int i = 0; i < 160 * 1024; ++i) {
    const std::string n = std::to_string(i);
    before += "line " + n + std::string(56 - n.size(), '.') + "\n";
    after += "LINE " + n + std::string(56 - n.size(), '.') + "\n";
  }
  repo.commit_file("big.txt", before, "big");
  repo.write("big.txt", after);
  const RecoveryCapsule c = capture(repo.path(), CapsuleType::LightCheckpoint);
  const std::string patch = read(dir_of(c) / "unstaged.patch");
  EXPECT_GT(patch.size(), 16u * 1024 * 1024);
  EXPECT_TRUE(manifest_notes(dir_of(c)).empty());
}

TEST_F(CapsuleCreate, SymlinkLoopUnderRefsEnds) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "1\n", "one");
  fs::create_directory_symlink(".", repo.path() / ".git" / "refs" / "loop");
  fs::create_directory_symlink("../heads", repo.path() / ".git" / "refs" / "heads" / "up");
  const RecoveryCapsule c = capture(repo.path(), CapsuleType::LightCheckpoint);
  std::set<std::string> refs;
  for (const auto& name : files_in(dir_of(c))) {
    if (name.starts_with("refs/")) refs.insert(name);
  }
  EXPECT_EQ(refs, (std::set<std::string>{"refs/heads/main"}));
}

TEST_F(CapsuleCreate, PatchesApplyWhateverTheUserConfigurationSays) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "one\ntwo\n", "one");
  repo.commit_file("b.bin", std::string("\0\1\2", 3), "binary");
  // A patch without context lines does not apply without options of its
  // own; the order of files and the algorithm only change how it reads.
  for (auto kv : {std::pair{"diff.noprefix", "true"}, std::pair{"color.ui", "always"},
                  std::pair{"color.diff", "always"}, std::pair{"diff.mnemonicPrefix", "true"},
                  std::pair{"diff.context", "0"}, std::pair{"diff.algorithm", "patience"},
                  std::pair{"diff.interHunkContext", "0"}}) {
    repo.git({"config", kv.first, kv.second});
  }
  repo.write("a.txt", "one\ntwo staged\n");
  repo.write("b.bin", std::string("\0\3\4\5", 4));
  repo.git({"add", "a.txt", "b.bin"});
  repo.write("a.txt", "one changed\ntwo staged\n");

  const RecoveryCapsule c = capture(repo.path(), CapsuleType::LightCheckpoint);
  const fs::path dir = dir_of(c);
  const std::string staged = read(dir / "staged.patch");
  const std::string unstaged = read(dir / "unstaged.patch");
  EXPECT_TRUE(staged.starts_with("diff --git a/a.txt b/a.txt\n")) << staged;
  EXPECT_EQ(staged.find('\x1b'), std::string::npos);
  EXPECT_EQ(unstaged.find('\x1b'), std::string::npos);
  EXPECT_NE(staged.find("GIT binary patch"), std::string::npos);

  // Put the repository back to its commit and replay both patches.
  repo.git({"reset", "-q", "--hard"});
  kovra_testing::write_file(work / "staged.patch", staged);
  kovra_testing::write_file(work / "unstaged.patch", unstaged);
  repo.git({"apply", "--index", (work / "staged.patch").string()});
  repo.git({"apply", (work / "unstaged.patch").string()});
  EXPECT_EQ(repo.read("a.txt"), "one changed\ntwo staged\n");
  EXPECT_EQ(repo.git({"show", ":b.bin"}), std::string("\0\3\4\5", 4));
}

TEST_F(CapsuleCreate, ConfigCopyHoldsNoSecrets) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "1\n", "one");
  repo.git({"config", "credential.helper", "store"});
  repo.git({"config", "sendemail.smtpPass", "hunter2"});
  repo.git({"config", "http.extraHeader", "Authorization: Bearer abc"});
  repo.git({"remote", "add", "origin", "https://user:s3cret@example.com/r.git"});
  const RecoveryCapsule c = capture(repo.path(), CapsuleType::LightCheckpoint);
  const std::string config = read(dir_of(c) / "config.sanitized");
  EXPECT_NE(config.find("remote.origin.url=https://example.com/r.git"), std::string::npos) << config;
  EXPECT_NE(config.find("core.bare=false"), std::string::npos);
  for (const char* secret : {"s3cret", "hunter2", "Bearer", "credential.helper", "user:"}) {
    EXPECT_EQ(config.find(secret), std::string::npos) << secret;
  }
}

TEST_F(CapsuleCreate, ReservedTypesAreRefusedBeforeAnythingIsWritten) {
  GitRepo repo = make_repo("repo");
  for (auto [type, name] : {std::pair{CapsuleType::Full, "Full"}, std::pair{CapsuleType::RepairEvidence, "RepairEvidence"},
                            std::pair{CapsuleType::TeamSupport, "TeamSupport"}}) {
    auto r = f.store.create(cli_for(repo.path()), "repo-1", type, "x", CapsuleCreatedBy::User, std::nullopt,
                            std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "KVR-OPERATION-0002");
    EXPECT_EQ(r.error().what_happened(), "capsule type " + std::string(name) + " is reserved for a later phase");
  }
  EXPECT_FALSE(fs::exists(f.store.root() / "repo-1"));

  auto bad_id = f.store.create(cli_for(repo.path()), "../escape", CapsuleType::Standard, "x", CapsuleCreatedBy::User,
                               std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_id);
  EXPECT_FALSE(fs::exists(f.store.root()));
}

TEST_F(CapsuleCreate, FailureLeavesAFolderWithoutRowThatPruningRemoves) {
  fs::create_directories(work / "not-a-repo");
  auto r = f.store.create(cli_for(work / "not-a-repo"), "repo-1", CapsuleType::Standard, "x",
                          CapsuleCreatedBy::User, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KVR-GIT-RUNTIME-0003");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.store.root() / "repo-1")) left.push_back(e.path().filename());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("cap-"));
  auto list = f.store.list("repo-1");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  auto pruned = f.store.prune_orphan_dirs("repo-1", nullptr, {});
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned->removed, left);
  EXPECT_TRUE(pruned->set_aside.empty());
  EXPECT_FALSE(fs::exists(f.store.root() / "repo-1" / left[0]));
}


// A capsule takes HEAD's ref and commit from the refs it saved; whatever
// the form of HEAD and of its ref, they are what git itself answers.
TEST_F(CapsuleCreate, ACapsuleRecordsTheHeadGitReports) {
  struct Case {
    const char* what;
    std::function<fs::path(GitRepo&)> arrange;  // gives the folder to capture
  };
  const std::vector<Case> cases{
      {"a loose branch", [](GitRepo& r) { return r.path(); }},
      {"a packed branch",
       [](GitRepo& r) {
         r.git({"pack-refs", "--all"});
         return r.path();
       }},
      {"a detached HEAD",
       [](GitRepo& r) {
         r.git({"checkout", "-q", "--detach", "HEAD~1"});
         return r.path();
       }},
      {"an unborn branch beside others",
       [](GitRepo& r) {
         r.git({"checkout", "-q", "--orphan", "fresh"});
         return r.path();
       }},
      {"a linked worktree on its own branch",
       [this](GitRepo& r) {
         const fs::path wt = work / ("head-wt-" + std::to_string(++linked_));
         r.git({"worktree", "add", "-q", "-b", "wt-" + std::to_string(linked_), wt.string(), "HEAD~1"});
         return wt;
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    GitRepo repo = make_repo("head-" + std::to_string(i));
    repo.commit_file("a.txt", "1\n", "one");
    repo.commit_file("a.txt", "2\n", "two");
    const fs::path folder = cases[i].arrange(repo);
    const auto ask = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
      auto r = kovra_testing::run_command(args, folder, repo.env());
      if (r.exit_code != 0) return std::nullopt;
      return r.out.substr(0, r.out.find('\n'));
    };
    for (const CapsuleType type : {CapsuleType::Standard, CapsuleType::LightCheckpoint}) {
      const RecoveryCapsule c = capture(folder, type);
      EXPECT_EQ(c.head_ref, ask({"git", "symbolic-ref", "HEAD"}));
      EXPECT_EQ(c.head_oid, ask({"git", "rev-parse", "--verify", "--quiet", "HEAD"}));
    }
  }
}

// A capsule whose row cannot be written does not exist; nothing it made in
// the repository holds its commits either.
TEST_F(CapsuleCreate, ACapsuleThatGetsNoRowLeavesNoHoldBehind) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "1\n", "one");
  f.exec("ALTER TABLE capsules RENAME TO capsules_elsewhere");
  auto r = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "x", CapsuleCreatedBy::User,
                          std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(repo.git({"for-each-ref", "refs/kovra/"}), "");
}

// ---- keeping what a capsule names ------------------------------------------------

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::string trimmed(const std::string& text) { return std::string(git_domain::text::trim(text)); }

// Whether the repository at `repo` still has `oid`.
bool has_object(GitRepo& repo, const std::string& oid) {
  return repo.git_result({"cat-file", "-e", oid}).exit_code == 0;
}

// What git's own cleanup does once nothing but reflogs reaches a commit.
void expire_and_prune(GitRepo& repo) {
  repo.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
  repo.git({"gc", "-q", "--prune=now"});
}

// Every object a restore of the capsule would write back (branches, an
// annotated tag, stash entries, staged content) survives the user dropping
// all of them and git's cleanup, in both object formats; the hold is one
// small commit and one ref per tag object. The objects' types are read from
// the object files and the commit is written there too, its ref made with
// the tag's in one git run; in a repository whose files git gives a
// group's permissions, git's fast-import writes the commit. A second
// capsule naming the same tag makes no second tag ref.
TEST_F(CapsuleCreate, KeepsWhatItCanRestoreThroughGitsCleanupInBothObjectFormats) {
  for (const auto& [format, shared] : std::vector<std::pair<std::string, bool>>{
           {"sha1", false}, {"sha256", false}, {"sha1", true}, {"sha256", true}}) {
    SCOPED_TRACE(format + (shared ? " shared" : ""));
    const fs::path path = work / ("keep-" + format + (shared ? "-shared" : ""));
    fs::create_directories(path);
    auto made = kovra_testing::run_command({"git", "init", "-q", "-b", "main", "--object-format=" + format, "."}, path,
                                           kovra_testing::fixture_git_env(home->path()));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    GitRepo repo(path, home);
    if (shared) repo.git({"config", "core.sharedRepository", "group"});
    repo.commit_file("a.txt", "one\n", "first");
    repo.git({"tag", "-a", "-m", "release", "v1"});
    const std::string tag = repo.rev_parse("v1");
    repo.branch("topic");
    repo.checkout("topic");
    const std::string topic = repo.commit_file("t.txt", "topic\n", "topic work");
    repo.checkout("main");
    const std::string second = repo.commit_file("a.txt", "two\n", "second");
    repo.write("a.txt", "stashed one\n");
    repo.git({"stash", "push", "-q", "-m", "one"});
    repo.write("a.txt", "stashed two\n");
    repo.git({"stash", "push", "-q", "-m", "two"});
    const std::string newer_stash = repo.rev_parse("stash@{0}");
    const std::string older_stash = repo.rev_parse("stash@{1}");
    repo.write("staged.txt", "staged content\n");
    repo.git({"add", "staged.txt"});
    const std::string staged = trimmed(repo.git({"rev-parse", ":staged.txt"}));

    kovra_testing::LoggingGit logging;
    auto created = f.store.create(git_native_adapter::GitCli(logging.program(), path), "repo-1",
                                  CapsuleType::Standard, "label", CapsuleCreatedBy::User, std::nullopt, std::nullopt);
    ASSERT_TRUE(created) << created.error().debug_string();
    check_invariants(*created);
    EXPECT_EQ(logging.count("bundle"), 0u);
    EXPECT_EQ(logging.count("cat-file"), 0u) << testing::PrintToString(logging.runs());
    EXPECT_EQ(logging.count("fast-import"), shared ? 1u : 0u) << testing::PrintToString(logging.runs());
    EXPECT_EQ(logging.count("update-ref"), 1u) << "the tag object's own ref, with the hold's when written here";
    auto strict = repo.git_result({"fsck", "--strict", "--no-dangling"});
    EXPECT_EQ(strict.exit_code, 0) << strict.out << strict.err;

    const auto kept = f.store.history_keep("repo-1", created->id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->ref, keep_ref_of(created->id));
    EXPECT_EQ(kept->commits, sorted({second, topic, newer_stash, older_stash}));
    EXPECT_EQ(kept->objects, std::vector<std::string>{tag});
    EXPECT_EQ(kept->blobs, std::vector<std::string>{staged});
    EXPECT_TRUE(kept->missing.empty());
    std::string parents;
    for (const std::string& commit : kept->commits) parents += (parents.empty() ? "" : " ") + commit;
    EXPECT_EQ(trimmed(repo.git({"show", "-s", "--format=%P", *kept->ref})), parents);
    EXPECT_EQ(trimmed(repo.git({"ls-tree", "--format=%(objectname)", *kept->ref})), staged)
        << "no tree but the staged content";
    EXPECT_EQ(repo.rev_parse(object_keep_ref(tag)), tag);
    for (const auto& [name, value] : f.store.captured_refs("repo-1", created->id)) {
      EXPECT_FALSE(name.starts_with("refs/kovra/")) << name;
    }

    // The same tag named again: its ref is there already, and only the new
    // hold's own ref is made (by fast-import itself where it writes it).
    logging.clear();
    auto again = f.store.create(git_native_adapter::GitCli(logging.program(), path), "repo-1",
                                CapsuleType::LightCheckpoint, "label", CapsuleCreatedBy::User, std::nullopt, std::nullopt);
    ASSERT_TRUE(again) << again.error().debug_string();
    EXPECT_EQ(logging.count("update-ref"), shared ? 0u : 1u) << testing::PrintToString(logging.runs());
    EXPECT_EQ(repo.git({"for-each-ref", "--format=%(refname)", "refs/kovra/checkpoints/objects/"}),
              object_keep_ref(tag) + "\n");
    EXPECT_EQ(f.store.history_keep("repo-1", again->id)->objects, std::vector<std::string>{tag});
    // The ref that keeps the first capsule's history is not copied into
    // the second (one per kept checkpoint, it would make every checkpoint
    // cost more the more are kept); the tag's shared one, which told it
    // that the tag is held already, and the user's refs are.
    EXPECT_FALSE(f.store.read_entry("repo-1", again->id, "refs/" + keep_ref_of(created->id).substr(5)));
    EXPECT_TRUE(f.store.read_entry("repo-1", again->id, "refs/" + object_keep_ref(tag).substr(5)));
    EXPECT_TRUE(f.store.read_entry("repo-1", again->id, "refs/heads/topic"));

    // The user drops all of it, and git's cleanup runs.
    repo.git({"stash", "clear"});
    repo.git({"branch", "-q", "-D", "topic"});
    repo.git({"tag", "-d", "v1"});
    repo.git({"reset", "-q", "--hard", "HEAD~1"});
    expire_and_prune(repo);
    for (const std::string& oid : {second, topic, newer_stash, older_stash, tag, staged}) {
      EXPECT_TRUE(has_object(repo, oid)) << oid;
    }
    auto fsck = repo.git_result({"fsck", "--no-dangling"});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
  }
}

// Removing capsules lets go of exactly their holds: each one's own ref, and
// a shared tag ref once no capsule that stays names it. A runner that
// cannot delete them keeps the capsules for a later sweep; a sweep without
// the repository removes the capsules and leaves the refs to the cleanup
// that can open it.
TEST_F(CapsuleCreate, RetentionLetsGoOfTheHoldsOfTheCapsulesItRemovesOnly) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "one\n", "first");
  repo.git({"tag", "-a", "-m", "release", "v1"});
  const std::string tag = repo.rev_parse("v1");
  const RecoveryCapsule older = capture(repo.path(), CapsuleType::Standard);
  const std::string reset_away = repo.commit_file("a.txt", "two\n", "second");
  const RecoveryCapsule newer = capture(repo.path(), CapsuleType::Standard);
  const RecoveryCapsule newest = capture(repo.path(), CapsuleType::LightCheckpoint);
  repo.git({"tag", "-d", "v1"});
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  const IncompleteReferenceCheck none = [](const std::string&) -> git_domain::Result<bool> { return false; };
  const auto holds = [&] { return repo.git({"for-each-ref", "--format=%(refname)", "refs/kovra/"}); };
  const auto expire = [&](const RecoveryCapsule& c) {
    f.exec("UPDATE capsules SET retention_expires_at = '2000-01-01T00:00:00Z' WHERE id = ?1", {c.id});
  };

  expire(older);
  const git_native_adapter::GitCli broken("/nonexistent/git", repo.path());
  ASSERT_FALSE(f.store.retention_sweep("repo-1", none, std::nullopt, &broken, {}));
  EXPECT_TRUE(fs::exists(dir_of(older))) << "its hold could not be let go of";

  const git_native_adapter::GitCli git = cli_for(repo.path());
  auto removed = f.store.retention_sweep("repo-1", none, std::nullopt, &git, {});
  ASSERT_TRUE(removed) << removed.error().debug_string();
  EXPECT_EQ(*removed, std::vector<std::string>{older.id});
  EXPECT_EQ(holds(), keep_ref_of(newer.id) + "\n" + keep_ref_of(newest.id) + "\n" + object_keep_ref(tag) + "\n")
      << "the tag is still named by the capsules that stay";

  expire(newer);
  removed = f.store.retention_sweep("repo-1", none, std::nullopt, &git, {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{newer.id});
  EXPECT_EQ(holds(), keep_ref_of(newest.id) + "\n" + object_keep_ref(tag) + "\n");

  expire(newest);
  removed = f.store.retention_sweep("repo-1", none, std::nullopt, &git, {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(holds(), "");
  fs::remove(repo.path() / ".git" / "ORIG_HEAD");
  expire_and_prune(repo);
  EXPECT_FALSE(has_object(repo, reset_away)) << "nothing keeps it any more";
  EXPECT_FALSE(has_object(repo, tag));

  const RecoveryCapsule orphaned = capture(repo.path(), CapsuleType::Standard);
  expire(orphaned);
  removed = f.store.retention_sweep("repo-1", none, std::nullopt, nullptr, {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{orphaned.id});
  EXPECT_EQ(holds(), keep_ref_of(orphaned.id) + "\n");
  // What is left of its folder names the ref, and the next cleanup that can
  // open the repository lets go of both.
  auto pruned = f.store.prune_orphan_dirs("repo-1", &git, {});
  ASSERT_TRUE(pruned) << pruned.error().debug_string();
  EXPECT_EQ(pruned->removed, std::vector<std::string>{orphaned.id});
  EXPECT_EQ(holds(), "");
}

// An operation that moves no ref cannot leave a commit to git's cleanup: its
// capsule runs no git to keep any. What the index held can still go (a
// discard of a staged change), so that alone is kept when there is any.
TEST_F(CapsuleCreate, ACapsuleOfAnOperationThatMovesNoRefKeepsOnlyItsStagedContent) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "one\n", "first");
  repo.commit_file("b.txt", "one\n", "second");
  repo.write("a.txt", "edited\n");
  kovra_testing::LoggingGit logging;
  CaptureInput input{.scope_paths = std::vector<std::string>{"a.txt"}, .untracked = std::nullopt};
  input.history = CaptureInput::History::None;
  auto plain = f.store.create(git_native_adapter::GitCli(logging.program(), repo.path()), "repo-1",
                              CapsuleType::Standard, "discard", CapsuleCreatedBy::Operation, std::nullopt, std::nullopt,
                              input);
  ASSERT_TRUE(plain) << plain.error().debug_string();
  check_invariants(*plain);
  for (const char* sub : {"cat-file", "fast-import", "update-ref", "bundle", "for-each-ref"}) {
    EXPECT_EQ(logging.count(sub), 0u) << sub << "\n" << testing::PrintToString(logging.runs());
  }
  EXPECT_FALSE(f.store.history_keep("repo-1", plain->id));
  EXPECT_EQ(f.store.history("repo-1", plain->id), CheckpointStore::History::NotKept);
  EXPECT_EQ(repo.git({"for-each-ref", "refs/kovra/"}), "");

  repo.write("b.txt", "staged\n");
  repo.git({"add", "b.txt"});
  const std::string staged = trimmed(repo.git({"rev-parse", ":b.txt"}));
  input.scope_paths = std::vector<std::string>{"b.txt"};
  auto with_staged = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "discard",
                                    CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
  ASSERT_TRUE(with_staged) << with_staged.error().debug_string();
  const auto kept = f.store.history_keep("repo-1", with_staged->id);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->commits.empty());
  EXPECT_EQ(kept->blobs, std::vector<std::string>{staged});
  EXPECT_EQ(trimmed(repo.git({"show", "-s", "--format=%P", *kept->ref})), "") << "no commit is held";
  repo.git({"checkout", "-q", "HEAD", "--", "b.txt"});
  expire_and_prune(repo);
  EXPECT_TRUE(has_object(repo, staged));
}

// ---- capsules written before: a chain of bundles ---------------------------------------

// A capsule written before checkpoints kept their history by refs holds it
// as a bundle, possibly an increment over an earlier capsule's: its chain
// reads back base first and holds everything, a capsule of today has none,
// and a retention pass keeps exactly the bases a remaining capsule needs.
TEST_F(CapsuleCreate, AChainOfBundlesWrittenBeforeReadsBackBaseFirstAndKeepsItsBases) {
  GitRepo repo = make_repo("repo");
  const kovra_testing::legacy::RunGit git = [&](const std::vector<std::string>& args, const std::string& input) {
    return repo.git(args, input);
  };
  std::vector<RecoveryCapsule> chain;
  std::vector<std::string> commits;
  std::optional<kovra_testing::legacy::Base> base;
  for (std::uint32_t i = 0; i < 3; ++i) {
    commits.push_back(repo.commit_file("a.txt", std::to_string(i) + "\n", "commit " + std::to_string(i)));
    RecoveryCapsule c = capture(repo.path(), CapsuleType::Standard);
    c.checksum = kovra_testing::legacy::make_legacy(dir_of(c), git, base);
    f.exec("UPDATE capsules SET checksum = ?1 WHERE id = ?2", {c.checksum, c.id});
    base = kovra_testing::legacy::Base{dir_of(c), c.id, c.checksum, i + 1};
    chain.push_back(c);
  }
  const RecoveryCapsule today = capture(repo.path(), CapsuleType::Standard);
  EXPECT_EQ(repo.git({"for-each-ref", "--format=%(refname)", "refs/kovra/checkpoints/"}),
            keep_ref_of(today.id) + "\n");

  EXPECT_EQ(f.store.history("repo-1", chain.back().id), CheckpointStore::History::Bundle);
  EXPECT_EQ(*f.store.verify("repo-1", chain.back().id), CapsuleIntegrity::Verified);
  auto bundles = f.store.bundle_chain("repo-1", chain.back().id);
  ASSERT_TRUE(bundles) << bundles.error().to_text();
  ASSERT_EQ(bundles->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*bundles)[i], dir_of(chain[i]) / "repository.bundle");
  GitRepo empty = make_repo("unbundled", /*bare=*/true);
  for (const fs::path& bundle : *bundles) empty.git({"bundle", "unbundle", bundle.string()});
  for (const std::string& commit : commits) EXPECT_TRUE(has_object(empty, commit)) << commit;
  auto none_today = f.store.bundle_chain("repo-1", today.id);
  ASSERT_TRUE(none_today);
  EXPECT_TRUE(none_today->empty());

  // Everything but the newest capsule of the chain and today's has expired:
  // its bases stay.
  f.exec("UPDATE capsules SET retention_expires_at = '2000-01-01T00:00:00Z' WHERE id = ?1 OR id = ?2",
         {chain[0].id, chain[1].id});
  const IncompleteReferenceCheck none = [](const std::string&) -> git_domain::Result<bool> { return false; };
  const git_native_adapter::GitCli cli = cli_for(repo.path());
  auto removed = f.store.retention_sweep("repo-1", none, std::nullopt, &cli, {});
  ASSERT_TRUE(removed) << removed.error().debug_string();
  EXPECT_TRUE(removed->empty());
  // Once nothing builds on them, the whole chain goes.
  f.exec("UPDATE capsules SET retention_expires_at = '2000-01-01T00:00:00Z' WHERE id <> ?1", {today.id});
  removed = f.store.retention_sweep("repo-1", none, std::nullopt, &cli, {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 3u);
  EXPECT_EQ(repo.git({"for-each-ref", "--format=%(refname)", "refs/kovra/checkpoints/"}),
            keep_ref_of(today.id) + "\n");
}

// ---- whole-tree capsules that read the changed paths first --------------------------

// A repository state with uncommitted work, made on top of a first commit of
// a.txt, b.bin, "with space é.txt", run.sh, link -> a.txt and dir/c.txt.
struct DirtyState {
  std::string name;
  std::function<void(GitRepo&)> make;
  std::set<std::string> named;  // paths the reading must name, at least
};

void PrintTo(const DirtyState& c, std::ostream* os) { *os << c.name; }

class WholeTreeCapsuleReadingChangedPaths : public CapsuleCreate, public testing::WithParamInterface<DirtyState> {};

const std::string kBinary("\x00\x01binary\xff\x00", 11);

// With its patches limited to the paths the status named, a whole-tree
// capsule holds byte for byte the patches of one that reads the whole tree,
// and so restores the same; the paths it leaves for its caller include
// every one that differs.
TEST_P(WholeTreeCapsuleReadingChangedPaths, HoldsTheWholeTreesPatches) {
  const DirtyState& c = GetParam();
  GitRepo repo = make_repo("repo");
  repo.write("a.txt", "one\n");
  repo.write("b.bin", kBinary);
  repo.write("with space \xc3\xa9.txt", "one\n");
  repo.write("run.sh", "#!/bin/sh\n");
  repo.write("dir/c.txt", "one\n");
  fs::create_symlink("a.txt", repo.path() / "link");
  repo.git({"add", "-A"});
  repo.commit("first");
  c.make(repo);

  const auto whole = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "whole",
                                    CapsuleCreatedBy::Operation, std::nullopt, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().debug_string();
  CaptureInput input;
  input.wants_changed_paths = true;
  auto created = f.store.create_with_findings(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "limited",
                                              CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
  ASSERT_TRUE(created) << created.error().debug_string();
  const std::optional<RecoveryCapsule> limited = created->capsule;
  const std::optional<std::vector<std::string>>& changed = created->found.changed_paths;
  check_invariants(*limited);

  ASSERT_TRUE(changed) << "the changed paths were not read";
  const std::set<std::string> named(changed->begin(), changed->end());
  for (const std::string& path : c.named) EXPECT_TRUE(named.contains(path)) << path << " is not named";
  for (const char* entry : {"staged.patch", "unstaged.patch", "index.original"}) {
    EXPECT_EQ(read(dir_of(*limited) / entry), read(dir_of(*whole) / entry)) << entry;
  }
  EXPECT_EQ(*f.store.verify("repo-1", limited->id), CapsuleIntegrity::Verified);
  // Still a whole-tree capsule.
  EXPECT_EQ(*f.store.scope_paths("repo-1", limited->id), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    CapsuleCreate, WholeTreeCapsuleReadingChangedPaths,
    testing::Values(
        DirtyState{"clean", [](GitRepo&) {}, {}},
        DirtyState{"staged_and_unstaged_in_one_file",
                   [](GitRepo& r) {
                     r.write("a.txt", "staged\n");
                     r.git({"add", "a.txt"});
                     r.write("a.txt", "staged\nand more\n");
                   },
                   {"a.txt"}},
        DirtyState{"deletions",
                   [](GitRepo& r) {
                     r.remove("dir/c.txt");
                     r.git({"rm", "-q", "--cached", "a.txt"});
                   },
                   {"dir/c.txt", "a.txt"}},
        DirtyState{"new_staged_file",
                   [](GitRepo& r) {
                     r.write("dir/new.txt", "new\n");
                     r.git({"add", "dir/new.txt"});
                   },
                   {"dir/new.txt"}},
        DirtyState{"mode_change",
                   [](GitRepo& r) {
                     fs::permissions(r.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
                   },
                   {"run.sh"}},
        DirtyState{"symlinks",
                   [](GitRepo& r) {
                     fs::remove(r.path() / "link");
                     fs::create_symlink("dir/c.txt", r.path() / "link");
                     fs::create_symlink("b.bin", r.path() / "new-link");
                     r.git({"add", "new-link"});
                   },
                   {"link", "new-link"}},
        DirtyState{"binary",
                   [](GitRepo& r) { r.write("b.bin", kBinary + std::string("\x00more", 5)); },
                   {"b.bin"}},
        DirtyState{"intent_to_add",
                   [](GitRepo& r) {
                     r.write("later.txt", "intended\n");
                     r.git({"add", "-N", "later.txt"});
                   },
                   {"later.txt"}},
        DirtyState{"space_and_unicode_in_the_name",
                   [](GitRepo& r) { r.write("with space \xc3\xa9.txt", "two\n"); },
                   {"with space \xc3\xa9.txt"}},
        DirtyState{"staged_rename",
                   [](GitRepo& r) { r.git({"mv", "dir/c.txt", "dir/moved.txt"}); },
                   {"dir/c.txt", "dir/moved.txt"}},
        DirtyState{"conflict",
                   [](GitRepo& r) {
                     r.branch("other");
                     r.commit_file("a.txt", "ours\n", "ours");
                     r.checkout("other");
                     r.commit_file("a.txt", "theirs\n", "theirs");
                     r.checkout("main");
                     EXPECT_NE(r.git_result({"merge", "-q", "other"}).exit_code, 0);
                     r.write("b.bin", kBinary + std::string("\x00more", 5));
                   },
                   {"a.txt", "b.bin"}}),
    [](const testing::TestParamInfo<DirtyState>& info) { return info.param.name; });

// A scoped capsule reads no status for its caller: its scope is what it
// keeps.
TEST_F(CapsuleCreate, AScopedCapsuleLeavesNoChangedPaths) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "one\n", "first");
  repo.write("a.txt", "two\n");
  CaptureInput input;
  input.scope_paths = std::vector<std::string>{"a.txt"};
  input.wants_changed_paths = true;
  const auto created = f.store.create_with_findings(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "scoped",
                                                    CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
  ASSERT_TRUE(created) << created.error().debug_string();
  EXPECT_EQ(created->found.changed_paths, std::nullopt);
  EXPECT_FALSE(created->found.asked_tracked_status);
}

// ---- capsules scoped to named paths -------------------------------------------------

// The file names of a patch's "diff --git a/<name> b/<name>" lines.
std::set<std::string> patched_files(const std::string& patch) {
  std::set<std::string> out;
  std::size_t at = 0;
  while ((at = patch.find("diff --git a/", at)) != std::string::npos) {
    const std::size_t start = at + 13;
    const std::size_t end = patch.find(" b/", start);
    out.insert(patch.substr(start, end - start));
    at = end;
  }
  return out;
}

std::set<std::string> archived(const fs::path& dir) {
  std::set<std::string> out;
  auto members = tar::read_tar(read(dir / "untracked-files.tar"));
  EXPECT_TRUE(members);
  if (members) {
    for (const auto& m : *members) out.insert(m.path);
  }
  return out;
}

// Names that a pathspec would read as a pattern ("*"), as magic
// (":(glob)x") or, without "--", as an option ("-x") are each taken as the
// one file they name.
TEST_F(CapsuleCreate, AScopedCapsuleKeepsTheChangesAndUntrackedFilesOfExactlyItsPaths) {
  GitRepo repo = make_repo("repo");
  for (const std::string name : {"*", ":(glob)x", "-x", "x", "a.txt", "dir/c.txt"}) repo.write(name, "one\n");
  repo.git({"add", "-A"});
  repo.commit("first");
  for (const std::string name : {"*", ":(glob)x", "x", "a.txt", "dir/c.txt"}) repo.write(name, "two\n");
  repo.write("-x", "staged\n");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "--", "-x", "a.txt"});
  repo.write("new/n1.txt", "new one\n");
  repo.write("new/deeper/n2.txt", "new two\n");
  repo.write("newer.txt", "outside\n");
  repo.write("-xy", "outside too\n");
  const std::string index_bytes = read(repo.path() / ".git" / "index");

  const std::vector<std::string> scope = {"*", ":(glob)x", "-x", "new"};
  auto created = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "scoped",
                                CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, CaptureInput{.scope_paths = scope, .untracked = std::nullopt});
  ASSERT_TRUE(created) << created.error().debug_string();
  check_invariants(*created);
  const fs::path dir = dir_of(*created);

  EXPECT_EQ(patched_files(read(dir / "unstaged.patch")), (std::set<std::string>{"*", ":(glob)x"}));
  EXPECT_EQ(patched_files(read(dir / "staged.patch")), (std::set<std::string>{"-x"}));
  EXPECT_EQ(archived(dir), (std::set<std::string>{"new/deeper/n2.txt", "new/n1.txt"}));
  // Everything else is kept as by any capsule: the whole index, the refs and
  // the history.
  EXPECT_EQ(read(dir / "index.original"), index_bytes);
  EXPECT_TRUE(files_in(dir).contains("refs/heads/main"));
  EXPECT_TRUE(files_in(dir).contains("history-keep.json"));
  auto manifest = git_domain::json::read_text<CapsuleManifest>(read(dir / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->scope_paths, std::optional<std::vector<std::string>>(scope));
  EXPECT_EQ(*f.store.scope_paths("repo-1", created->id), std::optional<std::vector<std::string>>(scope));
  EXPECT_EQ(*f.store.verify("repo-1", created->id), CapsuleIntegrity::Verified);

  // A whole-tree capsule writes no scope at all, as before scopes existed.
  const RecoveryCapsule whole = capture(repo.path(), CapsuleType::Standard);
  EXPECT_EQ(read(dir_of(whole) / "manifest.json").find("scopePaths"), std::string::npos);
  EXPECT_EQ(*f.store.scope_paths("repo-1", whole.id), std::nullopt);
  EXPECT_EQ(archived(dir_of(whole)),
            (std::set<std::string>{"-xy", "new/deeper/n2.txt", "new/n1.txt", "newer.txt"}));
}

// A caller that just read the repository hands the capsule its folders, the
// id length and the refs: the capsule's patches and untracked files are then
// read against an index of the paths in scope alone, yet hold exactly what a
// capsule that reads everything itself holds, and nothing of the small index
// stays behind. A tracked file whose place a folder took still has its new
// files archived, and a changed configuration is listed anew.
// The lines of a patch that say which file each section changes and from
// which content to which: its "diff --git", "index" and mode lines.
std::vector<std::string> section_heads(const std::string& patch) {
  std::vector<std::string> out;
  for (std::string_view line : git_domain::text::records(patch, '\n')) {
    for (std::string_view head : {"diff --git ", "index ", "old mode ", "new mode ", "new file mode ",
                                  "deleted file mode "}) {
      if (line.starts_with(head)) out.emplace_back(line);
    }
  }
  return out;
}

TEST_F(CapsuleCreate, AScopedCapsuleGivenTheCallersReadingHoldsWhatItWouldReadItself) {
  GitRepo repo = make_repo("repo");
  for (const std::string name : {"a.txt", "b.txt", "dir/c.txt", "dir/d.txt", "e.txt"}) repo.write(name, "one\n");
  repo.git({"add", "-A"});
  repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.write("b.txt", "staged\n");
  repo.git({"add", "b.txt"});
  repo.write("b.txt", "staged\nand more\n");
  repo.write("dir/new.txt", "new\n");
  repo.remove("e.txt");
  repo.write("e.txt/inside.txt", "a folder where a tracked file was\n");
  repo.write("outside.txt", "outside\n");

  const auto with_reading = [&](const std::vector<std::string>& scope) {
    CaptureInput input = scoped_reading(repo, scope);
    input.ref_listing = repo.git({"for-each-ref", "--format=%(objectname) %(refname)"});
    return input;
  };
  for (const std::vector<std::string>& scope :
       {std::vector<std::string>{"a.txt"}, {"b.txt"}, {"dir"}, {"e.txt"}, {"a.txt", "dir/c.txt", "missing.txt"}}) {
    SCOPED_TRACE(scope.front());
    auto plain = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "plain",
                                CapsuleCreatedBy::Operation, std::nullopt, std::nullopt,
                                CaptureInput{.scope_paths = scope, .untracked = std::nullopt});
    auto given = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "given",
                                CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, with_reading(scope));
    ASSERT_TRUE(plain) << plain.error().debug_string();
    ASSERT_TRUE(given) << given.error().debug_string();
    check_invariants(*given);
    const fs::path a = dir_of(*plain);
    const fs::path b = dir_of(*given);
    for (const std::string entry : {"unstaged.patch", "staged.patch", "config.sanitized", "packed-refs",
                                    "refs/heads/main"}) {
      EXPECT_EQ(fs::exists(b / entry), fs::exists(a / entry)) << entry;
      if (!fs::exists(a / entry)) continue;
      if (entry == "unstaged.patch") {
        // The working tree's side may be written here, each file's change
        // as its whole new content: the same files, from the same entries
        // to the same contents.
        EXPECT_EQ(section_heads(read(b / entry)), section_heads(read(a / entry)));
      } else {
        EXPECT_EQ(read(b / entry), read(a / entry)) << entry;
      }
    }
    // Of the index, the scope's entries alone, as git reads them from the
    // whole copy a capsule without the id length keeps.
    EXPECT_TRUE(fs::exists(a / "index.original"));
    EXPECT_FALSE(fs::exists(b / "index.original"));
    EXPECT_EQ(read(b / "index-metadata.json"), "{\n  \"present\": true,\n  \"entries\": \"scope\"\n}");
    const auto entries = [&](const fs::path& index, bool in_scope_only) {
      std::vector<std::string> args = {kovra_testing::real_git().string(), "ls-files", "-s", "-z", "--debug"};
      if (in_scope_only) {
        args.push_back("--");
        for (const std::string& path : scope) args.push_back(":(literal)" + path);
      }
      auto env = repo.env();
      env["GIT_INDEX_FILE"] = index.string();
      auto listed = kovra_testing::run_command(args, repo.path(), env);
      EXPECT_EQ(listed.exit_code, 0) << listed.err;
      return listed.out;
    };
    const std::string saved = entries(b / "index.scoped", true);
    EXPECT_FALSE(saved.empty());
    // The cached size of an entry written in the index's own second is
    // cleared, as git clears it; the entries' names, modes and ids are kept.
    const auto without_data = [](const std::string& listing) {
      std::string out;
      for (std::size_t at = 0; at < listing.size();) {
        const std::size_t nul = listing.find('\0', at);
        out += listing.substr(at, nul - at) + "\n";
        at = nul + 1;
        for (int line = 0; line < 5; ++line) at = listing.find('\n', at) + 1;
      }
      return out;
    };
    EXPECT_EQ(without_data(saved), without_data(entries(a / "index.original", true)));
    EXPECT_LT(std::ranges::count(entries(b / "index.scoped", false), '\0'),
              std::ranges::count(entries(a / "index.original", false), '\0'));
    EXPECT_EQ(archived(b), archived(a));
    EXPECT_FALSE(fs::exists(b / "scope-index"));
    EXPECT_FALSE(fs::exists(b / "scope-index.lock"));
    EXPECT_EQ(*f.store.verify("repo-1", given->id), CapsuleIntegrity::Verified);
  }
  auto folder = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "folder",
                               CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, with_reading({"e.txt"}));
  ASSERT_TRUE(folder) << folder.error().debug_string();
  EXPECT_EQ(archived(dir_of(*folder)), (std::set<std::string>{"e.txt/inside.txt"}));

  repo.git({"config", "kovra.probe", "first"});
  auto before = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::LightCheckpoint, "config",
                               CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, with_reading({"a.txt"}));
  repo.git({"config", "kovra.probe", "second"});
  auto after = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::LightCheckpoint, "config",
                              CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, with_reading({"a.txt"}));
  ASSERT_TRUE(before && after);
  EXPECT_NE(read(dir_of(*before) / "config.sanitized").find("kovra.probe=first"), std::string::npos);
  EXPECT_NE(read(dir_of(*after) / "config.sanitized").find("kovra.probe=second"), std::string::npos);
}

TEST_F(CapsuleCreate, AScopeOutsideTheWorkingTreeOrWithoutPathsIsRefused) {
  GitRepo repo = make_repo("repo");
  repo.commit_file("a.txt", "one\n", "first");
  for (const std::vector<std::string>& scope :
       {std::vector<std::string>{}, {""}, {"../outside"}, {"a/../../outside"}, {"/etc/passwd"}}) {
    auto created = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::Standard, "scoped",
                                  CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, CaptureInput{.scope_paths = scope, .untracked = std::nullopt});
    ASSERT_FALSE(created) << (scope.empty() ? "(none)" : scope.front());
    EXPECT_EQ(created.error().code(), "KVR-OPERATION-0002") << created.error().debug_string();
    EXPECT_TRUE(created.error().what_happened().starts_with("a checkpoint scope ")) << created.error().debug_string();
  }
  EXPECT_TRUE(f.store.list("repo-1")->empty());
}

// A caller that knows HEAD's entries of the scope spares the staged patch's
// read only where the index holds exactly those entries of the HEAD the
// capsule records: in every case the capsule's staged patch is the one it
// reads without being told.
TEST_F(CapsuleCreate, AStagedPatchIsSparedOnlyWhereTheIndexHoldsHeadsEntries) {
  struct Case {
    std::string name;
    std::vector<std::string> scope;
    std::function<void(GitRepo&)> change;
    // HEAD's entries as the caller claims them, given the repository.
    std::function<HeadEntries(GitRepo&)> claim;
    bool nothing_staged;
  };
  // HEAD's entries of `paths` as git lists them.
  const auto heads = [](GitRepo& repo, const std::vector<std::string>& paths) {
    HeadEntries head{.commit = trimmed(repo.git({"rev-parse", "HEAD"})), .at = {}};
    for (const std::string& path : paths) {
      const std::string line = trimmed(repo.git({"ls-tree", "HEAD", "--", path}));
      if (line.empty()) {
        head.at.emplace(path, std::nullopt);
        continue;
      }
      // "<mode> blob <id>\t<path>"
      head.at.emplace(path, std::pair(static_cast<std::uint32_t>(std::stoul(line.substr(0, 6), nullptr, 8)),
                                      line.substr(12, 40)));
    }
    return head;
  };
  const auto nothing = [](GitRepo&) {};
  const std::vector<Case> cases = {
      {"the index holds HEAD's entry", {"a.txt"}, [](GitRepo& repo) { repo.write("a.txt", "edited\n"); },
       [&](GitRepo& repo) { return heads(repo, {"a.txt"}); }, true},
      {"a file HEAD lacks, and the index too", {"new.txt"}, nothing,
       [&](GitRepo& repo) { return heads(repo, {"new.txt"}); }, true},
      {"a staged edit", {"a.txt"},
       [](GitRepo& repo) {
         repo.write("a.txt", "staged\n");
         repo.git({"add", "a.txt"});
       },
       [&](GitRepo& repo) { return heads(repo, {"a.txt"}); }, false},
      {"a staged addition of a file HEAD lacks", {"new.txt"},
       [](GitRepo& repo) {
         repo.write("new.txt", "new\n");
         repo.git({"add", "new.txt"});
       },
       [&](GitRepo& repo) { return heads(repo, {"new.txt"}); }, false},
      {"a staged deletion", {"a.txt"}, [](GitRepo& repo) { repo.git({"rm", "-q", "--cached", "a.txt"}); },
       [&](GitRepo& repo) { return heads(repo, {"a.txt"}); }, false},
      {"a staged mode", {"a.txt"}, [](GitRepo& repo) { repo.git({"update-index", "--chmod=+x", "a.txt"}); },
       [&](GitRepo& repo) { return heads(repo, {"a.txt"}); }, false},
      {"a staged file where HEAD has a folder", {"dir"},
       [](GitRepo& repo) {
         repo.git({"rm", "-q", "-r", "--cached", "dir"});
         fs::remove_all(repo.path() / "dir");
         repo.write("dir", "a file now\n");
         repo.git({"add", "dir"});
       },
       [&](GitRepo& repo) {
         HeadEntries head = heads(repo, {"dir/c.txt"});
         head.at.emplace("dir", std::nullopt);
         return head;
       },
       false},
      {"an entry below a path HEAD has as a file", {"a.txt"},
       [](GitRepo& repo) {
         repo.git({"rm", "-q", "--cached", "a.txt"});
         repo.remove("a.txt");
         repo.write("a.txt/inside.txt", "inside\n");
         repo.git({"add", "a.txt/inside.txt"});
       },
       [&](GitRepo& repo) { return heads(repo, {"a.txt"}); }, false},
      {"a path of the scope the caller did not name", {"a.txt", "b.txt"},
       [](GitRepo& repo) {
         repo.write("b.txt", "staged\n");
         repo.git({"add", "b.txt"});
       },
       [&](GitRepo& repo) { return heads(repo, {"a.txt"}); }, false},
      {"the staged entry claimed for another commit", {"a.txt"},
       [](GitRepo& repo) {
         repo.write("a.txt", "staged\n");
         repo.git({"add", "a.txt"});
       },
       [](GitRepo& repo) {
         const std::string line = trimmed(repo.git({"ls-files", "-s", "--", "a.txt"}));
         HeadEntries head{.commit = trimmed(repo.git({"rev-parse", "HEAD~1"})), .at = {}};
         head.at.emplace("a.txt", std::pair(0100644u, line.substr(7, 40)));
         return head;
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo = make_repo("spared-" + std::to_string(++n));
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "one\n");
    repo.write("dir/c.txt", "one\n");
    repo.git({"add", "-A"});
    repo.commit("first");
    repo.commit_file("b.txt", "two\n", "second");
    c.change(repo);
    CaptureInput input = scoped_reading(repo, c.scope);
    auto plain = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::LightCheckpoint, "plain",
                                CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
    input.head_entries = c.claim(repo);
    auto told = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::LightCheckpoint, "told",
                               CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
    ASSERT_TRUE(plain) << plain.error().debug_string();
    ASSERT_TRUE(told) << told.error().debug_string();
    const std::string staged = read(dir_of(*plain) / "staged.patch");
    EXPECT_EQ(read(dir_of(*told) / "staged.patch"), staged);
    EXPECT_EQ(staged.empty(), c.nothing_staged) << staged;
  }
}

// A scoped capsule may write the working tree's side of its paths itself.
// Whichever way it was written, the patch must be the one git applies over
// the index's content to give back what git stores the file as (each file
// named by the id git gives its bytes); a file whose stored form is not its
// bytes (attributes, line endings) must go the way git writes it.
TEST_F(CapsuleCreate, AnUnstagedPatchWrittenHereIsOneGitAppliesAsSaved) {
  struct Case {
    std::string name;
    std::vector<std::string> scope;
    std::function<void(GitRepo&)> change;
    bool written_here;
  };
  const auto edit = [](std::string path, std::string content) {
    return [path, content](GitRepo& repo) { repo.write(path, content); };
  };
  std::string large;
  for (int k = 0; k < 200000; ++k) large.push_back(static_cast<char>(k % 13 == 0 ? '\n' : 'a' + (k * 7) % 26));
  const std::string ident_content = "$Id: not the one $\nchanged\n";
  const std::vector<Case> cases = {
      {"an edited file", {"a.txt"}, edit("a.txt", "edited\n"), true},
      {"edited files beside an unchanged one",
       {"a.txt", "dir/c.txt", "b.txt"},
       [](GitRepo& repo) {
         repo.write("a.txt", "edited\n");
         repo.write("dir/c.txt", "edited too\n");
       },
       true},
      {"an executable file edited", {"tool.sh"}, edit("tool.sh", "#!/bin/sh\necho changed\n"), true},
      {"a file emptied", {"a.txt"}, edit("a.txt", ""), true},
      {"a name with a blank", {"with blank.txt"}, edit("with blank.txt", "edited\n"), true},
      {"a large file", {"a.txt"}, edit("a.txt", large), true},
      {"the same bytes written again", {"a.txt"}, edit("a.txt", "one\n"), true},
      {"line endings git converts",
       {"a.txt"},
       [](GitRepo& repo) {
         repo.git({"config", "core.autocrlf", "true"});
         repo.write("a.txt", "one\r\ntwo\r\n");
       },
       false},
      {"attributes at the top",
       {"a.txt"},
       [&](GitRepo& repo) {
         repo.commit_file(".gitattributes", "*.txt ident\n", "attributes");
         repo.write("a.txt", ident_content);
       },
       false},
      {"attributes in a folder above",
       {"dir/c.txt"},
       [&](GitRepo& repo) {
         repo.commit_file("dir/.gitattributes", "*.txt ident\n", "attributes");
         repo.write("dir/c.txt", ident_content);
       },
       false},
      {"attributes the index holds and the disk lost",
       {"a.txt"},
       [&](GitRepo& repo) {
         repo.commit_file(".gitattributes", "*.txt ident\n", "attributes");
         repo.remove(".gitattributes");
         repo.write("a.txt", ident_content);
       },
       false},
      {"the repository's own attributes file",
       {"a.txt"},
       [&](GitRepo& repo) {
         kovra_testing::write_file(repo.path() / ".git" / "info" / "attributes", "*.txt ident\n");
         repo.write("a.txt", ident_content);
       },
       false},
      {"the user's attributes file",
       {"a.txt"},
       [&](GitRepo& repo) {
         kovra_testing::write_file(repo.home() / ".config" / "git" / "attributes", "*.txt ident\n");
         repo.write("a.txt", ident_content);
       },
       false},
      {"an attributes file the configuration names",
       {"a.txt"},
       [&](GitRepo& repo) {
         kovra_testing::write_file(repo.path() / "elsewhere.attributes", "*.txt ident\n");
         repo.git({"config", "core.attributesFile", (repo.path() / "elsewhere.attributes").string()});
         repo.write("a.txt", ident_content);
       },
       false},
      {"the executable bit changed", {"a.txt"},
       [](GitRepo& repo) {
         repo.write("a.txt", "edited\n");
         fs::permissions(repo.path() / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
       },
       false},
      {"a deleted file", {"a.txt"}, [](GitRepo& repo) { repo.remove("a.txt"); }, false},
      {"a folder", {"dir"}, edit("dir/c.txt", "edited\n"), false},
      {"an intended addition", {"new.txt"},
       [](GitRepo& repo) {
         repo.write("new.txt", "new\n");
         repo.git({"add", "-N", "new.txt"});
       },
       false},
      {"a link", {"link"},
       [](GitRepo& repo) {
         repo.remove("link");
         fs::create_symlink("b.txt", repo.path() / "link");
       },
       false},
      {"a name git quotes", {"q\"uote.txt"}, edit("q\"uote.txt", "edited\n"), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home->path() / ".config");
    GitRepo repo = make_repo("here-" + std::to_string(++n));
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "one\n");
    repo.write("dir/c.txt", "one\n");
    repo.write("q\"uote.txt", "one\n");
    repo.write("with blank.txt", "one\n");
    repo.write("tool.sh", "#!/bin/sh\n");
    fs::permissions(repo.path() / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.txt", repo.path() / "link");
    repo.git({"add", "-A"});
    repo.commit("first");
    c.change(repo);
    const std::string diff_before = repo.git({"diff", "--no-color", "--binary"});

    const CaptureInput input = scoped_reading(repo, c.scope);
    auto made = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::LightCheckpoint, "here",
                               CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
    ASSERT_TRUE(made) << made.error().debug_string();
    check_invariants(*made);
    const std::string patch = read(dir_of(*made) / "unstaged.patch");
    const bool here = patch.empty() || (patch.find("\nliteral ") != std::string::npos &&
                                        patch.find("\n@@") == std::string::npos);
    EXPECT_EQ(here, c.written_here) << patch;

    // Each file the patch writes is named by the id git gives it now, over
    // the entry the index holds.
    for (std::size_t at = patch.find("\nindex "); at != std::string::npos; at = patch.find("\nindex ", at + 1)) {
      const std::size_t header = patch.rfind("diff --git ", at);
      if (patch.compare(header, 13, "diff --git a/") != 0) continue;  // a name git quoted
      const std::string path = patch.substr(header + 13, patch.find(" b/", header) - header - 13);
      const std::string ids = patch.substr(at + 7, 82);
      const std::string none(40, '0');
      // A deleted file, or a link (git hashes the file it leads to).
      if (ids.substr(42, 40) == none || patch.compare(at + 7 + 83, 6, "120000") == 0) continue;
      if (ids.substr(0, 40) != none) {
        EXPECT_EQ(ids.substr(0, 40), trimmed(repo.git({"rev-parse", ":" + path}))) << path;
      }
      EXPECT_EQ(ids.substr(42, 40), trimmed(repo.git({"hash-object", "--", path}))) << path;
    }

    // Put back over the index's content, it gives the same changes again.
    std::vector<std::string> checkout = {"checkout", "--"};
    checkout.insert(checkout.end(), c.scope.begin(), c.scope.end());
    if (c.name != "an intended addition") repo.git(checkout);
    else repo.remove("new.txt");
    if (!patch.empty()) {
      kovra_testing::write_file(work / "here.patch", patch);
      const auto applied = repo.git_result({"apply", (work / "here.patch").string()});
      ASSERT_EQ(applied.exit_code, 0) << applied.err;
    }
    EXPECT_EQ(repo.git({"diff", "--no-color", "--binary"}), diff_before);
  }
}

// In a repository of 32-byte ids the working tree's side is written here
// as well, named by that format's ids, and git applies it there.
TEST_F(CapsuleCreate, AnUnstagedPatchOfARepositoryOfLongIdsIsWrittenHereAsGitAppliesIt) {
  const fs::path path = work / "long-ids";
  fs::create_directories(path);
  auto made_repo = kovra_testing::run_command({"git", "init", "-q", "--object-format=sha256", "-b", "main", "."}, path,
                                              kovra_testing::fixture_git_env(home->path()));
  ASSERT_EQ(made_repo.exit_code, 0) << made_repo.err;
  GitRepo repo(path, home);
  repo.commit_file("a.txt", "one\n", "first");
  repo.git({"reset", "-q", "--hard"});
  repo.write("a.txt", "edited\n");
  const std::string diff_before = repo.git({"diff", "--no-color", "--binary"});

  const CaptureInput input = scoped_reading(repo, {"a.txt"}, 32);
  auto made = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::LightCheckpoint, "long",
                             CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
  ASSERT_TRUE(made) << made.error().debug_string();
  EXPECT_EQ(read(dir_of(*made) / "staged.patch"), "");
  const std::string patch = read(dir_of(*made) / "unstaged.patch");
  EXPECT_NE(patch.find("index " + trimmed(repo.git({"rev-parse", ":a.txt"})) + ".." +
                       trimmed(repo.git({"hash-object", "--", "a.txt"})) + " 100644\nGIT binary patch\nliteral 7\n"),
            std::string::npos)
      << patch;
  repo.git({"checkout", "--", "a.txt"});
  kovra_testing::write_file(work / "long.patch", patch);
  repo.git({"apply", (work / "long.patch").string()});
  EXPECT_EQ(repo.read("a.txt"), "edited\n");
  EXPECT_EQ(repo.git({"diff", "--no-color", "--binary"}), diff_before);
}

// Where git's cache of the index's trees names HEAD's tree, nothing is
// staged; where it names another tree or is out of date, git says what is.
TEST_F(CapsuleCreate, AStagedPatchIsKnownEmptyOnlyWhereTheIndexIsHeadsTree) {
  struct Case {
    std::string name;
    std::function<void(GitRepo&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing staged", [](GitRepo& repo) { repo.write("a.txt", "edited\n"); }},
      {"an edit staged", [](GitRepo& repo) {
         repo.write("a.txt", "staged\n");
         repo.git({"add", "a.txt"});
       }},
      {"an edit staged elsewhere", [](GitRepo& repo) {
         repo.write("b.txt", "staged\n");
         repo.git({"add", "b.txt"});
       }},
      {"the index read from another commit", [](GitRepo& repo) { repo.git({"read-tree", "HEAD~1"}); }},
      {"HEAD moved back, the index kept", [](GitRepo& repo) { repo.git({"reset", "-q", "--soft", "HEAD~1"}); }},
      {"an intended addition", [](GitRepo& repo) {
         repo.write("new.txt", "new\n");
         repo.git({"add", "-N", "new.txt"});
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo = make_repo("tree-" + std::to_string(++n));
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "one\n");
    repo.git({"add", "-A"});
    repo.commit("first");
    repo.commit_file("a.txt", "two\n", "second");
    // A whole-tree write leaves git's cache of trees complete.
    repo.git({"reset", "-q", "--hard"});
    c.change(repo);
    for (const auto& scope : {std::vector<std::string>{"a.txt"}, std::vector<std::string>{"a.txt", "b.txt"}}) {
      const CaptureInput input = scoped_reading(repo, scope);
      auto made = f.store.create(cli_for(repo.path()), "repo-1", CapsuleType::LightCheckpoint, "tree",
                                 CapsuleCreatedBy::Operation, std::nullopt, std::nullopt, input);
      ASSERT_TRUE(made) << made.error().debug_string();
      std::vector<std::string> args = {"diff-index", "--cached", "--ita-invisible-in-index", "--name-only", "HEAD",
                                       "--"};
      args.insert(args.end(), scope.begin(), scope.end());
      const bool staged = !trimmed(repo.git(args)).empty();
      const std::string patch = read(dir_of(*made) / "staged.patch");
      EXPECT_EQ(!patch.empty(), staged) << scope.size() << " path(s): " << patch;
    }
  }
}

}  // namespace
