// JSON forms of the results of commit, comparison and Git LFS reads.
#include <gtest/gtest.h>

#include "git_domain/commit_detail.hpp"
#include "git_domain/lfs_status.hpp"
#include "git_domain/ref_comparison.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using records_test::expect_golden;
using records_test::read_message;

// Must stay in step with kRootRowKeys, which spells out the same row as JSON. Value initialisation
// leaves the lane at 0 and the parents, refs and edges empty, and the expected text relies on
// that.
CommitSummary root_row() {
  CommitSummary c{};
  c.oid = "1111111111111111111111111111111111111111";
  c.short_oid = "1111111";
  c.subject = "Initial";
  c.author = Person{"Ann", "ann@example.com", std::nullopt};
  c.committer = Person{"Ann", "ann@example.com", std::nullopt};
  c.authored_at = "2024-01-01T00:00:00Z";
  c.committed_at = "2024-01-01T00:00:00Z";
  c.signature = SignatureState::Unsigned;
  return c;
}

// Holds the members without the braces around them and without a trailing comma. A test can then
// wrap them as a whole object or carry on with more keys, as long as what follows starts with a
// comma.
constexpr std::string_view kRootRowKeys =
    R"("oid":"1111111111111111111111111111111111111111","shortOid":"1111111","subject":"Initial",)"
    R"("author":{"name":"Ann","email":"ann@example.com"},"committer":{"name":"Ann","email":"ann@example.com"},)"
    R"("authoredAt":"2024-01-01T00:00:00Z","committedAt":"2024-01-01T00:00:00Z","parents":[],"refs":[],)"
    R"("signature":"unsigned","lane":0,"laneEdges":[])";

TEST(CommitDetailJson, RowKeysFirstThenTheDetailWithDiffstatFlagOnlyWhenSet) {
  CommitDetail d;
  // Assigning through the base reference fills just the row part of the detail and leaves its own
  // members as they were.
  static_cast<CommitSummary&>(d) = root_row();
  // The first file is a rename with no binary flag, so "isBinary" is absent; the second has no old
  // path, so "oldPath" is absent.
  d.changed_files = {ChangedFile{"src/a.cpp", "a.cpp", 3, 1, std::nullopt, std::nullopt},
                     ChangedFile{"logo.png", std::nullopt, 0, 0, true, std::nullopt}};
  expect_golden(d, "{" + std::string(kRootRowKeys) +
                       R"(,"changedFiles":[{"path":"src/a.cpp","oldPath":"a.cpp","additions":3,"deletions":1},)"
                       R"({"path":"logo.png","additions":0,"deletions":0,"isBinary":true}],"children":[]})");

  // Once set, the flag is written between "changedFiles" and "children", not at the end, so key
  // order is checked here as well.
  d.diffstat_omitted = true;
  d.notes = "reviewed";
  d.provider_url = "https://example.com/c/1";
  expect_golden(d, "{" + std::string(kRootRowKeys) + R"(,"changedFiles":[{"path":"src/a.cpp","oldPath":"a.cpp",)"
                       R"("additions":3,"deletions":1},{"path":"logo.png","additions":0,"deletions":0,)"
                       R"("isBinary":true}],"diffstatOmitted":true,"children":[],"notes":"reviewed",)"
                       R"("providerUrl":"https://example.com/c/1"})");
}

TEST(CommitDetailJson, ReaderAppliesTheRowRulesAndItsOwn) {
  // The closing brace is left off on purpose, so each case below can append its own keys.
  const std::string base = "{" + std::string(kRootRowKeys);
  // A detail without the omitted-diffstat flag reads as false.
  auto ok = json::read_text<CommitDetail>(base + R"(,"changedFiles":[],"children":[]})");
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_FALSE(ok->diffstat_omitted);
  EXPECT_EQ(ok->oid, "1111111111111111111111111111111111111111");
  // The detail's own required lists and the row's required keys are both enforced.
  EXPECT_NE(read_message<CommitDetail>(base + R"(,"changedFiles":[]})"), "ok");
  // Both lists of the detail are present, so the refusal has to come from the row keys missing
  // after "oid".
  EXPECT_NE(read_message<CommitDetail>(R"({"oid":"x","changedFiles":[],"children":[]})"), "ok");
  // The base text already holds "oid", which makes this one a duplicate key.
  EXPECT_NE(read_message<CommitDetail>(base + R"(,"oid":"again","changedFiles":[],"children":[]})"), "ok");
}

// Unlike the omitted-diffstat flag of a commit detail, "commitsTruncated" is written even when
// false, so a client can rely on finding it.
TEST(RefComparisonJson, TruncationFlagAlwaysWrittenMergeBaseOnlyWhenKnown) {
  RefComparison c;
  c.base_ref = "main";
  c.head_ref = "feature";
  c.base_oid = "b";
  c.head_oid = "h";
  c.commits = {root_row()};
  c.commit_count = 1;
  c.changed_files = {ChangedFile{"x", std::nullopt, 2, 0, std::nullopt, std::nullopt}};
  c.additions = 2;
  expect_golden(c, R"({"baseRef":"main","headRef":"feature","baseOid":"b","headOid":"h","commits":[{)" +
                       std::string(kRootRowKeys) +
                       R"(}],"commitCount":1,"commitsTruncated":false,"changedFiles":[{"path":"x","additions":2,)"
                       R"("deletions":0}],"additions":2,"deletions":0})");
  c.merge_base_oid = "m";
  c.commits.clear();
  // The count is a field of its own and is not derived from the list: 501 is written although
  // "commits" is empty.
  c.commit_count = 501;
  c.commits_truncated = true;
  expect_golden(c, R"({"baseRef":"main","headRef":"feature","baseOid":"b","headOid":"h","mergeBaseOid":"m",)"
                   R"("commits":[],"commitCount":501,"commitsTruncated":true,"changedFiles":[{"path":"x",)"
                   R"("additions":2,"deletions":0}],"additions":2,"deletions":0})");
  // Only the optional merge base is left out, so -1 is what gets this text refused: a commit count
  // cannot be negative.
  EXPECT_NE(read_message<RefComparison>(
                R"({"baseRef":"a","headRef":"b","baseOid":"b","headOid":"h","commits":[],"commitCount":-1,)"
                R"("commitsTruncated":false,"changedFiles":[],"additions":0,"deletions":0})"),
            "ok");
}

TEST(LfsStatusJson, EveryKeyAlwaysWritten) {
  expect_golden(LfsStatus{},
                R"({"enabled":false,"trackedPatterns":[],"objectCount":0,"missingLocal":0,"missingRemote":0,)"
                R"("locks":[]})");
  // The repeated pattern must come out twice, which shows that the list is written as it stands,
  // without removing duplicates.
  LfsStatus s{true, {"*.psd", "*.psd"}, 3, 1, 0, {LfsLock{"art/a.psd", "ann"}}};
  expect_golden(s, R"({"enabled":true,"trackedPatterns":["*.psd","*.psd"],"objectCount":3,"missingLocal":1,)"
                   R"("missingRemote":0,"locks":[{"path":"art/a.psd","owner":"ann"}]})");
}

}  // namespace
