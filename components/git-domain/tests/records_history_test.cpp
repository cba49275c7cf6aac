/*
 * Checks the JSON forms of commit rows, refs, the head state, reflog entries and repository facts
 * such as stashes, worktrees and submodules. Most tests pair a filled record with its exact text,
 * so key order, key spelling and the choice between an absent key and a written default are all
 * part of the contract. The head state and person tests also read JSON back and compare whole
 * error messages, including the column. A full ref and its JSON are shared, because refs appear
 * both alone and nested inside commit rows.
 */
#include <gtest/gtest.h>

#include "git_domain/history.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/repository_facts.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain;
using git_domain::json::write_text;
using records_test::expect_golden;
using records_test::read_message;

// Every optional is filled here, so each key of a ref shows up in kFullRefJson. The two must be
// changed together.
GitRef full_ref() {
  return GitRef{"refs/heads/feature", "feature",        RefType::LocalBranch, "abc",  "origin/feature",
                AheadBehind{1, 2, true}, "wt-1", true, false, "lease-9"};
}

// "isArchived" is written although it is false, because the value is known. The minimal ref
// further down leaves the same key out because there it is unset.
constexpr std::string_view kFullRefJson =
    R"({"name":"refs/heads/feature","shortName":"feature","type":"local-branch","oid":"abc",)"
    R"("upstream":"origin/feature","aheadBehind":{"ahead":1,"behind":2,"diverged":true},)"
    R"("checkedOutWorktreeId":"wt-1","isProtected":true,"isArchived":false,"leaseId":"lease-9"})";

TEST(CommitSummaryJson, FullRow) {
  // The initialiser is positional, so a field added or moved in CommitSummary shifts the values
  // after it. Author and committer differ, as do the two dates, so that a swapped pair shows up in
  // the text.
  CommitSummary c{"1111111111111111111111111111111111111111",
                  "1111111",
                  "Add parser",
                  "Longer text.\n\nSigned-off-by: A <a@x>",
                  Person{"Ann", "ann@example.com", "#aabbcc"},
                  Person{"Bob", "bob@example.com", std::nullopt},
                  "2024-05-01T10:00:00+02:00",
                  "2024-05-01T11:00:00Z",
                  {"p1", "p2"},
                  {full_ref()},
                  SignatureState::SignedValid,
                  "agent-1",
                  42,
                  CiState::Pending,
                  1,
                  {GraphEdge{1, 0, 0, 1, GraphEdgeKind::Parent}, GraphEdge{1, 2, 0, 3, GraphEdgeKind::Merge}}};
  // The leading std::string makes the plus signs join strings; two literals cannot be added. The
  // \n pairs inside the raw string are JSON escapes of two characters each, while the body above
  // holds real line breaks. In the edges, {1, 2, 0, 3} reads as from lane 1 to lane 2 and from row
  // 0 to row 3.
  expect_golden(c, std::string(R"({"oid":"1111111111111111111111111111111111111111","shortOid":"1111111",)") +
                       R"("subject":"Add parser","body":"Longer text.\n\nSigned-off-by: A <a@x>",)" +
                       R"("author":{"name":"Ann","email":"ann@example.com","avatarColor":"#aabbcc"},)" +
                       R"("committer":{"name":"Bob","email":"bob@example.com"},)" +
                       R"("authoredAt":"2024-05-01T10:00:00+02:00","committedAt":"2024-05-01T11:00:00Z",)" +
                       R"("parents":["p1","p2"],"refs":[)" + std::string(kFullRefJson) +
                       R"(],"signature":"signed-valid","agentSessionId":"agent-1","pullRequestNumber":42,)" +
                       R"("ciState":"pending","lane":1,"laneEdges":[)" +
                       R"({"fromLane":1,"toLane":0,"fromRow":0,"toRow":1,"kind":"parent"},)" +
                       R"({"fromLane":1,"toLane":2,"fromRow":0,"toRow":3,"kind":"merge"}]})");
}

TEST(CommitSummaryJson, RootCommitWithoutExtras) {
  // No body, session, pull request or checks: those keys are absent, while
  // "parents", "refs" and "laneEdges" are always written.
  CommitSummary c{};
  c.oid = "r";
  c.short_oid = "r";
  c.subject = "root";
  c.author = Person{"A", "a@x", std::nullopt};
  c.committer = c.author;
  c.authored_at = "t";
  c.committed_at = "t";
  c.signature = SignatureState::Unsigned;
  expect_golden(c, R"({"oid":"r","shortOid":"r","subject":"root","author":{"name":"A","email":"a@x"},)"
                   R"("committer":{"name":"A","email":"a@x"},"authoredAt":"t","committedAt":"t","parents":[],)"
                   R"("refs":[],"signature":"unsigned","lane":0,"laneEdges":[]})");
}

TEST(GitRefJson, FullAndMinimal) {
  expect_golden(full_ref(), kFullRefJson);
  // A branch without upstream has neither "upstream" nor "aheadBehind";
  // protection and archiving appear only when known.
  GitRef temp{};
  temp.name = "refs/kovra/tmp/1";
  // No known prefix matches this name, so the short name is the full name.
  temp.short_name = short_ref_name(temp.name);
  temp.type = RefType::KovraTemp;
  temp.oid = "d";
  expect_golden(temp,
                R"({"name":"refs/kovra/tmp/1","shortName":"refs/kovra/tmp/1","type":"kovra-temp","oid":"d"})");
}

TEST(GitRefJson, EnumerationTexts) {
  // An enumeration value is written as a quoted string in lower case, with hyphens between words.
  EXPECT_EQ(write_text(RefType::RemoteBranch), R"("remote-branch")");
  EXPECT_EQ(write_text(RefType::ProviderPr), R"("provider-pr")");
  EXPECT_EQ(write_text(RefType::Note), R"("note")");
  EXPECT_EQ(write_text(SignatureState::SignedInvalid), R"("signed-invalid")");
  EXPECT_EQ(write_text(CiState::None), R"("none")");
  EXPECT_EQ(write_text(OperationInProgressKind::CherryPick), R"("cherry-pick")");
  EXPECT_EQ(write_text(PrunableReason::Stale), R"("stale")");
}

TEST(GitRefJson, ShortNames) {
  // Only the namespace prefix is removed, so the slash inside a branch name stays, and a remote
  // branch keeps the name of its remote.
  EXPECT_EQ(short_ref_name("refs/heads/a/b"), "a/b");
  EXPECT_EQ(short_ref_name("refs/remotes/origin/main"), "origin/main");
  EXPECT_EQ(short_ref_name("refs/tags/v1"), "v1");
  EXPECT_EQ(short_ref_name("refs/notes/commits"), "commits");
  EXPECT_EQ(short_ref_name("refs/stash"), "stash");
  // "refs/stash" has to match as a whole name. A longer name that merely begins with it is
  // returned unchanged.
  EXPECT_EQ(short_ref_name("refs/stashes"), "refs/stashes");
  EXPECT_EQ(short_ref_name("HEAD"), "HEAD");
}

TEST(HeadStateJson, BranchAndDetached) {
  // The alternative held decides both the "kind" tag and the key after it: "ref" for a branch,
  // "oid" for a detached head.
  expect_golden(HeadState{BranchHead{"refs/heads/main"}}, R"({"kind":"branch","ref":"refs/heads/main"})");
  expect_golden(HeadState{DetachedHead{"abc"}}, R"({"kind":"detached","oid":"abc"})");
}

TEST(HeadStateJson, ReaderFindsTheTagAnywhereAndRefusesBadTags) {
  // The tag comes after "oid", so the reader cannot depend on seeing it first. A "ref" key means
  // nothing for a detached head and is skipped.
  auto later_tag = git_domain::json::read_text<HeadState>(R"({"oid":"x","kind":"detached","ref":"ignored"})");
  ASSERT_TRUE(later_tag) << later_tag.error().to_string();
  EXPECT_EQ(*later_tag, HeadState{DetachedHead{"x"}});
  // Columns count from 1 and point at the last character read. A missing field is known only at
  // the closing brace, which is character 11 here.
  EXPECT_EQ(read_message<HeadState>(R"({"ref":"r"})"), "missing field `kind` at line 1 column 11");
  EXPECT_EQ(read_message<HeadState>(R"({"kind":"branch"})"), "missing field `ref` at line 1 column 17");
  // A duplicate is reported as soon as the second key has been read: its closing quote is
  // character 23, before the value is looked at.
  EXPECT_EQ(read_message<HeadState>(R"({"kind":"branch","kind":"branch","ref":"r"})"),
            "duplicate field `kind` at line 1 column 23");
  // Tags are case-sensitive. The column is that of the closing quote of the bad value.
  EXPECT_EQ(read_message<HeadState>(R"({"kind":"Branch","ref":"r"})"),
            "unknown variant `Branch`, expected `detached` or `branch` at line 1 column 16");
  EXPECT_EQ(read_message<HeadState>(R"({"kind":1})"), "invalid type: integer `1`, expected variant identifier at "
                                                      "line 1 column 9");
  // The array form is refused for this tagged type, and the error comes at the closing bracket,
  // column 14.
  EXPECT_EQ(read_message<HeadState>(R"(["branch","r"])"),
            "invalid type: sequence, expected internally tagged enum HeadState at line 1 column 14");
}

TEST(UpstreamAndReflogJson, Golden) {
  // Zero counts and a false "diverged" are still written.
  expect_golden(UpstreamInfo{0, 0, false, "refs/heads/base", "2024-05-01T10:00:00Z"},
                R"({"ahead":0,"behind":0,"diverged":false,"ref":"refs/heads/base","lastFetchedAt":"2024-05-01T10:00:00Z"})");
  expect_golden(ReflogEntry{"o", "HEAD@{2024-05-01T10:00:00+02:00}", "commit", "Add x", "2024-05-01T10:00:00+02:00"},
                R"({"oid":"o","selector":"HEAD@{2024-05-01T10:00:00+02:00}","action":"commit","message":"Add x",)"
                R"("occurredAt":"2024-05-01T10:00:00+02:00"})");
}

TEST(RepositoryFactsJson, StashWorktreeSubmoduleLock) {
  // Compare with the default entry below: only "branch" and "baseOid" vanish when unset, while the
  // other keys stay with their default values.
  expect_golden(StashEntry{3, "s", "On main: wip", "main", "2024-05-01T10:00:00Z", true, 5, "b"},
                R"({"index":3,"oid":"s","message":"On main: wip","branch":"main","createdAt":"2024-05-01T10:00:00Z",)"
                R"("includesUntracked":true,"changedFiles":5,"baseOid":"b"})");
  expect_golden(StashEntry{},
                R"({"index":0,"oid":"","message":"","createdAt":"","includesUntracked":false,"changedFiles":0})");
  expect_golden(WorktreeInfo{"wt", "/tmp/wt", "refs/heads/x", "h", false, true, PrunableReason::Missing, true, 4},
                R"({"id":"wt","path":"/tmp/wt","branchRef":"refs/heads/x","headOid":"h","isMain":false,"locked":true,)"
                R"("prunableReason":"missing","isAgentSession":true,"dirtyFiles":4})");
  // A detached worktree that git does not consider prunable.
  expect_golden(WorktreeInfo{"wt", "/tmp/wt", std::nullopt, "h", false, false, std::nullopt, false, 0},
                R"({"id":"wt","path":"/tmp/wt","headOid":"h","isMain":false,"locked":false,"isAgentSession":false,)"
                R"("dirtyFiles":0})");
  // The recorded and current commits differ, so swapping the two keys would be noticed.
  expect_golden(SubmoduleInfo{"lib/x", "https://example.com/x.git", "r", "c", true, true, "main"},
                R"({"path":"lib/x","url":"https://example.com/x.git","recordedOid":"r","currentOid":"c",)"
                R"("initialized":true,"dirty":true,"branch":"main"})");
  expect_golden(LfsLock{"big.bin", "ann"}, R"({"path":"big.bin","owner":"ann"})");
}

TEST(RepositoryFactsJson, OperationInProgress) {
  // "canSkip" is written as false because it is set. The last member is empty and leaves no key.
  expect_golden(OperationInProgress{OperationInProgressKind::Rebase, "refs/heads/main", OperationStepProgress{2, 5},
                                    {"a", "b"}, true, true, false, std::nullopt},
                R"({"kind":"rebase","ontoRef":"refs/heads/main","step":{"current":2,"total":5},)"
                R"("conflictedPaths":["a","b"],"canContinue":true,"canAbort":true,"canSkip":false})");
  // Here "canSkip" is unset and disappears, whereas "canContinue" and "canAbort" are plain flags
  // and stay. The empty conflict list is written as well.
  expect_golden(OperationInProgress{OperationInProgressKind::Am, std::nullopt, std::nullopt, {}, false, false,
                                    std::nullopt, std::nullopt},
                R"({"kind":"am","conflictedPaths":[],"canContinue":false,"canAbort":false})");
}

TEST(PersonJson, ReadInsideStoredSnapshots) {
  expect_golden(Person{"A", "a@x", std::nullopt}, R"({"name":"A","email":"a@x"})");
  // A null colour reads like an absent one, the unknown key "x" is skipped with its nested object,
  // and the order of keys does not matter.
  auto with_null = git_domain::json::read_text<Person>(R"({"email":"a@x","avatarColor":null,"name":"A","x":{}})");
  ASSERT_TRUE(with_null);
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ(*with_null, (Person{"A", "a@x", std::nullopt}));
  EXPECT_EQ(read_message<Person>(R"({"name":"A"})"), "missing field `email` at line 1 column 12");
  // The column is that of the value with the wrong type: the 7 is character 21.
  EXPECT_EQ(read_message<Person>(R"({"name":"A","email":7})"),
            "invalid type: integer `7`, expected a string at line 1 column 21");
  EXPECT_EQ(read_message<Person>(R"({"name":"A","name":"B","email":"e"})"),
            "duplicate field `name` at line 1 column 18");
}

}  // namespace
