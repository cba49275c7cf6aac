// Parameter readers, argument validators and the small planning helpers.

#include <gtest/gtest.h>

#include "git_native_adapter/ops.hpp"
#include "repo_reads/nul_fields.hpp"
#include "plan_fixture.hpp"

namespace plan_test {
namespace {

namespace plan = operation_orchestrator::plan;

TEST(Parameters, ReadersKeepOrTrimBlanksAsDocumented) {
  const Params p = {{"spaced", "  x  "}, {"blank", "   "}, {"one", "1"}, {"yes", "yes"}, {"True", "True"},
                    {"padded", "true "}, {"zero", "0"}};
  // params_get hands the value back with its blanks, but a value made of blanks alone fails with
  // the same error as a missing key. params_opt trims first, so a caller moved from one reader to
  // the other sees different text.
  EXPECT_EQ(repo_reads::params_get(p, "spaced").value(), "  x  ");
  EXPECT_EQ(repo_reads::params_get(p, "blank").error().what_happened(), "parameter \"blank\" is required");
  EXPECT_EQ(repo_reads::params_get(p, "missing").error().what_happened(), "parameter \"missing\" is required");
  EXPECT_EQ(repo_reads::params_opt(p, "spaced"), "x");
  EXPECT_EQ(repo_reads::params_opt(p, "blank"), std::nullopt);
  EXPECT_TRUE(repo_reads::params_bool(p, "one"));
  EXPECT_TRUE(repo_reads::params_bool(p, "yes"));
  // The flag text is compared exactly, with no case folding or trimming: "True" and "true " both
  // read as false, and a missing key is false rather than an error.
  for (const char* key : {"True", "padded", "zero", "missing"}) EXPECT_FALSE(repo_reads::params_bool(p, key)) << key;
}

TEST(Parameters, CommitIdListsAndPaths) {
  const std::string a(40, 'a');
  const std::string b(64, 'B');
  // The blank piece between the two commas is dropped, and the 64-digit id keeps its upper case,
  // so ids are not normalized here.
  EXPECT_EQ(repo_reads::param_oids({{"oids", a + ", ," + b}}, "oids").value(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(repo_reads::param_oids({{"oids", "abc"}}, "oids").error().what_happened(), "\"abc\" is not a commit id");
  EXPECT_FALSE(repo_reads::param_oids({{"oids", std::string(65, 'a')}}, "oids"));
  // A JSON array is cleaned path by path: "." components and a trailing slash go, so "./b/./c"
  // becomes "b/c".
  EXPECT_EQ(repo_reads::param_paths({{"paths", "[\"a\", \"./b/./c\", \"d/\"]"}}).value(),
            (std::vector<std::string>{"a", "b/c", "d"}));
  EXPECT_EQ(repo_reads::param_paths({{"paths", "a, b ,"}}).value(), (std::vector<std::string>{"a", "b"}));
  // The 3 is the seventh character of the text, which is where column 7 comes from. An array with
  // a non-string element is an error and does not fall back to comma splitting.
  EXPECT_EQ(repo_reads::param_paths({{"paths", "[\"a\", 3]"}}).error().what_happened(),
            "paths must be a JSON string array or legacy comma-separated paths: invalid type: integer `3`, expected a "
            "string at line 1 column 7");
}

TEST(Parameters, PositionalGuardRefusesOptionsAndEveryControlCharacter) {
  // An empty value passes, so a caller that needs one must check for presence separately.
  EXPECT_TRUE(repo_reads::guard_positional("", "value"));
  EXPECT_TRUE(repo_reads::guard_positional("a-b", "value"));
  EXPECT_TRUE(repo_reads::guard_positional("caf\xC3\xA9", "value"));
  EXPECT_EQ(repo_reads::guard_positional("-x", "value").error().what_happened(), "value must not start with '-'");
  // "\xC2\x85" is U+0085, a control character beyond ASCII, while the accented letter above
  // passes, so refusing all high bytes would be wrong. The literal is split because "b" would
  // otherwise be read as part of the hex escape, and the last string needs its length to keep the
  // NUL.
  for (const std::string& bad : {std::string("a\tb"), std::string("a\x7f"), std::string("a\nb"),
                                std::string("a\xC2\x85" "b"), std::string("a\0b", 3)}) {
    EXPECT_EQ(repo_reads::guard_positional(bad, "value").error().what_happened(), "value contains control characters");
  }
}

TEST(Parameters, ObjectIdsAndLeaseBasis) {
  // Four hex digits are the shortest id accepted. "HEAD" and "abcg" have that length but fail on
  // their letters.
  EXPECT_TRUE(repo_reads::validate_oid_arg("abcd"));
  EXPECT_FALSE(repo_reads::validate_oid_arg("abc"));
  EXPECT_FALSE(repo_reads::validate_oid_arg("HEAD"));
  EXPECT_FALSE(repo_reads::validate_oid_arg("abcg"));
  // Unlike the argument above, a lease basis cannot be abbreviated: it has 40 or 64 digits, and
  // lengths just beside those fail.
  EXPECT_TRUE(repo_reads::validate_lease_basis(std::string(40, 'f')));
  EXPECT_TRUE(repo_reads::validate_lease_basis(std::string(64, '0')));
  EXPECT_FALSE(repo_reads::validate_lease_basis(std::string(39, 'f')));
  EXPECT_FALSE(repo_reads::validate_lease_basis(std::string(41, 'f')));
  EXPECT_FALSE(repo_reads::validate_lease_basis(std::string(63, 'f')));
  EXPECT_FALSE(repo_reads::validate_lease_basis(""));
  EXPECT_EQ(repo_reads::parse_unsigned("+007", 100), 7u);
  EXPECT_EQ(repo_reads::parse_unsigned("101", 100), std::nullopt);
  // This is one more than UINT64_MAX, so the parser must notice the overflow instead of wrapping
  // to 0. The next line shows that the limit itself is still allowed.
  EXPECT_EQ(repo_reads::parse_unsigned("18446744073709551616", UINT64_MAX), std::nullopt);
  EXPECT_EQ(repo_reads::parse_unsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(repo_reads::parse_unsigned("+", 100), std::nullopt);
  EXPECT_EQ(repo_reads::parse_unsigned("1 ", 100), std::nullopt);
}

TEST(Parameters, ValidatorsThatAskGit) {
  // This scenario is shared by the tests of one process, so nothing here may change the
  // repository.
  Scenario& s = shared_scenario();
  const GitCli git = s.git();
  EXPECT_TRUE(repo_reads::validate_branch_name(git, "feature/x"));
  EXPECT_EQ(repo_reads::validate_branch_name(git, "--x").error().what_happened(), "branch name must not start with '-'");
  EXPECT_EQ(repo_reads::validate_branch_name(git, "a..b").error().what_happened(), "\"a..b\" is not a valid branch name");
  EXPECT_TRUE(repo_reads::validate_remote_name(git, "origin"));
  EXPECT_EQ(repo_reads::validate_remote_name(git, "a@{b").error().what_happened(), "that remote name is not usable");
  EXPECT_TRUE(repo_reads::validate_ref_arg(git, "HEAD~1"));
  // A bare prefix with no branch name gets its own message, different from the one for a malformed
  // name such as "a..b".
  EXPECT_EQ(repo_reads::validate_local_head_ref(git, "refs/heads/").error().code(), "KVR-OPERATION-0001");
  EXPECT_EQ(repo_reads::validate_local_head_ref(git, "refs/heads/").error().what_happened(),
            "HEAD points to \"refs/heads/\"; commits require a local refs/heads/* branch or a resolved detached HEAD.");
  EXPECT_EQ(repo_reads::validate_local_head_ref(git, "refs/heads/a..b").error().what_happened(),
            "HEAD points to invalid local branch ref \"refs/heads/a..b\".");
  EXPECT_EQ(repo_reads::validate_local_head_ref(git, "refs/heads/main").value(), "refs/heads/main");
}

TEST(Parameters, SparsePathsWorktreePathsAndStashIndexes) {
  using namespace operation_orchestrator::commands;
  EXPECT_EQ(param_paths_sparse({{"sparsePaths", " a/ ,,./b "}}).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(param_paths_sparse({{"sparsePaths", ",  ,"}}).error().what_happened(), "at least one path is required");
  EXPECT_TRUE(validate_worktree_path("//"));
  EXPECT_FALSE(validate_worktree_path("/"));
  EXPECT_FALSE(validate_worktree_path("rel/path"));
  // A missing or blank index means the newest stash, entry 0; text that is not a number is refused
  // instead of falling back to 0.
  EXPECT_EQ(stash_index({}).value(), 0u);
  EXPECT_EQ(stash_index({{"index", "  "}}).value(), 0u);
  EXPECT_EQ(stash_index({{"index", "+2"}}).value(), 2u);
  // The largest 32-bit value is accepted and the next one is refused, not wrapped to 0.
  EXPECT_EQ(stash_index({{"index", "4294967295"}}).value(), 4294967295u);
  EXPECT_FALSE(stash_index({{"index", "4294967296"}}));
  EXPECT_FALSE(stash_index({{"index", "abc"}}));
}

TEST(PlanHelpers, ShortFormsAndIds) {
  EXPECT_EQ(plan::short_oid(std::nullopt), "(unknown)");
  EXPECT_EQ(plan::short_oid(std::string("abc")), "abc");
  EXPECT_EQ(plan::short_oid(std::string(40, 'e')), "eeeeeee");
  // Just the namespace prefix is removed, so slashes inside the branch name and the remote's name
  // survive.
  EXPECT_EQ(plan::short_ref("refs/heads/a/b"), "a/b");
  EXPECT_EQ(plan::short_ref("refs/remotes/origin/main"), "origin/main");
  EXPECT_EQ(plan::short_ref("refs/tags/"), "");
  EXPECT_EQ(plan::short_ref("HEAD"), "HEAD");
  EXPECT_TRUE(git_native_adapter::ops::is_full_oid(std::string(64, 'A')));
  EXPECT_FALSE(git_native_adapter::ops::is_full_oid(std::string(39, 'a')));
  // The explicit length keeps the embedded NULs, and the empty field between the two adjacent ones
  // is dropped.
  EXPECT_EQ(repo_reads::split_nul_lossy(std::string("a\0\0b\0", 5)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plan::checkpoint_scope_for(git_domain::operations::RiskLevel::Blocked), "No checkpoint (safe operation)");
  // Repeated slashes, "." and a trailing slash are ignored in the comparison, but ".." is not
  // resolved, so "/a/b/.." differs from "/a".
  EXPECT_TRUE(plan::same_worktree_path("/a//b/./", "/a/b"));
  EXPECT_FALSE(plan::same_worktree_path("/a/b/..", "/a"));
}

TEST(RepoQueries, DirtyFactsSkipTheSourcePathOfRenames) {
  // A staged rename whose source path begins with "u" must not count as a
  // conflict, and a header line counts nothing.
  using namespace std::string_literals;
  // The s suffix keeps the NULs that end each field. A rename record spans two fields, and reading
  // "u-old" as a record of its own would make two conflicts instead of one.
  const std::string status = "# branch.oid abc\0"s + "2 R. N... 100644 100644 100644 a b R100 new\0u-old\0"s +
                             "1 .M N... 100644 100644 100644 a b f\0"s + "? n\0"s +
                             "u UU N... 1 2 3 4 a b c d x\0"s;
  const auto facts = repo_reads::dirty_facts_of(status);
  EXPECT_EQ(facts, (repo_reads::DirtyFacts{1, 1, 1, 1}));
}

TEST(RepoQueries, RefsAndUpstreams) {
  Scenario& s = shared_scenario();
  const GitCli git = s.git();
  EXPECT_EQ(repo_reads::head_ref(git), "refs/heads/main");
  EXPECT_EQ(repo_reads::upstream_of_current(git), "origin/main");
  EXPECT_EQ(repo_reads::first_remote_ref_containing(git, s.tokens.at("<c2>")), "refs/remotes/origin/main");
  // c4 was committed after the push, so no remote ref contains it; that also makes main one ahead
  // below.
  EXPECT_EQ(repo_reads::first_remote_ref_containing(git, s.tokens.at("<c4>")), std::nullopt);
  EXPECT_EQ(repo_reads::first_remote_ref_containing(git, "--all"), std::nullopt);
  EXPECT_FALSE(repo_reads::local_branch_exists(git, "v1"));
  const auto ab = repo_reads::ahead_behind(git, "origin/main");
  EXPECT_EQ(ab.ahead, 1u);
  EXPECT_EQ(ab.behind, 0u);
  // An upstream that does not resolve gives zero for both counts, so zeros alone do not prove that
  // the branch is level with it.
  const auto none = repo_reads::ahead_behind(git, "nope");
  EXPECT_EQ(none.ahead + none.behind, 0u);
  // Three commits follow c1 (c2, c3 and c4), so the limit of 2 cuts the list. A limit of 0 means
  // none, not unlimited.
  EXPECT_EQ(repo_reads::commit_list(git, s.tokens.at("<c1>"), "HEAD", 2).size(), 2u);
  EXPECT_TRUE(repo_reads::commit_list(git, s.tokens.at("<c1>"), "HEAD", 0).empty());
  EXPECT_FALSE(repo_reads::commit_has_signature(git, "-p"));
  // These are a.txt modified, b.txt staged and n.txt untracked, with no conflict; the ignored
  // x.log is not counted.
  EXPECT_EQ(repo_reads::dirty_facts(git), (repo_reads::DirtyFacts{1, 1, 1, 0}));
  // The root commit c1 succeeds with an empty list, so having no parents is not a failure.
  EXPECT_EQ(repo_reads::commit_parent_oids(git, s.tokens.at("<c2>")).value(), (std::vector<std::string>{s.tokens.at("<c1>")}));
  EXPECT_TRUE(repo_reads::commit_parent_oids(git, s.tokens.at("<c1>")).value().empty());
}

}  // namespace
}  // namespace plan_test
