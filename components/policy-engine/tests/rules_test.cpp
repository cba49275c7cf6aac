// The rule checks on their own: which operations each rule looks at, the
// exact texts it compares, and the messages it produces.

#include <gtest/gtest.h>

#include "rule_catalogue.hpp"
#include "rules.hpp"

namespace policy_engine {
namespace {

using git_domain::json::Value;

// One row of the table below, filled by position. A new field belongs at the end with a default
// value; anywhere else the existing rows would put their values into the wrong fields.
struct RuleCase {
  // Also serves as the test name once everything but letters and digits is turned into
  // underscores, so two labels must still differ after that.
  std::string label;
  std::string rule;
  // The settings of the rule. A usable list replaces the defaults and is not added to them: with
  // release as the one branch, a force-push of main gives no message. A branch list without a
  // single text, such as {1, 2}, counts as no list, and main is protected again. An empty domain
  // list lets an author pass.
  Value entry;
  // A rule stays silent for types it does not look at: protected-branches does not judge a plain
  // push on main, nor the signing rule an amend.
  OperationType type;
  // Texts are compared exactly. Only "true" turns noVerify or sign on, so "1", "True" and "yes"
  // count as off, and a reset with mode "Hard" is not a hard one.
  Params params;
  // The current branch, which decides for force-push and hard reset. A deletion goes by the name
  // parameter instead: deleting topic while on main gives no message, and neither does a deletion
  // without a name. With a detached HEAD it is empty, and no protected branch matches.
  std::string branch;
  // With two at signs the part after the last one counts as the domain, and case matters. An empty
  // email gives an empty domain, which is refused when the list has an entry.
  std::string email;
  // Marks a published branch: a rebase, plain or interactive, needs a preview only when this is
  // true. Clean and a hard reset are reported even when it is false.
  bool has_upstream;
  // No value means the rule has nothing to report, which is also the answer for a rule that is
  // listed but not evaluated and for an unknown rule name.
  std::optional<std::string> message;
  // The lease basis the engine recorded for a forced push.
  std::string lease_basis = "";
};

// GoogleTest finds this through the argument's namespace and prints the label for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }

class RuleCheck : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleCheck, GivesTheExpectedMessage) {
  const auto& c = GetParam();
  // The context holds a pointer to the parameters, so c has to outlive it; GoogleTest keeps the
  // parameter object for the whole test. The lease basis is passed on its own because a leaseBasis
  // among the parameters does not satisfy the force-push rule.
  RuleContext context{c.type, &c.params, c.branch, c.email, c.has_upstream, c.lease_basis};
  // Compares the optional as a whole, so a missing message, an unexpected one and a single changed
  // character all fail the case.
  EXPECT_EQ(evaluate_rule(c.rule, c.entry, context), c.message);
}

const std::string kDestructive =
    "destructive or history-rewriting operation requires a simulated preview or an explicit override";
// The brackets list the prefixes in force; with the own prefixes JIRA and ops the message ends in
// (JIRA, ops). The colon must follow the prefix directly, and the prefix must open the message:
// "fix: typo" passes, "fix typo", "feat(ui): x" and " feat: x" do not.
const std::string kPrefixList = "commit message does not start with a conventional prefix (feat, fix, chore, docs, test, refactor)";

// An entry without settings, for the cases that run on a rule's defaults.
Value obj() { return Value::object(); }

// Among the branch names, feature/x-1 passes, -x fails on its first character, which must be a
// letter or a digit, Feature fails for its capital, and a letter outside ASCII fails as well. A
// missing name is judged as an empty one and reported, while a rename is not judged at all.
INSTANTIATE_TEST_SUITE_P(
    Table, RuleCheck,
    ::testing::Values(
        // protected branches, default list
        RuleCase{"delete main", "protected-branches", obj(), OperationType::BranchDelete, {{"name", "main"}}, "", "",
                 false, "deleting the protected branch \"main\" is blocked"},
        RuleCase{"delete other", "protected-branches", obj(), OperationType::BranchDelete, {{"name", "topic"}}, "main",
                 "", false, std::nullopt},
        RuleCase{"delete without name", "protected-branches", obj(), OperationType::BranchDelete, {}, "main", "", false,
                 std::nullopt},
        RuleCase{"force-push master", "protected-branches", obj(), OperationType::ForcePush, {}, "master", "", false,
                 "force-pushing the protected branch \"master\" is blocked"},
        RuleCase{"force-push detached", "protected-branches", obj(), OperationType::ForcePush, {}, "", "", false,
                 std::nullopt},
        RuleCase{"soft reset main", "protected-branches", obj(), OperationType::Reset, {{"mode", "soft"}}, "main", "",
                 false, std::nullopt},
        RuleCase{"hard reset main", "protected-branches", obj(), OperationType::Reset, {{"mode", "hard"}}, "main", "",
                 false, "hard reset on the protected branch \"main\" is blocked"},
        RuleCase{"Hard is not hard", "protected-branches", obj(), OperationType::Reset, {{"mode", "Hard"}}, "main", "",
                 false, std::nullopt},
        RuleCase{"push is not judged", "protected-branches", obj(), OperationType::Push, {}, "main", "", false,
                 std::nullopt},
        // protected branches, own list replaces the defaults; exact comparison
        RuleCase{"own list protects release", "protected-branches", Value{{"branches", {"release", 3}}},
                 OperationType::ForcePush, {}, "release", "", false,
                 "force-pushing the protected branch \"release\" is blocked"},
        RuleCase{"own list leaves main", "protected-branches", Value{{"branches", {"release"}}},
                 OperationType::ForcePush, {}, "main", "", false, std::nullopt},
        RuleCase{"list of non-texts falls back", "protected-branches", Value{{"branches", {1, 2}}},
                 OperationType::ForcePush, {}, "main", "", false,
                 "force-pushing the protected branch \"main\" is blocked"},
        RuleCase{"case matters", "protected-branches", obj(), OperationType::ForcePush, {}, "Main", "", false,
                 std::nullopt},
        // unconditional force push
        RuleCase{"no lease basis", "disallow-unconditional-force-push", obj(), OperationType::ForcePush, {}, "x", "",
                 false, "force push without a lease basis is refused (unconditional)"},
        RuleCase{"empty lease basis", "disallow-unconditional-force-push", obj(), OperationType::ForcePush, {}, "x", "",
                 false, "force push without a lease basis is refused (unconditional)", ""},
        RuleCase{"lease basis recorded", "disallow-unconditional-force-push", obj(), OperationType::ForcePush, {}, "x",
                 "", false, std::nullopt, "abc123"},
        // A lease basis among the parameters alone is not one the engine
        // recorded and checked.
        RuleCase{"lease basis only as a parameter", "disallow-unconditional-force-push", obj(),
                 OperationType::ForcePush, {{"leaseBasis", "abc123"}}, "x", "", false,
                 "force push without a lease basis is refused (unconditional)"},
        // simulation for destructive operations
        RuleCase{"rebase unpublished", "require-simulation-for-destructive", obj(), OperationType::Rebase, {}, "x",
                 "", false, std::nullopt},
        RuleCase{"rebase published", "require-simulation-for-destructive", obj(), OperationType::Rebase, {}, "x", "",
                 true, kDestructive},
        RuleCase{"interactive rebase published", "require-simulation-for-destructive", obj(),
                 OperationType::InteractiveRebase, {}, "x", "", true, kDestructive},
        RuleCase{"hard reset", "require-simulation-for-destructive", obj(), OperationType::Reset, {{"mode", "hard"}},
                 "", "", false, kDestructive},
        RuleCase{"mixed reset", "require-simulation-for-destructive", obj(), OperationType::Reset, {{"mode", "mixed"}},
                 "", "", false, std::nullopt},
        RuleCase{"clean", "require-simulation-for-destructive", obj(), OperationType::Clean, {}, "", "", false,
                 kDestructive},
        // --no-verify: only the exact "true"
        RuleCase{"noVerify true", "restrict-no-verify", obj(), OperationType::Push, {{"noVerify", "true"}}, "", "",
                 false, "--no-verify hook bypass is refused"},
        RuleCase{"noVerify 1", "restrict-no-verify", obj(), OperationType::Commit, {{"noVerify", "1"}}, "", "", false,
                 std::nullopt},
        RuleCase{"noVerify True", "restrict-no-verify", obj(), OperationType::Commit, {{"noVerify", "True"}}, "", "",
                 false, std::nullopt},
        // signing
        RuleCase{"unsigned commit", "require-commit-signing", obj(), OperationType::Commit, {}, "", "", false,
                 "the commit is not signed"},
        RuleCase{"sign yes", "require-commit-signing", obj(), OperationType::Commit, {{"sign", "yes"}}, "", "", false,
                 "the commit is not signed"},
        RuleCase{"signed commit", "require-commit-signing", obj(), OperationType::Commit, {{"sign", "true"}}, "", "",
                 false, std::nullopt},
        RuleCase{"amend is not judged", "require-commit-signing", obj(), OperationType::Amend, {}, "", "", false,
                 std::nullopt},
        // author domains
        RuleCase{"listed domain", "allowed-author-domains", Value{{"domains", {"example.com"}}},
                 OperationType::Commit, {}, "", "dev@example.com", false, std::nullopt},
        RuleCase{"domain in other case", "allowed-author-domains", Value{{"domains", {"example.com"}}},
                 OperationType::Commit, {}, "", "dev@Example.com", false,
                 "author domain \"Example.com\" is not in the allowed list"},
        RuleCase{"two at signs", "allowed-author-domains", Value{{"domains", {"example.com"}}}, OperationType::Commit,
                 {}, "", "a@example.com@evil.org", false, "author domain \"evil.org\" is not in the allowed list"},
        RuleCase{"no email", "allowed-author-domains", Value{{"domains", {"example.com"}}}, OperationType::Commit, {},
                 "", "", false, "author domain \"\" is not in the allowed list"},
        RuleCase{"empty domain list", "allowed-author-domains", Value{{"domains", Value::array()}},
                 OperationType::Commit, {}, "", "x@y.z", false, std::nullopt},
        // branch names
        RuleCase{"good branch name", "branch-naming-convention", obj(), OperationType::BranchCreate,
                 {{"name", "feature/x-1"}}, "", "", false, std::nullopt},
        RuleCase{"upper case", "branch-naming-convention", obj(), OperationType::BranchCreate, {{"name", "Feature"}},
                 "", "", false,
                 "branch name \"Feature\" does not match the convention (lowercase alnum + . _ / -, starting alnum)"},
        RuleCase{"leading dash", "branch-naming-convention", obj(), OperationType::BranchCreate, {{"name", "-x"}}, "",
                 "", false,
                 "branch name \"-x\" does not match the convention (lowercase alnum + . _ / -, starting alnum)"},
        RuleCase{"non-ASCII", "branch-naming-convention", obj(), OperationType::BranchCreate,
                 {{"name", "\xC3\xA4x"}}, "", "", false,
                 "branch name \"\xC3\xA4x\" does not match the convention (lowercase alnum + . _ / -, starting alnum)"},
        RuleCase{"missing name", "branch-naming-convention", obj(), OperationType::BranchCreate, {}, "", "", false,
                 "branch name \"\" does not match the convention (lowercase alnum + . _ / -, starting alnum)"},
        RuleCase{"rename is not judged", "branch-naming-convention", obj(), OperationType::BranchRename,
                 {{"name", "Bad"}}, "", "", false, std::nullopt},
        // commit messages
        RuleCase{"fix: passes", "commit-message-convention", obj(), OperationType::Commit, {{"message", "fix: typo"}},
                 "", "", false, std::nullopt},
        RuleCase{"Fix: fails", "commit-message-convention", obj(), OperationType::Commit, {{"message", "Fix: typo"}},
                 "", "", false, kPrefixList},
        RuleCase{"no colon fails", "commit-message-convention", obj(), OperationType::Commit,
                 {{"message", "fix typo"}}, "", "", false, kPrefixList},
        RuleCase{"scope fails", "commit-message-convention", obj(), OperationType::Commit,
                 {{"message", "feat(ui): x"}}, "", "", false, kPrefixList},
        RuleCase{"leading blank fails", "commit-message-convention", obj(), OperationType::Commit,
                 {{"message", " feat: x"}}, "", "", false, kPrefixList},
        RuleCase{"own prefixes", "commit-message-convention", Value{{"prefixes", {"JIRA", "ops"}}},
                 OperationType::Commit, {{"message", "feat: x"}}, "", "", false,
                 "commit message does not start with a conventional prefix (JIRA, ops)"},
        RuleCase{"own prefix passes", "commit-message-convention", Value{{"prefixes", {"JIRA", "ops"}}},
                 OperationType::Commit, {{"message", "ops: deploy"}}, "", "", false, std::nullopt},
        // listed-only rules never produce anything
        RuleCase{"unevaluated rule", "require-fresh-fetch-before-force-with-lease", obj(), OperationType::ForcePush, {},
                 "main", "", false, std::nullopt},
        RuleCase{"unknown rule", "no-such-rule", obj(), OperationType::Commit, {{"noVerify", "true"}}, "", "", false,
                 std::nullopt}),
    [](const auto& info) {
      std::string name;
      // The cast is needed because isalnum is undefined for most negative values, which a plain
      // char can hold for non-ASCII bytes. GoogleTest accepts only letters, digits and underscores
      // in the name, so "fix: passes" becomes fix__passes.
      for (char ch : info.param.label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(RuleCatalogue, HasFifteenEntriesInFixedOrderWithEightEvaluated) {
  const auto& catalogue = rule_catalogue();
  ASSERT_EQ(catalogue.size(), 15U);
  EXPECT_EQ(catalogue[0].id, "protected-branches");
  EXPECT_EQ(catalogue[7].id, "allowed-author-domains");
  EXPECT_EQ(catalogue[14].id, "approved-ai-providers-and-redaction");
  int evaluated = 0;
  for (const auto& rule : catalogue) {
    // A cover note belongs to the seven rules that are listed but not evaluated. A rule that
    // becomes evaluated has to lose its note, and the count of eight below has to rise with it.
    if (rule.evaluated) {
      ++evaluated;
      EXPECT_TRUE(rule.cover_note.empty()) << rule.id;
    } else {
      EXPECT_FALSE(rule.cover_note.empty()) << rule.id;
    }
  }
  EXPECT_EQ(evaluated, 8);
  // find_rule returns a pointer, null for an unknown id, and it matches ids with case. This line
  // dereferences it unchecked and so relies on the id being in the catalogue.
  EXPECT_EQ(find_rule("restrict-no-verify")->default_effect, PolicyEffect::Blocking);
  EXPECT_EQ(find_rule("Restrict-no-verify"), nullptr);
}

TEST(StrList, KeepsTextsInOrderAndSkipsTheRest) {
  // The texts keep their blanks and their case; the number and the null are left out without an
  // error.
  EXPECT_EQ(str_list(Value{{"domains", {" a ", 1, nullptr, "B"}}}, "domains"),
            (std::vector<std::string>{" a ", "B"}));
  EXPECT_TRUE(str_list(Value{{"domains", "a"}}, "domains").empty());
  EXPECT_TRUE(str_list(Value::object(), "domains").empty());
  // An entry that is not an object gives an empty list too, just like a missing key or a value
  // that is no list.
  EXPECT_TRUE(str_list(Value::array(), "domains").empty());
}

}  // namespace
}  // namespace policy_engine
