// Rule sets, the findings digest, path projection and display escaping, and
// the manifest walk fed with records directly.

#include <gtest/gtest.h>

#include "git_domain/sharing/rule_encoding.hpp"
#include "share_engine/rules.hpp"
#include "tree.hpp"

namespace {

namespace st = git_domain::sharing_types;
using git_domain::sharing::ShareRule;
using git_domain::sharing::ShareRuleKind;
using git_engine::TreeEntryKind;
using git_engine::TreeWalkRecord;

// Covers how sharing rules are normalized and hashed, how repository paths are judged and shown,
// and how a tree walk is summed up for a share. Rules go through normalize_rules() first, and the
// resulting set is what tree entries and the manifest walk consult. The walk is fed with hand-made
// records instead of a repository, parents before their children as in a real walk. Paths are raw
// bytes throughout, so many cases use names that are not valid UTF-8 or hold control characters.
ShareRule include(std::string path, bool dir = true) { return ShareRule{std::move(path), ShareRuleKind::Include, dir}; }
ShareRule exclude(std::string path, bool dir = true) { return ShareRule{std::move(path), ShareRuleKind::Exclude, dir}; }

TEST(RuleSetTest, MapsEachRuleErrorToItsCode) {
  struct Case {
    std::vector<ShareRule> rules;
    std::string code;
  };
  std::vector<ShareRule> too_many;
  for (int i = 0; i < 2001; ++i) too_many.push_back(include("d" + std::to_string(i)));
  too_many.push_back(include("../x"));  // never looked at: the count is refused first
  // One case for each code: no rules at all, too many rules, the same path both included and
  // excluded, and a path with a ".." segment.
  const std::vector<Case> cases = {
      {{}, "KVR-SHARE-0005"},
      {too_many, "KVR-SHARE-0003"},
      {{include("src"), exclude("src")}, "KVR-SHARE-0002"},
      {{include("a/../b")}, "KVR-SHARE-0001"},
  };
  for (const auto& c : cases) {
    auto set = share_engine::rules::normalize_rules(c.rules);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code(), c.code);
  }
  auto conflict = share_engine::rules::normalize_rules({include("src"), exclude("src")});
  // The error has to name the path at fault, so that a user with many rules can find it.
  EXPECT_NE(conflict.error().what_happened().find("src"), std::string::npos);
  auto dotdot = share_engine::rules::normalize_rules({include("a/../b")});
  EXPECT_NE(dotdot.error().what_happened().find("a/../b"), std::string::npos);
}

TEST(RuleSetTest, TwoThousandDistinctRulesPassAndOrderDoesNotChangeTheDigest) {
  std::vector<ShareRule> many;
  // Exactly 2000 is still allowed; the test above refuses lists that are longer.
  for (int i = 0; i < 2000; ++i) many.push_back(include("d" + std::to_string(i)));
  ASSERT_TRUE(share_engine::rules::normalize_rules(many));

  auto a = share_engine::rules::normalize_rules({include("src"), exclude("src/gen"), include("docs")});
  // Besides the changed order, this list includes "src/x", which "src" already covers. Normalizing
  // drops it, so the rules and the digest equal those of the first list.
  auto b = share_engine::rules::normalize_rules({include("docs"), include("src"), exclude("src/gen"), include("src/x")});
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->rules, b->rules);
  EXPECT_EQ(a->digest, b->digest);
  EXPECT_EQ(a->digest.size(), 64u);
  // The digest is taken over the normalized rules and not over the input, which is why equal
  // sharing gives equal digests.
  EXPECT_EQ(a->digest, git_domain::sharing::canonical_digest(a->rules));
}

// Sets just the three texts that enter the digest; the other fields keep their defaults.
st::ShareScanFinding finding(std::string path, std::string rule, std::string digest) {
  st::ShareScanFinding f;
  f.path = std::move(path);
  f.scanner_rule = std::move(rule);
  f.subject_digest = std::move(digest);
  return f;
}

// The expected digests are fixed strings, so a change to the framing is caught here even when two
// calls to findings_digest() would still agree with each other.
TEST(FindingsDigestTest, MatchesTheFramingComputedByHand) {
  using share_engine::tree::findings_digest;
  // SHA-256 of "tarnwick.share-findings.v1" 00 00000000.
  EXPECT_EQ(findings_digest({}), "1e9604c6d8bfe6d46848cd6d0b1647e91beb43379bf8fefa8bf1c10a5ed82cc6");
  // ... 00000001 00000001 'a' 00000001 'r' 00000001 'd'.
  EXPECT_EQ(findings_digest({finding("a", "r", "d")}),
            "9af281099c82f7f8360c9726d2e77cce5ab9503d5c546a57fd5bab47723d105a");
  // An empty scanner rule is a zero length and no bytes.
  EXPECT_EQ(findings_digest({finding("a", "", "d")}),
            "5cbc730cc95e29a0d27521ad6d5a3e6612b54a0d6fff60167ba961f1734a8d7e");
  // Moving bytes between neighbouring texts changes the digest.
  EXPECT_EQ(findings_digest({finding("ab", "c", "x")}),
            "f08de6f1e0c285d21846e51b0d3651a854833216dc245e8cc1af86982f47ca98");
  // Joined together, "a" and "bc" are the same bytes as "ab" and "c" above. The length before each
  // text is what keeps the two digests apart.
  EXPECT_EQ(findings_digest({finding("a", "bc", "x")}),
            "be2c42b04adae6035e9682c0ae20f3ff73ed0b67aa30bc3627e601ab1446dc66");
}

TEST(FindingsDigestTest, OrderCountsAndUnhashedFieldsDoNot) {
  using share_engine::tree::findings_digest;
  auto one = finding("a", "r", "d");
  auto two = finding("b", "s", "e");
  // The digest follows the order of the list, so callers must pass findings in a stable order to
  // get the same value again.
  EXPECT_NE(findings_digest({one, two}), findings_digest({two, one}));
  auto other = one;
  // Category, disposition and the acknowledgeable flag are changed while the three hashed texts
  // stay equal, so the digest must not move.
  other.category = st::ShareFindingCategory::HighEntropy;
  other.disposition = st::ShareFindingDisposition::Advisory;
  other.acknowledgeable = true;
  EXPECT_EQ(findings_digest({one}), findings_digest({other}));
}

struct ProjectCase {
  std::string path;
  std::optional<st::SharePathBlockReason> reason;  // none: projects to itself
};

class ProjectTest : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectTest, MapsRejectionsToBlockReasons) {
  auto projected = share_engine::tree::project(GetParam().path);
  if (GetParam().reason) {
    // The projected path is printed only when this assertion fails, and in that case it holds a
    // value.
    ASSERT_FALSE(projected) << *projected;
    EXPECT_EQ(projected.error(), *GetParam().reason);
  } else {
    ASSERT_TRUE(projected);
    EXPECT_EQ(*projected, GetParam().path);
  }
}

using R = st::SharePathBlockReason;
// "GIT~1" is the short name Windows can give to ".git", so it is treated as an alias of it. "con"
// is a reserved device name there, and a trailing dot, a colon or a backslash cannot be part of a
// file name. The empty path and ".." are valid text but are reported as InvalidUtf8 as well, so
// that reason does not always mean bad bytes.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectTest,
                         ::testing::Values(ProjectCase{"src/main.c", std::nullopt},
                                           ProjectCase{"f\xFFo", R::InvalidUtf8}, ProjectCase{"a\tb", R::ControlCharacter},
                                           ProjectCase{".git", R::ProtectedGitAlias},
                                           ProjectCase{"GIT~1", R::ProtectedGitAlias},
                                           ProjectCase{"name.", R::WindowsIncompatibleName},
                                           ProjectCase{"a:b", R::WindowsIncompatibleName},
                                           ProjectCase{"con", R::WindowsIncompatibleName},
                                           ProjectCase{"a\\b", R::WindowsIncompatibleName},
                                           ProjectCase{"", R::InvalidUtf8}, ProjectCase{"..", R::InvalidUtf8}));

TEST(DisplayEscapeTest, EscapesInvalidBytesAndControlCharacters) {
  using share_engine::tree::escape_bytes_for_display;
  EXPECT_EQ(escape_bytes_for_display("f\xFFo"), "f\\xFFo");
  // The one bad byte becomes four visible characters: 1 + 4 + 1 = 6.
  EXPECT_EQ(escape_bytes_for_display("f\xFFo").size(), 6u);
  EXPECT_EQ(escape_bytes_for_display("a\tb"), "a\\x09b");
  // C2 85 is well-formed UTF-8 for U+0085, but that is a control character, so both of its bytes
  // are escaped.
  EXPECT_EQ(escape_bytes_for_display("a\xC2\x85z"), "a\\xC2\\x85z");
  EXPECT_EQ(escape_bytes_for_display("\x7F\n"), "\\x7F\\x0A");
  // A backslash in the name is not escaped itself. The result is therefore for display only and
  // cannot be turned back into the raw name without ambiguity.
  EXPECT_EQ(escape_bytes_for_display("back\\slash \xC3\xA9"), "back\\slash \xC3\xA9");
  // A truncated sequence at the end: all its bytes; an ill-formed lead: one byte.
  EXPECT_EQ(escape_bytes_for_display("x\xE2\x82"), "x\\xE2\\x82");
  // The sequence breaks off at x, which is not part of it and stays as it is.
  EXPECT_EQ(escape_bytes_for_display("\xE2\x82x"), "\\xE2\\x82x");
  // C0 cannot begin a character and AF cannot stand alone, so these are two separate errors of one
  // byte each.
  EXPECT_EQ(escape_bytes_for_display("\xC0\xAF"), "\\xC0\\xAF");
}

TEST(TreeEntryTest, UnprojectableEntryKeepsItsRawIdentity) {
  const std::string tree(40, 'a');
  auto set = share_engine::rules::normalize_rules({include("docs")});
  ASSERT_TRUE(set);
  auto bad = share_engine::tree::entry(tree, "docs/f\xFFo", "f\xFFo", st::ShareTreeEntryKind::File, &*set);
  EXPECT_FALSE(bad.path);
  EXPECT_EQ(bad.display_name, "f\\xFFo");
  EXPECT_EQ(bad.path_encoding, st::SharePathEncoding::Unprojectable);
  EXPECT_FALSE(bad.selectable);
  EXPECT_EQ(bad.selection_disabled_reason, R::InvalidUtf8);
  // The folder "docs" is shared, yet an entry that cannot be projected does not inherit that
  // state.
  EXPECT_EQ(bad.state, git_domain::sharing::SharePathState::NotShared);
  EXPECT_EQ(bad.entry_id, share_engine::tree::entry_id(tree, "docs/f\xFFo"));
  // The id is computed from the raw path. If it used the escaped name, this file and one literally
  // named "f\xFFo" with a backslash would get the same id.
  EXPECT_NE(bad.entry_id, share_engine::tree::entry_id(tree, "docs/f\\xFFo"));
  EXPECT_EQ(bad.entry_id.size(), 64u);

  auto good = share_engine::tree::entry(tree, "docs/a.md", "a.md", st::ShareTreeEntryKind::File, &*set);
  EXPECT_EQ(good.path, "docs/a.md");
  EXPECT_TRUE(good.selectable);
  EXPECT_EQ(good.state, git_domain::sharing::SharePathState::SharedInherited);
  // A null rule set is allowed and means that nothing is shared yet; the entry can still be
  // selected.
  auto no_rules = share_engine::tree::entry(tree, "docs", "docs", st::ShareTreeEntryKind::Dir, nullptr);
  EXPECT_EQ(no_rules.state, git_domain::sharing::SharePathState::NotShared);
  EXPECT_TRUE(no_rules.selectable);
}

TEST(CanonicalDirectoryTest, RefusesFoldersTheRuleLogicRejects) {
  for (const std::string folder : {"..", "a//b", ""}) {
    // The empty string is refused too, so it cannot stand for the root of the tree here.
    auto dir = share_engine::tree::canonical_directory(folder);
    ASSERT_FALSE(dir) << folder;
    EXPECT_EQ(dir.error().code(), "KVR-SHARE-0001");
  }
  EXPECT_EQ(*share_engine::tree::canonical_directory("src/lib"), "src/lib");
}

// The size is optional, so tests can also feed records without one, such as folders.
TreeWalkRecord record(std::string path, TreeEntryKind kind, std::optional<std::uint64_t> size = std::nullopt) {
  return TreeWalkRecord{std::move(path), std::string(40, '0'), kind, size};
}

TEST(ManifestWalkTest, CountsSamplesAndPrunes) {
  auto set = share_engine::rules::normalize_rules({include("src"), exclude("src/gen")});
  ASSERT_TRUE(set);
  const std::string tree(40, 'b');
  share_engine::tree::ManifestWalk walk(tree, *set, 200);
  // "src/gen" is excluded, so nothing below it counts: neither the 99 bytes of x.c nor the bad
  // name next to it, which would otherwise be a blocking path. The gitlink is listed as left out
  // instead of being counted as a file.
  for (const auto& r : {record("src", TreeEntryKind::Dir), record("src/a.c", TreeEntryKind::File, 10),
                        record("src/gen", TreeEntryKind::Dir), record("src/gen/x.c", TreeEntryKind::File, 99),
                        record("src/gen/b\xFF", TreeEntryKind::File, 1), record("src/link", TreeEntryKind::Symlink, 5),
                        record("src/sub", TreeEntryKind::Gitlink), record("src/z.c", TreeEntryKind::File)}) {
    walk.visit(r);
  }
  EXPECT_EQ(walk.file_count(), 3u);
  // 10 from a.c and 5 from the symlink. The file z.c has no size, so it adds to the file count but
  // not to the bytes.
  EXPECT_EQ(walk.total_bytes(), 15u);
  EXPECT_EQ(walk.sampled_paths(), (std::vector<std::string>{"src/a.c", "src/link", "src/z.c"}));
  EXPECT_EQ(walk.included_symlinks(), (std::vector<std::string>{"src/link"}));
  EXPECT_EQ(walk.excluded_gitlinks(), (std::vector<std::string>{"src/sub"}));
  EXPECT_TRUE(walk.blocking_paths().empty());
  EXPECT_FALSE(walk.truncated());
}

TEST(ManifestWalkTest, BlockingPathsAreCappedAndCountersKeepCounting) {
  auto set = share_engine::rules::normalize_rules({include("d")});
  ASSERT_TRUE(set);
  const std::string tree(40, 'c');
  share_engine::tree::ManifestWalk walk(tree, *set, 200);
  walk.visit(record("d", TreeEntryKind::Dir));
  // Each name ends in a control character, so each of the 101 files is blocked, one more than the
  // list keeps.
  for (int i = 0; i < 101; ++i) walk.visit(record("d/bad" + std::to_string(i) + "\x01", TreeEntryKind::File));
  EXPECT_EQ(walk.blocking_paths().size(), 100u);
  EXPECT_TRUE(walk.truncated());
  walk.visit(record("d/ok", TreeEntryKind::File, 7));
  // The full list does not stop the walk: the good file after it is still counted. The blocked
  // files are not part of this count.
  EXPECT_EQ(walk.file_count(), 1u);
  EXPECT_EQ(walk.blocking_paths()[0].display_name, "d/bad0\\x01");
  EXPECT_EQ(walk.blocking_paths()[0].reason, R::ControlCharacter);
  // The first blocked path is kept and later ones are dropped. Its id comes from the raw path,
  // while the display name holds the escaped form.
  EXPECT_EQ(walk.blocking_paths()[0].entry_id, share_engine::tree::entry_id(tree, "d/bad0\x01"));
}

TEST(ManifestWalkTest, UnprojectableFolderIsReportedOnceAndSkipped) {
  auto set = share_engine::rules::normalize_rules({include("d")});
  ASSERT_TRUE(set);
  share_engine::tree::ManifestWalk walk(std::string(40, 'c'), *set, 0);
  // Both children sit under a folder that is already blocked, and "b\x01" would be blocked for its
  // own name too. Reporting only the folder avoids one entry for each file below it.
  for (const auto& r : {record("d", TreeEntryKind::Dir), record("d/x\xFF", TreeEntryKind::Dir),
                        record("d/x\xFF/a", TreeEntryKind::File), record("d/x\xFF/b\x01", TreeEntryKind::File),
                        record("d/y", TreeEntryKind::File)}) {
    walk.visit(r);
  }
  ASSERT_EQ(walk.blocking_paths().size(), 1u);
  EXPECT_EQ(walk.blocking_paths()[0].display_name, "d/x\\xFF");
  // Only "d/y" is counted; the files inside the blocked folder are not.
  EXPECT_EQ(walk.file_count(), 1u);
  // Sample limit 0: nothing sampled, truncated at the first shared file.
  EXPECT_TRUE(walk.sampled_paths().empty());
  // A limit of 0 leaves no room for even one sample, so the single shared file is enough to set
  // the flag.
  EXPECT_TRUE(walk.truncated());
}

TEST(PushCappedTest, KeepsTheFirstNAndFlagsTheNextOne) {
  std::vector<std::string> list;
  bool truncated = false;
  share_engine::tree::push_capped(list, "a", 2, truncated);
  share_engine::tree::push_capped(list, "b", 2, truncated);
  // A list that is exactly full is not truncated. The flag is set only when an item has to be
  // dropped, as with "c" below.
  EXPECT_FALSE(truncated);
  share_engine::tree::push_capped(list, "c", 2, truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
