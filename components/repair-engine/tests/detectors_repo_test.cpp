// Real repositories damaged on purpose: each damage yields its finding with
// the exact texts, evidence lines and recovery sources.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doctor_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "repair_engine/detect.hpp"
#include "repair_engine/evidence.hpp"

namespace {

namespace fs = std::filesystem;
using namespace doctor_test;
using git_domain::doctor::Confidence;
using git_domain::doctor::DoctorFinding;
using git_domain::doctor::EvidenceItem;
using git_domain::doctor::FindingCategory;
using git_domain::doctor::HealthStatus;
using git_domain::doctor::RecoverySource;
using git_domain::doctor::RecoverySourceInfo;
using git_domain::doctor::Severity;
using repair_engine::detectors::DetectorInput;

const RecoverySourceInfo kUnrecoverable{RecoverySource::Unrecoverable, false,
                                        "nothing is declared unrecoverable without verification"};

class DamagedRepo : public ::testing::Test {
 protected:
  kovra_testing::GitRepo repo;
  kovra_testing::ScopedHome home{repo.home()};
  repair_engine::evidence::EvidencePack pack;

  std::vector<DoctorFinding> scan() {
    pack = repair_engine::evidence::capture(cli(repo), false);
    DetectorInput input;
    input.repository_id = "repo-1";
    input.scan_id = "scn-1";
    input.evidence = &pack;
    input.has_remotes = !pack.remotes.empty();
    return repair_engine::detectors::collect_findings(input);
  }

  static const DoctorFinding* titled(const std::vector<DoctorFinding>& findings, const std::string& title) {
    for (const auto& f : findings) {
      if (f.title == title) return &f;
    }
    return nullptr;
  }

  static std::string titles(const std::vector<DoctorFinding>& findings) {
    std::string out;
    for (const auto& f : findings) out += f.title + " | ";
    return out;
  }

  void conflict_on(const std::string& command) {
    repo.commit_file("f.txt", "base\n", "base");
    repo.git({"checkout", "-b", "topic"});
    repo.commit_file("f.txt", "topic\n", "topic change");
    repo.git({"checkout", "main"});
    repo.commit_file("f.txt", "main\n", "main change");
    if (command == "rebase") {
      repo.git({"checkout", "topic"});
      ASSERT_NE(repo.git_result({"rebase", "main"}).exit_code, 0);
    } else {
      ASSERT_NE(repo.git_result({"merge", "topic"}).exit_code, 0);
    }
  }
};

TEST_F(DamagedRepo, TruncatedIndexIsCorruptAndOpensSafeMode) {
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit("two files");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  const fs::path index = repo.path() / ".git/index";
  fs::resize_file(index, fs::file_size(index) / 2);

  auto findings = scan();
  const auto* f = titled(findings, "The index is corrupt");
  ASSERT_NE(f, nullptr) << titles(findings);
  EXPECT_EQ(f->category, FindingCategory::Index);
  EXPECT_EQ(f->severity, Severity::Critical);
  EXPECT_EQ(f->confidence, Confidence::Confirmed);
  EXPECT_EQ(f->summary,
            "The git index fails its signature/checksum verification or is truncated. Plain git commands refuse to "
            "run.");
  EXPECT_EQ(f->likely_root_cause, "Index corruption (checksum/signature/truncation)");
  EXPECT_EQ(f->impact, "git status, staging, commit, and most daily operations are blocked.");
  ASSERT_GE(f->evidence.size(), 2U);
  EXPECT_EQ(f->evidence[0], (EvidenceItem{"idx-version", "Index version", "2", true}));
  EXPECT_EQ(f->evidence[1].id, "idx-entries");
  EXPECT_EQ(f->evidence[1].label, "Entries parsed");
  EXPECT_EQ(f->at_risk_data.front(), "staged changes (intent recoverable from the corrupt file)");
  EXPECT_EQ(f->supported_repair_recipe_ids, (std::vector<std::string>{"repair-index-rebuild"}));
  EXPECT_EQ(f->recovery_sources,
            (std::vector<RecoverySourceInfo>{{RecoverySource::LocalData, true, "staged intent is readable from the corrupt file"},
                                             {RecoverySource::Capsule, false, std::nullopt},
                                             kUnrecoverable}));
  EXPECT_TRUE(f->id.starts_with("fnd-"));
  EXPECT_EQ(f->scan_id, "scn-1");

  EXPECT_TRUE(pack.index.truncated);
  EXPECT_EQ(pack.index.checksum_ok, false);
  // git itself may still read the damaged file; the reader's verdict alone
  // puts the repository in Safe Mode then.
  const std::string cause = pack.index.status_error.value_or("index/HEAD read error");
  auto reason = repair_engine::detectors::safe_mode_reason(pack);
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(reason->starts_with("Opened in Safe Mode: " + cause + ". While in Safe Mode")) << *reason;
}

TEST_F(DamagedRepo, IndexWithABadSignatureStopsGitStatus) {
  repo.commit_file("a.txt", "a\n", "first");
  const fs::path index = repo.path() / ".git/index";
  std::string bytes = kovra_testing::read_file(index);
  bytes.replace(0, 4, "JUNK");
  kovra_testing::write_file(index, bytes);

  auto findings = scan();
  EXPECT_EQ(pack.index.signature_ok, false);
  ASSERT_TRUE(pack.index.status_error.has_value());
  EXPECT_FALSE(pack.index.status_error->empty());
  const auto* f = titled(findings, "The index is corrupt");
  ASSERT_NE(f, nullptr) << titles(findings);
  EXPECT_EQ(f->evidence[0], (EvidenceItem{"idx-version", "Index version", "0", true}));
  ASSERT_EQ(f->evidence.size(), 3U);
  EXPECT_EQ(f->evidence[2], (EvidenceItem{"idx-error", "git status error", *pack.index.status_error, true}));
  auto reason = repair_engine::detectors::safe_mode_reason(pack);
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(reason->starts_with("Opened in Safe Mode: " + *pack.index.status_error + ". ")) << *reason;
}

TEST_F(DamagedRepo, CorruptMissingAndMistypedRefs) {
  repo.commit_file("a.txt", "a\n", "first");
  const std::string tree = repo.rev_parse("HEAD^{tree}");
  kovra_testing::write_file(repo.path() / ".git/refs/heads/feature", "garbage\t\"x\"\n");
  kovra_testing::write_file(repo.path() / ".git/refs/heads/ghost", std::string(40, 'e') + "\n");
  kovra_testing::write_file(repo.path() / ".git/refs/heads/treeish", tree + "\n");
  auto findings = scan();

  const auto* malformed = titled(findings, "Malformed ref: refs/heads/feature");
  ASSERT_NE(malformed, nullptr) << titles(findings);
  EXPECT_EQ(malformed->summary, "refs/heads/feature is zero-length or does not contain a valid object id.");
  EXPECT_EQ(malformed->evidence,
            (std::vector<EvidenceItem>{{"ref", "Ref file", "refs/heads/feature = \"garbage\\t\\\"x\\\"\"", true}}));
  EXPECT_EQ(malformed->severity, Severity::Error);

  const auto* missing = titled(findings, "Missing object for refs/heads/ghost");
  ASSERT_NE(missing, nullptr) << titles(findings);
  EXPECT_EQ(missing->category, FindingCategory::ObjectsPacks);
  EXPECT_EQ(missing->severity, Severity::Critical);
  EXPECT_EQ(missing->summary,
            "refs/heads/ghost points at object eeeeeee\u2026 which does not exist in the object store.");
  EXPECT_EQ(missing->evidence[0].value, "refs/heads/ghost \u2192 " + std::string(40, 'e'));

  const auto* mistyped = titled(findings, "Ref refs/heads/treeish points to a tree");
  ASSERT_NE(mistyped, nullptr) << titles(findings);
  EXPECT_EQ(mistyped->summary,
            "refs/heads/treeish points at a tree object, not a commit: branches must point at commits.");
  EXPECT_EQ(mistyped->evidence[0].value, "refs/heads/treeish \u2192 " + tree + " (tree)");
}

TEST_F(DamagedRepo, LeftoverIndexLockFollowsTheProcessEvidence) {
  repo.commit_file("a.txt", "a\n", "first");
  kovra_testing::write_file(repo.path() / ".git/index.lock", "");
  auto findings = scan();
  // Other git processes may run on this machine at any moment, so the test
  // follows the captured process evidence rather than assuming it.
  const std::string title = pack.live_git_process ? "Lock file present: index.lock" : "Stale lock file: index.lock";
  const auto* f = titled(findings, title);
  ASSERT_NE(f, nullptr) << titles(findings);
  EXPECT_EQ(f->category, FindingCategory::FilesystemEnvironment);
  EXPECT_EQ(f->evidence[0], (EvidenceItem{"lock", "Lock", "index.lock", true}));
}

TEST_F(DamagedRepo, InterruptedMerge) {
  conflict_on("merge");
  auto findings = scan();
  const auto* f = titled(findings, "A merge is in progress");
  ASSERT_NE(f, nullptr) << titles(findings);
  EXPECT_EQ(f->summary, "MERGE_HEAD exists: a merge stopped mid-way (conflict or interruption).");
  EXPECT_EQ(f->likely_root_cause, "Interrupted merge");
  EXPECT_EQ(f->impact, "commit, checkout, reset are risky or refused while this state persists.");
  EXPECT_EQ(f->evidence, (std::vector<EvidenceItem>{{"op-markers", "State markers", "MERGE_HEAD", true}}));
  EXPECT_EQ(f->at_risk_data, (std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(f->supported_repair_recipe_ids, (std::vector<std::string>{"interrupted-merge-recovery"}));
  EXPECT_EQ(f->recovery_sources[0],
            (RecoverySourceInfo{RecoverySource::LocalData, true, "abort recovers the pre-operation state"}));
  EXPECT_EQ(titled(findings, "Unmerged index entries with no operation in progress"), nullptr);
}

TEST_F(DamagedRepo, InterruptedRebase) {
  conflict_on("rebase");
  auto findings = scan();
  const auto* f = titled(findings, "A rebase is in progress");
  ASSERT_NE(f, nullptr) << titles(findings);
  EXPECT_EQ(f->summary, "rebase-merge exists (step 1 of 1): the rebase stopped mid-way.");
  EXPECT_EQ(f->supported_repair_recipe_ids, (std::vector<std::string>{"interrupted-rebase-recovery"}));
  EXPECT_EQ(titled(findings, "Unmerged index entries with no operation in progress"), nullptr);
}

TEST_F(DamagedRepo, UnmergedEntriesAfterTheMergeStateWasLost) {
  conflict_on("merge");
  fs::remove(repo.path() / ".git/MERGE_HEAD");
  auto findings = scan();
  const auto* f = titled(findings, "Unmerged index entries with no operation in progress");
  ASSERT_NE(f, nullptr) << titles(findings);
  EXPECT_EQ(f->summary, "3 index entries are in conflict stages but no merge/rebase state exists.");
  EXPECT_EQ(f->confidence, Confidence::High);
}

TEST_F(DamagedRepo, BrokenAndMovedWorktreeRegistrations) {
  repo.commit_file("a.txt", "a\n", "first");
  const fs::path broken = repo.path().parent_path() / (repo.path().filename().string() + "-broken");
  const fs::path moved = repo.path().parent_path() / (repo.path().filename().string() + "-moved");
  repo.git({"worktree", "add", broken.string(), "-b", "b1"});
  repo.git({"worktree", "add", moved.string(), "-b", "b2"});
  kovra_testing::write_file(broken / ".git", "gitdir: /nowhere/at/all\n");
  fs::remove_all(moved);
  auto findings = scan();
  fs::remove_all(broken);

  const auto* link = titled(findings, "Worktree .git link is broken: " + broken.string());
  ASSERT_NE(link, nullptr) << titles(findings);
  EXPECT_EQ(link->summary, "The registration for " + broken.string() +
                               " exists, but the two-way .git link is broken: git hides this worktree entirely.");
  EXPECT_TRUE(link->supported_repair_recipe_ids.empty());

  const auto* gone = titled(findings, "Worktree moved or deleted: " + moved.string());
  ASSERT_NE(gone, nullptr) << titles(findings);
  EXPECT_EQ(gone->summary, "The registered worktree at " + moved.string() + " no longer exists on disk.");
  EXPECT_EQ(gone->supported_repair_recipe_ids, (std::vector<std::string>{"moved-worktree-repair"}));
  EXPECT_NE(titled(findings, "Stale worktree metadata"), nullptr);
}

TEST_F(DamagedRepo, MissingLfsObjectAndMalformedPointer) {
  const std::string head = "version https://git-lfs.github.com/spec/v1\n";
  repo.write("big.bin", head + "oid sha256:" + std::string(64, 'f') + "\nsize 10\n");
  repo.write("bad.bin", head + "oid sha256:xyz\nsize 10\n");
  repo.commit("pointers");
  auto findings = scan();
  ASSERT_TRUE(pack.lfs_available) << "git-lfs is needed for this test";
  const auto* missing = titled(findings, "Missing LFS object for big.bin");
  ASSERT_NE(missing, nullptr) << titles(findings);
  EXPECT_EQ(missing->summary,
            "big.bin is an LFS pointer whose object is not in .git/lfs. The content cannot be materialized locally.");
  EXPECT_EQ(missing->likely_root_cause, "LFS object never fetched (or pruned) on this machine");
  const auto* malformed = titled(findings, "Malformed LFS pointer: bad.bin");
  ASSERT_NE(malformed, nullptr) << titles(findings);
  EXPECT_EQ(malformed->likely_root_cause, "Pointer file hand-edited or merged badly");
  EXPECT_FALSE(fs::exists(repo.path() / ".git/lfs"));
}

TEST_F(DamagedRepo, RiskyConfigRemotesAndUpstreams) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"config", "core.hooksPath", "/tmp/planted-hooks"});
  repo.git({"remote", "add", "bad", "hostonly"});
  repo.git({"config", "branch.main.remote", "bad"});
  repo.git({"config", "branch.main.merge", "refs/heads/gone"});
  auto findings = scan();

  const auto* config = titled(findings, "1 config entry execute external programs");
  ASSERT_NE(config, nullptr) << titles(findings);
  EXPECT_EQ(config->evidence,
            (std::vector<EvidenceItem>{{"cfg", "core.hookspath", "/tmp/planted-hooks", true}}));

  const auto* remote = titled(findings, "Invalid remote URL on \"bad\"");
  ASSERT_NE(remote, nullptr) << titles(findings);
  EXPECT_EQ(remote->summary, "Remote \"bad\" has an unparseable URL. Fetches and pushes will fail.");
  EXPECT_EQ(remote->evidence[0].value, "bad (url redacted)");

  const auto* upstream = titled(findings, "Invalid upstream on refs/heads/main");
  ASSERT_NE(upstream, nullptr) << titles(findings);
  EXPECT_EQ(upstream->summary,
            "refs/heads/main tracks refs/remotes/bad/gone which does not resolve (deleted remote branch or stale "
            "config).");
  EXPECT_EQ(upstream->recovery_sources[1], (RecoverySourceInfo{RecoverySource::Remote, true,
                                                                "fetch may restore the remote ref"}));
}

TEST_F(DamagedRepo, MalformedGitmodules) {
  repo.commit_file(".gitmodules", "[submodule \"lib\"]\n\tpath = lib\n", "modules");
  auto findings = scan();
  const auto* f = titled(findings, "Malformed .gitmodules");
  ASSERT_NE(f, nullptr) << titles(findings);
  EXPECT_EQ(f->summary, ".gitmodules does not parse cleanly: submodule section missing path or url.");
}

TEST_F(DamagedRepo, HealthyRepositoryYieldsNoFindings) {
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"config", "core.untrackedCache", "true"});
  auto findings = scan();
  EXPECT_TRUE(findings.empty()) << titles(findings);
}

}  // namespace
