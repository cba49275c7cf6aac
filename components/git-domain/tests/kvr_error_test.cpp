// The error type itself: details operations, the permission-refusal test, the
// encodings and the condensing of git's standard error.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "git_domain/kvr_error.hpp"
#include "git_domain/result.hpp"

namespace {

using git_domain::KvrError;
using git_domain::error::summarise_git_stderr;
using git_domain::error::git_failure_next_step;
using git_domain::error::git_failure_kind;
using git_domain::error::GitFailureKind;

// Five short, different texts, so a field that ends up in another's place shows in any comparison.
// The order given to make is code, summary, what happened, what remains safe, recommended action.
KvrError sample() { return KvrError::make("KVR-TEST-0001", "S.", "W.", "R.", "A."); }

TEST(KvrError, WithoutDetailsEncodesExactlyTheFiveTexts) {
  const KvrError e = sample();
  // Comparing the whole string pins the key order and the camelCase names as well as the values. A
  // parsed comparison would miss a changed order.
  EXPECT_EQ(e.to_json_text(),
            R"({"code":"KVR-TEST-0001","summary":"S.","whatHappened":"W.","whatRemainsSafe":"R.","recommendedAction":"A."})");
  // Absent details must add no key at all, not a sixth key holding null.
  EXPECT_EQ(e.to_json_value().size(), 5U);
}

TEST(KvrError, NullDetailsAreWrittenAsNull) {
  const KvrError e = sample().with_details(nlohmann::json(nullptr));
  // Details that hold JSON null still count as present, which keeps them apart from an error that
  // was never given any details.
  ASSERT_TRUE(e.details().has_value());
  const auto parsed = nlohmann::json::parse(e.to_json_text());
  // This must stop the test when the key is missing: parsed is const, and the const operator[] of
  // nlohmann::json has no defined result for an absent key.
  ASSERT_TRUE(parsed.contains("details"));
  EXPECT_TRUE(parsed["details"].is_null());
  EXPECT_TRUE(e.to_json_value().at("details").is_null());
}

TEST(KvrError, WithDetailsReplacesRatherThanMerges) {
  // The second call throws away what the first attached, so {"a":1} followed by {"b":2} leaves
  // {"b":2} and not both keys. Callers that want to keep earlier details have to combine them
  // before the call.
  const KvrError e = sample().with_details(nlohmann::json{{"a", 1}}).with_details(nlohmann::json{{"b", 2}});
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(*e.details(), (nlohmann::json{{"b", 2}}));
  // The copying overload leaves the source untouched.
  const KvrError base = sample();
  // base is a const lvalue, so this call cannot use up its source the way the chained temporaries
  // above may.
  const KvrError copy = base.with_details(nlohmann::json::array({1, 2}));
  EXPECT_FALSE(base.details().has_value());
  EXPECT_EQ(*copy.details(), nlohmann::json::array({1, 2}));
}

TEST(KvrError, DetailsObjectsComeOutInAscendingKeyOrder) {
  // Both levels are given out of order, zeta before alpha and y before b, so the test shows that
  // nested objects are sorted too and not just the outermost one.
  const KvrError e = sample().with_details(nlohmann::json{{"zeta", 1}, {"alpha", nlohmann::json{{"y", 1}, {"b", 2}}}});
  const std::string text = e.to_json_text();
  // Only the details fragment is searched for, so this test does not depend on where details
  // stands among the other keys. The full text is printed if the fragment is not found.
  EXPECT_NE(text.find(R"("details":{"alpha":{"b":2,"y":1},"zeta":1})"), std::string::npos) << text;
}

// An empty optional in details means that with_details is not called, while a json holding null
// means that it is called with null. The two give different results, so both need a row. The name
// becomes part of the test's name and therefore has to be unique and made of letters, digits or
// underscores.
struct PlanningCase {
  const char* name;
  std::optional<nlohmann::json> details;
  nlohmann::json expected;
};

class PlanningFailure : public testing::TestWithParam<PlanningCase> {};

TEST_P(PlanningFailure, ReshapesDetails) {
  const PlanningCase& c = GetParam();
  KvrError e = sample();
  // Attaching details only when the row has them is what lets the "absent" row reach the reshaping
  // with none.
  if (c.details) e = std::move(e).with_details(*c.details);
  // Moving e selects the overload for expiring values; the copying one has its own test below. e
  // is not read again after this.
  const KvrError out = std::move(e).planning_failure_without_authorization();
  ASSERT_TRUE(out.details().has_value());
  EXPECT_EQ(*out.details(), c.expected);
  // Only the details may change: the code and the four sentences must come through as they were
  // given to sample().
  EXPECT_EQ(out.code(), "KVR-TEST-0001");
  EXPECT_EQ(out.summary(), "S.");
  EXPECT_EQ(out.what_happened(), "W.");
  EXPECT_EQ(out.what_remains_safe(), "R.");
  EXPECT_EQ(out.recommended_action(), "A.");
}

// Object details keep their own keys, but the two fixed keys overwrite any of the same name:
// {"lifecyclePhase":"executing","authorizationCreated":true,"step":3} becomes "planning", false
// and step 3. Anything that is not an object has no keys to merge, so it is kept whole under
// originalDetails. That includes an explicit null, whereas absent details produce no
// originalDetails key.
INSTANTIATE_TEST_SUITE_P(
    KvrError, PlanningFailure,
    testing::Values(
        PlanningCase{"absent", std::nullopt, nlohmann::json{{"authorizationCreated", false}, {"lifecyclePhase", "planning"}}},
        PlanningCase{"array", nlohmann::json::array({1, "x"}),
                     nlohmann::json{{"authorizationCreated", false},
                          {"lifecyclePhase", "planning"},
                          {"originalDetails", nlohmann::json::array({1, "x"})}}},
        PlanningCase{"null", nlohmann::json(nullptr),
                     nlohmann::json{{"authorizationCreated", false}, {"lifecyclePhase", "planning"}, {"originalDetails", nullptr}}},
        PlanningCase{"string", nlohmann::json("s"),
                     nlohmann::json{{"authorizationCreated", false}, {"lifecyclePhase", "planning"}, {"originalDetails", "s"}}},
        PlanningCase{"object", nlohmann::json{{"lifecyclePhase", "executing"}, {"authorizationCreated", true}, {"step", 3}},
                     nlohmann::json{{"authorizationCreated", false}, {"lifecyclePhase", "planning"}, {"step", 3}}}),
    [](const testing::TestParamInfo<PlanningCase>& info) { return info.param.name; });

// Calling through a const lvalue must build the planning details on a copy, so a caller can still
// report the first error unchanged.
TEST(KvrError, PlanningFailureCopyOverloadKeepsTheOriginal) {
  const KvrError base = sample();
  const KvrError out = base.planning_failure_without_authorization();
  EXPECT_FALSE(base.details().has_value());
  EXPECT_TRUE(out.details().has_value());
}

// When details_mention is set, the row's error also carries a details object containing the
// phrase, to show that details are not searched.
struct RefusalCase {
  const char* what_happened;
  const char* summary;
  bool details_mention;
  bool expected;
};

// The match is a substring test that ignores letter case and knows two phrases, "permission
// denied" and "operation not permitted". It is literal about spacing, so "permission  denied" with
// two blanks is no refusal, and neither is an empty text. The rows with the phrase in the summary
// or the details expect false.
TEST(KvrError, IsPermissionRefusalLooksOnlyAtWhatHappened) {
  const std::vector<RefusalCase> cases = {
      {"open failed: Permission denied (os error 13)", "S.", false, true},
      {"PERMISSION DENIED", "S.", false, true},
      {"pErMiSsIoN dEnIeD here", "S.", false, true},
      {"unlink: Operation not permitted", "S.", false, true},
      {"no such file", "Permission denied", false, false},
      {"no such file", "S.", true, false},
      {"permission  denied", "S.", false, false},
      {"", "S.", false, false},
  };
  for (const RefusalCase& c : cases) {
    // make takes the summary before what happened, while RefusalCase lists them the other way
    // round. Swapping the two here would turn the "no such file" row with the telling summary into
    // a match.
    KvrError e = KvrError::make("C", c.summary, c.what_happened, "R", "A");
    if (c.details_mention) e = std::move(e).with_details(nlohmann::json{{"cause", "permission denied"}});
    EXPECT_EQ(e.is_permission_refusal(), c.expected) << c.what_happened << " / " << c.summary;
  }
}

// The text form leaves out what happened, so the "anything" passed in does not appear. Code that
// shows only to_text() loses that part of the error.
TEST(KvrError, TextFormIsCodeColonSummary) {
  EXPECT_EQ(KvrError::invalid_input("anything").to_text(), "KVR-OPERATION-0002: The request was invalid.");
}

TEST(KvrError, EncodingSurvivesInvalidUtf8) {
  // Texts may carry bytes straight from git's output; encoding never fails.
  const KvrError e = KvrError::invalid_input(std::string("bad \xFF\xFE byte"));
  // The bytes FF and FE cannot occur in valid UTF-8, and nlohmann::json's default dump throws on
  // such input. The encoder therefore has to deal with them itself. What it puts in their place is
  // not pinned here, only that the result parses and the code is intact.
  const std::string text = e.to_json_text();
  nlohmann::json parsed;
  EXPECT_NO_THROW(parsed = nlohmann::json::parse(text));
  EXPECT_EQ(parsed.value("code", ""), "KVR-OPERATION-0002");
}

TEST(KvrError, IsAPlainValueInResults) {
  const auto failing = []() -> git_domain::Result<int> { return git_domain::fail(KvrError::store("disk full")); };
  // KVR_TRY declares v from the result, or returns the error from the enclosing lambda at once. As
  // failing() has no value, v + 1 is not reached and the same KvrError comes out of the outer
  // result, with "disk full" as what happened.
  const auto chained = [&]() -> git_domain::Result<int> {
    KVR_TRY(int v, failing());
    return v + 1;
  };
  const auto r = chained();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "KVR-STORE-0001");
  EXPECT_EQ(r.error().what_happened(), "disk full");
}

// An empty exit_code stands for a process ended by a signal, which has no exit code. The code
// matters only when no line of the output is worth keeping: 129 then gives the sentence about
// rejected arguments, and the other codes tried here give the one about no explanation.
struct StderrCase {
  const char* name;
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;
  std::string expected;
};

class SummariseGitStderr : public testing::TestWithParam<StderrCase> {};

TEST_P(SummariseGitStderr, Condenses) {
  const StderrCase& c = GetParam();
  EXPECT_EQ(summarise_git_stderr(c.stderr_text, c.exit_code), c.expected);
}

// Exactly as long as the limit, so it must come back whole and without an ellipsis. The
// 300-character row beside it is cut to 240 and gets one.
const std::string k240(240, 'a');

// The first line that is not blank is kept whatever its prefix, and later lines only when they
// start with a lower-case prefix such as "fatal:", "error:" or "warning:". Kept lines are trimmed
// and joined by one space, so "hint: first", "plain line", "fatal: it broke" gives "hint: first
// fatal: it broke". A usage line ends the reading, which drops the "error: after usage" that
// follows it. Blanks left at the cut are removed before the ellipsis: 239 c's and a blank make 240
// characters, and the blank goes.
INSTANTIATE_TEST_SUITE_P(
    KvrError, SummariseGitStderr,
    testing::Values(
        StderrCase{"empty_129", "", 129, "Git rejected the command's arguments."},
        StderrCase{"empty_128", "", 128, "Git wrote no explanation."},
        StderrCase{"empty_signal", "", std::nullopt, "Git wrote no explanation."},
        StderrCase{"blank_lines_129", "\n   \n\t\n", 129, "Git rejected the command's arguments."},
        StderrCase{"blank_lines_128", "\n  \r\n", 128, "Git wrote no explanation."},
        StderrCase{"error_hint_fatal", "error: src refspec x does not match any\nhint: try again\nfatal: bad\n", 1,
                   "error: src refspec x does not match any fatal: bad"},
        StderrCase{"hint_first", "hint: first\nplain line\nfatal: it broke", 128, "hint: first fatal: it broke"},
        StderrCase{"usage_text", "usage: git log [<options>]\n   or: git show\n\n    -q, --quiet  quiet\n", 129,
                   "Git rejected the command's arguments."},
        StderrCase{"fatal_then_usage", "fatal: unknown option\nusage: git x\nerror: after usage\n", 129,
                   "fatal: unknown option"},
        StderrCase{"crlf", "error: one\r\nhint: two\r\nfatal: three\r\n", 1, "error: one fatal: three"},
        StderrCase{"trims_kept_lines", "   fatal: padded   \n", 128, "fatal: padded"},
        StderrCase{"prefix_is_case_sensitive", "remote: counting\nFatal: shouted\n", 128, "remote: counting"},
        StderrCase{"capital_prefix_as_first_line", "Fatal: shouted\nwarning: w\n", 128, "Fatal: shouted warning: w"},
        StderrCase{"no_trailing_newline", "fatal: last", 128, "fatal: last"},
        StderrCase{"long_line", std::string(300, 'b'), 1, std::string(240, 'b') + "\u2026"},
        StderrCase{"exactly_240", k240, 1, k240},
        StderrCase{"cut_before_blank", std::string(239, 'c') + "  tail" + std::string(60, 'd'), 1,
                   std::string(239, 'c') + "\u2026"},
        StderrCase{"multibyte_counts_once",
                   [] {
                     std::string s;
                     // Each é takes two bytes in UTF-8, so this is 482 bytes but 241 characters,
                     // one over the limit. Counting bytes would keep only 120 of them, and an odd
                     // byte limit could split one in half.
                     for (int i = 0; i < 241; ++i) s += "\u00e9";
                     return s;
                   }(),
                   1,
                   [] {
                     std::string s;
                     // The 240 characters that fit are all kept, and the ellipsis comes on top of
                     // the limit instead of taking one of its places.
                     for (int i = 0; i < 240; ++i) s += "\u00e9";
                     return s + "\u2026";
                   }()}),
    [](const testing::TestParamInfo<StderrCase>& info) { return info.param.name; });

TEST(KvrError, GitCommandFailedUsesTheSameExitCodeForItsSummary) {
  // The one exit code serves twice, in the words "exit code 129" and in choosing the sentence for
  // an empty standard error. If the two were passed separately they could disagree.
  const KvrError e = KvrError::git_command_failed("git frob", 129, "");
  EXPECT_EQ(e.what_happened(), "`git frob` exited with exit code 129: Git rejected the command's arguments.");
  const KvrError s = KvrError::git_command_failed("git frob", std::nullopt, "");
  EXPECT_EQ(s.what_happened(), "`git frob` exited with termination by signal: Git wrote no explanation.");
  // A negative number is still an exit code; only an empty optional is described as termination by
  // signal.
  const KvrError n = KvrError::git_command_failed("git frob", -1, "fatal: x");
  EXPECT_EQ(n.what_happened(), "`git frob` exited with exit code -1: fatal: x");
}

// Git's own words for the failures people meet most, as git writes them;
// each gets the next step it needs, and anything else gets none.
TEST(GitFailureNextStep, ReadsGitsOwnWords) {
  // Each sentence is written once because several messages must lead to exactly the same advice.
  const std::string stash_first = "Stash or commit your changes first, then try again.";
  const std::string network = "Check your network connection and the remote's address, then try again.";
  const std::string untracked = "Move, remove or commit the untracked files Git names first, then try again.";
  // The rows vary the wording for one cause, since merge, checkout, cherry-pick and rebase each
  // phrase it differently. A path that is not a repository gets the network advice here, although
  // git_failure_kind gives that message no kind, so one function's answer cannot be derived from
  // the other's. The index.lock row shows that a plain "fatal:" is not enough to earn advice.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"error: Your local changes to the following files would be overwritten by merge:\n\ta.txt\nPlease commit your "
       "changes or stash them before you merge.\nAborting\n",
       stash_first},
      {"error: your local changes would be overwritten by cherry-pick.\nhint: commit your changes or stash them to "
       "proceed.\nfatal: cherry-pick failed\n",
       stash_first},
      {"error: Your local changes to the following files would be overwritten by checkout:\n\ta.txt\n", stash_first},
      {"error: cannot rebase: You have unstaged changes.\nerror: Please commit or stash them.\n", stash_first},
      {"error: The following untracked working tree files would be overwritten by merge:\n\tn.txt\n", untracked},
      {"n.txt already exists, no checkout\nerror: could not restore untracked files from stash\n", untracked},
      {"fatal: unable to access 'https://127.0.0.1:9/r.git/': Failed to connect to 127.0.0.1 port 9: Connection "
       "refused\n",
       network},
      {"ssh: Could not resolve hostname nowhere.invalid: Name or service not known\nfatal: Could not read from remote "
       "repository.\n",
       network},
      {"fatal: '/tmp/gone.git' does not appear to be a git repository\n", network},
      {"fatal: Unable to create '/r/.git/index.lock': File exists.\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [message, next] : cases) EXPECT_EQ(git_failure_next_step(message), next) << message;
}

}  // namespace

// The kind is named from git's words as git, ssh and curl write them; an
// authentication refusal wins over the "could not read from remote" and
// "unable to access" lines that come with it.
TEST(GitFailureKind, NamesWhatGitsOwnWordsDescribe) {
  using K = GitFailureKind;
  // The line "Could not read from remote repository" decides nothing alone: it comes with a
  // refused key (authentication), a name that does not resolve (unreachable) and a path that is no
  // repository (no kind). The same holds for "unable to access", where 401 and 403 mean
  // authentication, a failed connection means unreachable and a certificate problem has no kind. A
  // new pattern should therefore match the specific words and not these shared lines.
  const std::pair<std::string_view, std::optional<K>> cases[] = {
      {"remote: Invalid username or password.\nfatal: Authentication failed for 'https://example.com/o/r.git/'\n",
       K::Authentication},
      {"remote: Permission to o/r.git denied to someone.\nfatal: unable to access 'https://example.com/o/r.git/': The "
       "requested URL returned error: 403\n",
       K::Authentication},
      {"fatal: unable to access 'https://example.com/o/r.git/': The requested URL returned error: 401\n",
       K::Authentication},
      {"remote: HTTP Basic: Access denied. The provided password or token is incorrect.\nfatal: Authentication failed "
       "for 'https://example.com/o/r.git/'\n",
       K::Authentication},
      {"fatal: could not read Username for 'https://example.com': terminal prompts disabled\n", K::Authentication},
      {"git@example.com: Permission denied (publickey).\nfatal: Could not read from remote repository.\n\nPlease make "
       "sure you have the correct access rights\nand the repository exists.\n",
       K::Authentication},
      {"Host key verification failed.\nfatal: Could not read from remote repository.\n", K::Authentication},
      {"fatal: unable to access 'https://nowhere.invalid/r.git/': Could not resolve host: nowhere.invalid\n",
       K::Unreachable},
      {"ssh: Could not resolve hostname nowhere.invalid: Name or service not known\nfatal: Could not read from remote "
       "repository.\n",
       K::Unreachable},
      {"fatal: unable to access 'https://127.0.0.1:9/r.git/': Failed to connect to 127.0.0.1 port 9 after 0 ms: "
       "Connection refused\n",
       K::Unreachable},
      {"ssh: connect to host 127.0.0.1 port 2222: Connection refused\nfatal: Could not read from remote repository.\n",
       K::Unreachable},
      {"ssh: connect to host 10.255.255.1 port 22: Connection timed out\nfatal: Could not read from remote "
       "repository.\n",
       K::Unreachable},
      {"fatal: unable to access 'https://10.255.255.1/r.git/': Failed to connect to 10.255.255.1 port 443 after 130001 "
       "ms: Couldn't connect to server\n",
       K::Unreachable},
      {"error: Your local changes to the following files would be overwritten by merge:\n\ta.txt\nPlease commit your "
       "changes or stash them before you merge.\nAborting\n",
       K::LocalChanges},
      {"error: The following untracked working tree files would be overwritten by merge:\n\tn.txt\n",
       K::UntrackedInTheWay},
      {"fatal: repository 'https://example.com/o/r.git/' not found\n", std::nullopt},
      {"fatal: unable to access 'https://example.com/': SSL certificate problem: self-signed certificate\n",
       std::nullopt},
      {"fatal: '/tmp/gone.git' does not appear to be a git repository\nfatal: Could not read from remote "
       "repository.\n",
       std::nullopt},
      {" ! [rejected]        main -> main (non-fast-forward)\nerror: failed to push some refs\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [message, kind] : cases) EXPECT_EQ(git_failure_kind(message), kind) << message;
}

// The kind travels in the details under one name, and an error without it
// has none.
TEST(GitFailureKind, TravelsInTheDetailsBesideTheSentence) {
  const std::string said = "fatal: could not read Username for 'https://example.com': terminal prompts disabled";
  // The same text feeds both the sentence and the details. The details are built in full
  // beforehand because with_details replaces what is there.
  const KvrError e = KvrError::git_command_failed("git fetch origin", 128, said)
                         .with_details(git_domain::error::git_failure_details(said));
  EXPECT_EQ(e.details()->at("failureKind"), "authentication");
  EXPECT_EQ(git_domain::error::failure_kind_of(e), "authentication");
  // Unrecognised text leaves the key out instead of writing null or an empty name, so a reader can
  // test for its presence.
  EXPECT_FALSE(git_domain::error::git_failure_details("fatal: bad object").contains("failureKind"));
  // This error has no details at all, and asking for its kind must give an empty result, not fail
  // on the missing object.
  EXPECT_EQ(git_domain::error::failure_kind_of(KvrError::git_command_failed("git fetch", 1, "x")), std::nullopt);
  // These spellings are what the details carry, so renaming an enumerator must not change them. A
  // new kind needs a row here.
  const std::pair<GitFailureKind, std::string_view> names[] = {{GitFailureKind::Authentication, "authentication"},
                                                  {GitFailureKind::Unreachable, "unreachable"},
                                                  {GitFailureKind::LocalChanges, "local-changes"},
                                                  {GitFailureKind::UntrackedInTheWay, "untracked-in-the-way"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(git_domain::error::to_text(kind), name);
}
