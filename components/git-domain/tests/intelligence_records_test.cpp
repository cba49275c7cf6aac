// JSON forms of the bisect, blame, lost-work, composer and intent records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git_domain/intelligence/bisect.hpp"
#include "git_domain/intelligence/blame.hpp"
#include "git_domain/intelligence/commit_group.hpp"
#include "git_domain/intelligence/intents.hpp"
#include "git_domain/intelligence/lost_work.hpp"
#include "records_test_support.hpp"

namespace {

using namespace git_domain::intelligence;
using git_domain::json::read_text;
using git_domain::json::write_text;
using records_test::expect_golden;
using records_test::read_message;
using records_test::read_value_message;

// Must change in step with kGroupGolden. The note is left unset and the warnings empty, which is
// why the golden text has no uncertaintyNote key but does have "warnings":[].
CommitGroupProposal sample_group() {
  CommitGroupProposal g;
  g.id = "grp-2";
  g.purpose = "Source changes in src";
  g.suggested_message = "feat: src";
  g.file_paths = {"src/a.rs"};
  g.hunk_ids = {"h0", "h1"};
  g.depends_on_group_ids = {"grp-1"};
  g.validation_commands = {"cargo test -q"};
  g.risk = GroupRisk::Medium;
  return g;
}

// Key order counts, since the text is compared whole. Other tests also edit it by position,
// relying on the opening brace at index 0 and the closing one at size() - 1, so it must stay a
// compact object without surrounding blanks.
constexpr std::string_view kGroupGolden =
    R"({"id":"grp-2","purpose":"Source changes in src","suggestedMessage":"feat: src","filePaths":["src/a.rs"],)"
    R"("hunkIds":["h0","h1"],"dependsOnGroupIds":["grp-1"],"validationCommands":["cargo test -q"],"risk":"medium",)"
    R"("warnings":[]})";

TEST(CommitGroupProposalJson, WithoutANoteTheKeyIsLeftOutAndReadsBackAbsent) {
  expect_golden(sample_group(), kGroupGolden);
}

TEST(CommitGroupProposalJson, ANoteIsWrittenBetweenRiskAndWarningsAndANullNoteReadsAbsent) {
  CommitGroupProposal g = sample_group();
  g.uncertainty_note = "overlap";
  g.warnings = {"w"};
  const std::string text = write_text(g);
  EXPECT_NE(text.find(R"("risk":"medium","uncertaintyNote":"overlap","warnings":["w"]})"), std::string::npos) << text;

  std::string with_null(kGroupGolden);
  // Inserted just before the closing brace, so the null note comes after warnings. Reading must
  // accept that order and treat null like a missing key.
  with_null.insert(with_null.size() - 1, R"(,"uncertaintyNote":null)");
  auto back = read_text<CommitGroupProposal>(with_null);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample_group());
}

struct ReadCase {
  // Becomes part of the test's name through the generator at the end of the suite, so it must be
  // unique and hold only letters, digits and underscores.
  std::string name;
  std::string text;
  std::string expected;  // "ok" or the start of the reader's message
};

class CommitGroupProposalRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CommitGroupProposalRead, FollowsTheStrictRules) {
  const std::string message = read_value_message<CommitGroupProposal>(GetParam().text);
  // Only the start is compared, so a case need not spell out what follows, such as the list of
  // accepted variants.
  EXPECT_TRUE(message.starts_with(GetParam().expected)) << message;
}

// An owning string, because the cases below join pieces with + and a string_view does not support
// that.
const std::string kGroup(kGroupGolden);
// Gives the sample object without one key. Callers can put a changed key back by writing "{", the
// new pair and a comma, then appending the result from index 1 on. Removing the old key first
// keeps the case from turning into a duplicate key.
std::string without(std::string_view key) {
  auto v = git_domain::json::Value::parse(kGroup);
  v.erase(std::string(key));
  return v.dump();
}

// The array form lists the ten fields in the order they are written, with the optional note in
// ninth place between risk and warnings. There it cannot be left out: the array must say null, as
// ArrayForm does. Dropping the last element gives "invalid length 9" and adding one gives "invalid
// length 11".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitGroupProposalRead,
    testing::Values(
        ReadCase{"ExtraKeysDropped", R"({"extra":1,)" + kGroup.substr(1), "ok"},
        ReadCase{"MissingWarnings", without("warnings"), "missing field `warnings`"},
        ReadCase{"MissingHunkIds", without("hunkIds"), "missing field `hunkIds`"},
        ReadCase{"CapitalisedRisk", R"({"risk":"Medium",)" + without("risk").substr(1), "unknown variant `Medium`"},
        ReadCase{"ListOfNumbers", R"({"filePaths":[1],)" + without("filePaths").substr(1), "invalid type"},
        ReadCase{"ArrayForm",
                 R"(["grp-1","p","m",["a"],[],[],[],"low",null,[]])", "ok"},
        ReadCase{"ShortArray", R"(["grp-1","p","m",["a"],[],[],[],"low",null])", "invalid length 9"},
        ReadCase{"LongArray", R"(["grp-1","p","m",["a"],[],[],[],"low",null,[],1])", "invalid length 11"},
        ReadCase{"NotAStruct", R"("grp-1")", "invalid type: string \"grp-1\", expected struct CommitGroupProposal"}),
    [](const auto& info) { return info.param.name; });

TEST(CommitGroupProposalRead, ARepeatedKeyInTextIsRefusedAsDuplicate) {
  std::string text(kGroupGolden);
  // Index 1 is just after the opening brace, so "grp-9" is read first and the sample's own id
  // becomes the repeat.
  text.insert(1, R"("id":"grp-9",)");
  EXPECT_TRUE(read_message<CommitGroupProposal>(text).starts_with("duplicate field `id`"))
      << read_message<CommitGroupProposal>(text);
}

TEST(CommitGroupProposalRead, AListFailsOnItsFirstBadElement) {
  // The first element is valid and the second lacks its purpose. The whole read fails with that
  // element's message; no partial list comes back.
  const std::string list = "[" + kGroup + "," + without("purpose") + "]";
  auto read = read_text<std::vector<CommitGroupProposal>>(list);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message.starts_with("missing field `purpose`")) << read.error().message;
  auto one = read_text<std::vector<CommitGroupProposal>>("[" + kGroup + "]");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST(EnumReaders, AcceptExactTextOrAUnitObjectAndListTheValuesOtherwise) {
  EXPECT_EQ(read_text<GroupRisk>(R"("medium")").value(), GroupRisk::Medium);
  // An enumeration value may also come as an object with the variant as its one key and null as
  // its value.
  EXPECT_EQ(read_text<GroupRisk>(R"({"high":null})").value(), GroupRisk::High);
  EXPECT_EQ(read_text<BisectVerdict>(R"("skip")").value(), BisectVerdict::Skip);
  const std::string bad = read_message<BisectVerdict>(R"("Bad")");
  // Matching is case-sensitive: "Bad" is refused although "bad" is a verdict, and the message
  // lists the accepted texts.
  EXPECT_TRUE(bad.starts_with("unknown variant `Bad`, expected one of `good`, `bad`, `skip`")) << bad;
  EXPECT_TRUE(read_message<GroupRisk>("3").starts_with("invalid type")) << read_message<GroupRisk>("3");
}

TEST(BisectStateJson, AMissingFoundCommitIsLeftOutWhileAMissingCurrentOneIsNull) {
  BisectState s;
  s.active = true;
  s.good_oid = "g";
  s.bad_oid = "b";
  s.steps = {{"c1", BisectVerdict::Bad}};
  s.remaining_estimate = 3;
  // Both optional ids are unset here, yet currentOid appears as null while foundOid has no key at
  // all.
  EXPECT_EQ(write_text(s),
            R"({"active":true,"goodOid":"g","badOid":"b","currentOid":null,"steps":[{"oid":"c1","verdict":"bad"}],)"
            R"("remainingEstimate":3})");
  s.active = false;
  s.current_oid = "c2";
  s.found_oid = "c1";
  s.steps.clear();
  // Once set, foundOid takes its place between steps and remainingEstimate rather than going to
  // the end.
  EXPECT_EQ(write_text(s),
            R"({"active":false,"goodOid":"g","badOid":"b","currentOid":"c2","steps":[],"foundOid":"c1",)"
            R"("remainingEstimate":3})");
}

TEST(BlameLineJson, KeysInDeclarationOrder) {
  // Filled by position, so reordering the struct's members breaks this line or silently swaps
  // texts of the same type.
  BlameLine l{7, "abc", "ab", "A U Thor", "2026-01-01T00:00:00Z", "s", "x = 1", true};
  EXPECT_EQ(write_text(l),
            R"({"lineNo":7,"oid":"abc","shortOid":"ab","author":"A U Thor","authorTime":"2026-01-01T00:00:00Z",)"
            R"("summary":"s","content":"x = 1","uncommitted":true})");
}

TEST(LostWorkCandidateJson, SourcesKeepDeclarationOrderAndTheNoteIsOnlyWrittenWhenSet) {
  LostWorkCandidate c;
  c.id = "lw-0123456789ab";
  c.repository_id = "r";
  c.oid = "0123456789abcdef";
  c.sources = {LostWorkSource::FlightRecorder, LostWorkSource::Reflog};
  c.changed_files = 2;
  c.additions = 5;
  // Fields never assigned are still written, as "", 0 or []. The completeness note is the
  // exception and has no key until it is set.
  EXPECT_EQ(write_text(c),
            R"({"id":"lw-0123456789ab","repositoryId":"r","oid":"0123456789abcdef","subject":"","author":"",)"
            R"("committedAt":"","lostAt":"","sources":["flight-recorder","reflog"],"rankReasons":[],)"
            R"("changedFiles":2,"additions":5,"deletions":0,"reachableFrom":[]})");
  c.completeness_note = "n";
  EXPECT_TRUE(write_text(c).ends_with(R"("reachableFrom":[],"completenessNote":"n"})"));
}

TEST(IntentJson, DefinitionAndResolutionForms) {
  using git_domain::operations::OperationType;
  using git_domain::operations::RiskLevel;
  IntentDefinition d{"remove-secret", "u", "t", OperationType::Maintenance, RiskLevel::Blocked, true,
                     IntentCategory::CleanUp};
  EXPECT_EQ(write_text(d),
            R"({"id":"remove-secret","utterance":"u","description":"t","operationType":"maintenance",)"
            R"("riskLevel":"blocked","worksOffline":true,"category":"clean-up"})");

  IntentResolution r;
  r.intent_id = "undo-pull";
  // Target is stored before mode, but the expected text has mode first: parameters come out sorted
  // by key, not in the order they were added.
  r.parameters["target"] = "abc";
  r.parameters["mode"] = "hard";
  r.missing_parameters = {{"k", "p"}};
  r.plain_language_explanation = "e";
  const std::string text = write_text(r);
  // Only the two ends of the text are checked, so the content of the preview, which this test
  // leaves at its default, is not pinned here.
  EXPECT_TRUE(text.starts_with(
      R"({"intentId":"undo-pull","missingParameters":[{"key":"k","prompt":"p"}],"parameters":{"mode":"hard","target":"abc"},"preview":{)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(,"plainLanguageExplanation":"e"})")) << text;
}

}  // namespace
