// The closed enumerations of the operation model: every value's position,
// text and display name, the round trip through JSON and database columns,
// and the exact refusals of anything else.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "git_domain/agents/branch_lease.hpp"
#include "git_domain/collaboration/policy_kinds.hpp"
#include "git_domain/flight/flight_kinds.hpp"
#include "git_domain/flight/notification.hpp"
#include "git_domain/operations/capsule_kinds.hpp"
#include "git_domain/operations/confidence.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_domain/operations/operation_type.hpp"
#include "git_domain/operations/origin.hpp"
#include "git_domain/operations/risk_level.hpp"

namespace {

using namespace git_domain;
using git_domain::json::read_text;
using git_domain::json::read_value;
using git_domain::json::write_text;

// Splits on any run of whitespace, so a whole enumeration can be given as one literal and its word
// order becomes the expected positions.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "force-push" -> "ForcePush": how prose names a value.
std::string capitalised(const std::string& text) {
  // Hyphens are dropped and the letter after each one is raised, as is the first letter. The
  // arithmetic holds only for a to z, so every part of a text has to start with a lower-case
  // letter.
  std::string out;
  bool start = true;
  for (char c : text) {
    if (c == '-') {
      start = true;
      continue;
    }
    out += start ? static_cast<char>(c - 'a' + 'A') : c;
    start = false;
  }
  return out;
}

// Builds the tail of an unknown-variant message. Two texts give "expected `a` or `b`", while three
// give "expected one of `a`, `b`, `c`".
std::string accepted_list(const std::vector<std::string>& texts) {
  if (texts.size() == 2) return "expected `" + texts[0] + "` or `" + texts[1] + "`";
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", `" : "`") + texts[i] + "`";
  return out;
}

// Checks one enumeration against the texts it must have, in order.
template <class E, std::size_t N>
void check_enum(const std::array<EnumEntry<E>, N>& table, std::string_view name, const std::string& expected_texts,
                bool named = false) {
  // All enumerations share these assertions, so the trace is what tells which one failed. A failed
  // ASSERT returns from this helper only, and the calling test goes on with its next enumeration.
  SCOPED_TRACE(std::string(name));
  const auto texts = words(expected_texts);
  // Has to stop here on a mismatch, because the loop below indexes texts up to N, the size of the
  // table. A value added to a table without its word in the test is caught at this point.
  ASSERT_EQ(N, texts.size());
  // This is the name that type errors quote as "expected enum ...", which the end of this function
  // checks.
  EXPECT_EQ(json::EnumTraits<E>::name, name);
  for (std::size_t i = 0; i < N; ++i) {
    // Casting the loop index ties position to text: the values must run from 0 to N - 1 without
    // gaps, in the order of the expected words.
    const E value = static_cast<E>(i);
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(json::to_text(value), texts[i]);
    EXPECT_EQ(write_text(value), "\"" + texts[i] + "\"");
    // Reads what was just written, so writer and reader are held to the same text. The ASSERT
    // guards the dereference that follows.
    auto back = read_text<E>(write_text(value));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, value);
    // The reader's general form for a value without payload.
    auto object_form = read_text<E>("{\"" + texts[i] + "\":null}");
    ASSERT_TRUE(object_form) << object_form.error().to_string();
    EXPECT_EQ(*object_form, value);
    // A database column holds the bare word without JSON quotes, so this reader gets texts[i]
    // itself, where read_text gets the quoted form.
    auto stored = read_stored_text<E>(texts[i]);
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(*stored, value);
    // Only the enumerations that prose names have display names, and then
    // every value has one.
    EXPECT_EQ(table[i].display, named ? capitalised(texts[i]) : "");
  }
  const std::string accepted = accepted_list(texts);
  // For "commit" the refused texts are "nope", "Commit", "commit " and " commit": the reader
  // neither folds case nor trims spaces.
  for (const std::string& bad : {std::string("nope"), capitalised(texts[0]), texts[0] + " ", " " + texts[0]}) {
    if (bad == texts[0]) continue;  // a one-word value whose capitalised form is itself
    // The value is already parsed, so the error has no place in a text to point to, and
    // to_string() gives the message without the "at line ... column ..." that read_text errors
    // carry.
    auto r = read_value<E>(json::Json(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "unknown variant `" + bad + "`, " + accepted);
  }
  // 0 is the position of the first value, yet a number is refused: only the text form identifies a
  // value. The comparison uses message, which leaves out the line and column.
  auto number = read_text<E>("0");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "invalid type: integer `0`, expected enum " + std::string(name));
}

// The words are spelled out here instead of being taken from the tables, so renaming, reordering
// or removing a value fails the test. The final true marks the enumerations that have display
// names. A new operation type also has to go into KVR_ALL_TYPES below.
TEST(OpmodelEnums, EveryValueHasItsPositionTextAndName) {
  check_enum<operations::OperationType>(operations::operation_type_table, "OperationType",
             "commit amend stage unstage discard checkout switch-branch branch-checkout-remote branch-create branch-delete branch-rename branch-set-upstream branch-unset-upstream lost-work-recover tag-create tag-delete fetch pull push force-push remote-add remote-rename remote-set-url remote-remove remote-prune remote-branch-delete merge rebase interactive-rebase cherry-pick revert operation-continue operation-skip operation-abort reset restore clean stash-create stash-apply stash-branch stash-drop stash-clear worktree-create worktree-remove worktree-lock worktree-unlock worktree-prune submodule-update lfs-fetch capsule-create capsule-restore repair maintenance agent-session change-set-sync clone init", true);
  check_enum<operations::OperationStatus>(operations::operation_status_table, "OperationStatus",
             "requested preflighted checkpointing ready simulating awaiting-confirmation executing validating succeeded partially-succeeded failed rolled-back compensated requires-intervention cancelled");
  check_enum<operations::StepStatus>(operations::step_status_table, "StepStatus",
             "pending started completed skipped failed");
  check_enum<operations::CancellationBehavior>(operations::cancellation_behavior_table, "CancellationBehavior",
             "safe-anytime safe-before-start non-cancellable");
  check_enum<operations::RiskLevel>(operations::risk_level_table, "RiskLevel",
             "informational safe caution destructive blocked", true);
  check_enum<operations::Confidence>(operations::confidence_table, "Confidence",
             "low medium high confirmed");
  // The text "high" occurs in both confidence enumerations at different positions, 2 in Confidence
  // and 1 here, so a value cannot be carried from one to the other by its number.
  check_enum<operations::SimulationConfidence>(operations::simulation_confidence_table, "SimulationConfidence",
             "deterministic high advisory unavailable");
  check_enum<operations::OperationOrigin>(operations::operation_origin_table, "OperationOrigin",
             "desktop terminal-integration provider api unknown");
  check_enum<operations::Initiator>(operations::initiator_table, "Initiator",
             "user external agent automation");
  check_enum<operations::CapsuleType>(operations::capsule_type_table, "CapsuleType",
             "light-checkpoint standard full repair-evidence team-support", true);
  check_enum<operations::CapsuleDomain>(operations::capsule_domain_table, "CapsuleDomain",
             "refs index staged-changes working-changes untracked-files operation-state config complete");
  check_enum<operations::CapsuleCreatedBy>(operations::capsule_created_by_table, "CapsuleCreatedBy",
             "user operation doctor agent");
  check_enum<operations::CapsuleIntegrity>(operations::capsule_integrity_table, "CapsuleIntegrity",
             "verified unverified corrupt");
  check_enum<flight::FlightEventType>(flight::flight_event_type_table, "FlightEventType",
             "ref-change head-change index-change worktree-change stash-change config-change operation external-reconciliation checkpoint-created restore crash-incomplete-detected");
  check_enum<flight::FlightInitiator>(flight::flight_initiator_table, "FlightInitiator",
             "app external agent provider unknown");
  check_enum<flight::AttributionConfidence>(flight::attribution_confidence_table, "AttributionConfidence",
             "exact inferred unattributed");
  check_enum<flight::FlightOutcome>(flight::flight_outcome_table, "FlightOutcome",
             "success failed partial incomplete");
  // Shares its first five texts with CapsuleDomain but has no operation-state or config. That puts
  // "complete" at position 5 here and at 7 there, so converting between the two by number would go
  // wrong.
  check_enum<flight::FlightDomain>(flight::flight_domain_table, "FlightDomain",
             "refs index staged-changes working-changes untracked-files complete");
  check_enum<flight::NotificationKind>(flight::notification_kind_table, "NotificationKind",
             "operation-in-progress operation-failed conflict-requires-input agent-requires-input provider-auth-expired pr-ci-state-changed repo-health-changed update-available recovery-retention-expiring");
  check_enum<collaboration::PolicyEffect>(collaboration::policy_effect_table, "PolicyEffect",
             "advisory warning approval-required blocking");
  check_enum<collaboration::PolicyScope>(collaboration::policy_scope_table, "PolicyScope",
             "organization team workspace repository");
  // The one enumeration in this list with two values, so it is what exercises the "`a` or `b`"
  // wording of accepted_list.
  check_enum<agents::LeaseScope>(agents::lease_scope_table, "LeaseScope",
             "local-advisory team-enforced");
}

// check_enum reaches display names by table position; this goes through display_name with named
// enumerators, so an enumerator attached to the wrong row shows up. LfsFetch shows that only the
// first letter of each part is raised.
TEST(OpmodelEnums, DisplayNames) {
  EXPECT_EQ(operations::display_name(operations::OperationType::ForcePush), "ForcePush");
  EXPECT_EQ(operations::display_name(operations::OperationType::BranchCheckoutRemote), "BranchCheckoutRemote");
  EXPECT_EQ(operations::display_name(operations::OperationType::LfsFetch), "LfsFetch");
  EXPECT_EQ(operations::display_name(operations::RiskLevel::Informational), "Informational");
  EXPECT_EQ(operations::display_name(operations::CapsuleType::LightCheckpoint), "LightCheckpoint");
  EXPECT_EQ(operations::display_name(operations::CapsuleType::TeamSupport), "TeamSupport");
}

// One refused input: text is raw JSON, and message is the whole to_string() result including line
// and column.
struct Refusal {
  const char* text;
  const char* message;
};

// Adds nothing to the fixture but the parameter. Each row runs as a test of its own, so one
// failing row does not hide the others.
class OpmodelOperationTypeRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(OpmodelOperationTypeRefusals, ExactMessages) {
  auto r = read_text<operations::OperationType>(GetParam().text);
  ASSERT_FALSE(r) << GetParam().text;
  EXPECT_EQ(r.error().to_string(), GetParam().message);
}

// A macro and not a constant, because the rows below join it to neighbouring string literals at
// compile time. The order must be that of the enumeration.
#define KVR_ALL_TYPES                                                                                               \
  "expected one of `commit`, `amend`, `stage`, `unstage`, `discard`, `checkout`, `switch-branch`, "                 \
  "`branch-checkout-remote`, `branch-create`, `branch-delete`, `branch-rename`, `branch-set-upstream`, "            \
  "`branch-unset-upstream`, `lost-work-recover`, `tag-create`, `tag-delete`, `fetch`, `pull`, `push`, "             \
  "`force-push`, `remote-add`, `remote-rename`, `remote-set-url`, `remote-remove`, `remote-prune`, "                \
  "`remote-branch-delete`, `merge`, `rebase`, `interactive-rebase`, `cherry-pick`, `revert`, `operation-continue`, " \
  "`operation-skip`, `operation-abort`, `reset`, `restore`, `clean`, `stash-create`, `stash-apply`, "               \
  "`stash-branch`, `stash-drop`, `stash-clear`, `worktree-create`, `worktree-remove`, `worktree-lock`, "            \
  "`worktree-unlock`, `worktree-prune`, `submodule-update`, `lfs-fetch`, `capsule-create`, `capsule-restore`, "     \
  "`repair`, `maintenance`, `agent-session`, `change-set-sync`, `clone`, `init`"

// The column is where the reader stood when it gave up. A wrong word is reported at its closing
// quote, so "Commit" with its quotes ends at column 8. A payload of 1 is reported at the digit,
// column 10. A map with two keys is refused only at its closing brace, column 26. Text after a
// complete value is reported at the first stray character, the x at column 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpmodelOperationTypeRefusals,
    ::testing::Values(
        Refusal{R"("Commit")", "unknown variant `Commit`, " KVR_ALL_TYPES " at line 1 column 8"},
        Refusal{R"(" commit")", "unknown variant ` commit`, " KVR_ALL_TYPES " at line 1 column 9"},
        Refusal{R"("commit ")", "unknown variant `commit `, " KVR_ALL_TYPES " at line 1 column 9"},
        Refusal{R"("force_push")", "unknown variant `force_push`, " KVR_ALL_TYPES " at line 1 column 12"},
        Refusal{R"("ForcePush")", "unknown variant `ForcePush`, " KVR_ALL_TYPES " at line 1 column 11"},
        Refusal{R"({"fetch":1})", "invalid type: integer `1`, expected unit variant at line 1 column 10"},
        Refusal{R"({"fetch":null,"push":null})", "invalid type: map, expected enum OperationType at line 1 column 26"},
        Refusal{R"({})", "invalid type: map, expected enum OperationType at line 1 column 2"},
        Refusal{R"(null)", "invalid type: null, expected enum OperationType at line 1 column 4"},
        Refusal{R"(["commit"])", "invalid type: sequence, expected enum OperationType at line 1 column 10"},
        Refusal{R"(true)", "invalid type: boolean `true`, expected enum OperationType at line 1 column 4"},
        Refusal{R"("commit" x)", "trailing characters at line 1 column 10"}));

TEST(OpmodelEnums, KnownPositions) {
  using operations::OperationType;
  // Fixes the first and the last position: 57 operation types run from 0 to 56. The spaces and
  // newline around "init" are outside the quotes, so they are plain JSON whitespace and accepted.
  EXPECT_EQ(*read_text<OperationType>(R"("commit")"), static_cast<OperationType>(0));
  EXPECT_EQ(*read_text<OperationType>(" \"init\"\n"), static_cast<OperationType>(56));
  // Ties enumerator names to numbers, which the cast in check_enum cannot do: two swapped
  // enumerators would still pass there as long as the texts kept their order.
  EXPECT_EQ(static_cast<int>(OperationType::Merge), 26);
  EXPECT_EQ(static_cast<int>(OperationType::Rebase), 27);
  EXPECT_EQ(static_cast<int>(OperationType::InteractiveRebase), 28);
  EXPECT_EQ(static_cast<int>(OperationType::CherryPick), 29);
  EXPECT_EQ(static_cast<int>(operations::OperationStatus::AwaitingConfirmation), 5);
  EXPECT_EQ(static_cast<int>(operations::OperationStatus::RequiresIntervention), 13);
  EXPECT_EQ(*read_text<OperationType>(R"({"fetch":null})"), OperationType::Fetch);
}

TEST(OpmodelEnums, StoredColumns) {
  using operations::OperationStatus;
  // Column texts go in without quotes. Counting from requested at 0, executing is at 6.
  auto executing = read_stored_text<OperationStatus>("executing");
  ASSERT_TRUE(executing);
  EXPECT_EQ(static_cast<int>(*executing), 6);
  auto wrong_case = read_stored_text<OperationStatus>("Executing");
  ASSERT_FALSE(wrong_case);
  // Compares only the start of the message, since the full list of accepted texts is already
  // checked by check_enum.
  EXPECT_TRUE(wrong_case.error().message.starts_with("unknown variant `Executing`, expected one of `requested`"));
  // A stored text cannot break out of its quotes into other JSON.
  EXPECT_FALSE(read_stored_text<OperationStatus>(R"(executing" ")"));
  auto team = read_stored_text<agents::LeaseScope>("team-enforced");
  ASSERT_TRUE(team);
  EXPECT_EQ(static_cast<int>(*team), 1);
  auto bad_scope = read_stored_text<agents::LeaseScope>("Team-Enforced");
  ASSERT_FALSE(bad_scope);
  // With two accepted values the message says "or" instead of "one of", and a column text is
  // reported without line and column.
  EXPECT_EQ(bad_scope.error().message,
            "unknown variant `Team-Enforced`, expected `local-advisory` or `team-enforced`");
}

TEST(OpmodelEnums, RiskOrderAndStatusGroups) {
  using operations::RiskLevel;
  // These comparisons use the numeric order of the enumerators, so the declaration order of
  // RiskLevel is part of its meaning and a new level has to be inserted at its rank.
  EXPECT_GT(RiskLevel::Caution, RiskLevel::Safe);
  EXPECT_GT(RiskLevel::Destructive, RiskLevel::Safe);
  EXPECT_LT(RiskLevel::Informational, RiskLevel::Safe);
  // Lists the four other levels, so Blocked is shown to outrank each of them.
  for (auto level : {RiskLevel::Informational, RiskLevel::Safe, RiskLevel::Caution, RiskLevel::Destructive}) {
    EXPECT_GT(RiskLevel::Blocked, level);
  }

  using operations::OperationStatus;
  // Collecting texts in sets makes the check independent of table order and prints readable names
  // on failure.
  std::set<std::string> final_texts;
  std::set<std::string> in_flight_texts;
  // Goes through the whole table, so a status wrongly added to a group is noticed as well as one
  // that is lacking. Three statuses belong to neither group: requested, preflighted and
  // awaiting-confirmation.
  for (const auto& entry : operations::operation_status_table) {
    if (operations::is_final(entry.value)) final_texts.insert(std::string(entry.text));
    if (operations::is_in_flight(entry.value)) in_flight_texts.insert(std::string(entry.text));
  }
  EXPECT_EQ(final_texts, (std::set<std::string>{"succeeded", "partially-succeeded", "failed", "rolled-back",
                                                "compensated", "requires-intervention", "cancelled"}));
  EXPECT_EQ(in_flight_texts,
            (std::set<std::string>{"ready", "checkpointing", "simulating", "executing", "validating"}));
}

TEST(OpmodelEnums, ConfidenceFollowsTheRehearsal) {
  using operations::Confidence;
  using operations::SimulationConfidence;
  // The two scales run in opposite directions: Deterministic is position 0 and maps to Confirmed
  // at 3, while Unavailable is 3 and maps to Low at 0. The mapping therefore has to be explicit
  // and not a cast. The four lines cover every simulation confidence.
  EXPECT_EQ(operations::confidence_from_simulation(SimulationConfidence::Deterministic), Confidence::Confirmed);
  EXPECT_EQ(operations::confidence_from_simulation(SimulationConfidence::High), Confidence::High);
  EXPECT_EQ(operations::confidence_from_simulation(SimulationConfidence::Advisory), Confidence::Medium);
  EXPECT_EQ(operations::confidence_from_simulation(SimulationConfidence::Unavailable), Confidence::Low);
}

TEST(OpmodelEnums, DomainListsKeepOrderAndDuplicates) {
  // The list is neither sorted nor stripped of repeats: "complete" stays first although its
  // position is the highest, and "refs" stays twice.
  auto domains = read_text<std::vector<operations::CapsuleDomain>>(R"(["complete","refs","refs"])");
  ASSERT_TRUE(domains) << domains.error().to_string();
  using operations::CapsuleDomain;
  EXPECT_EQ(*domains, (std::vector{CapsuleDomain::Complete, CapsuleDomain::Refs, CapsuleDomain::Refs}));
  // "config" is a valid CapsuleDomain but not a FlightDomain, so the message must list the six
  // texts of the type being read.
  auto config = read_text<flight::FlightDomain>(R"("config")");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().to_string(),
            "unknown variant `config`, expected one of `refs`, `index`, `staged-changes`, `working-changes`, "
            "`untracked-files`, `complete` at line 1 column 8");
  // One unknown element refuses the whole list; the valid "refs" before it is not returned as a
  // partial result.
  auto one_bad = read_text<std::vector<flight::FlightDomain>>(R"(["refs","bogus"])");
  ASSERT_FALSE(one_bad);
  EXPECT_TRUE(one_bad.error().message.starts_with("unknown variant `bogus`"));
  // A single word is not taken as a list of one. Type errors show a string in double quotes, where
  // unknown variants use backticks.
  auto not_list = read_text<std::vector<flight::FlightDomain>>(R"("refs")");
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().message, "invalid type: string \"refs\", expected a sequence");
}

}  // namespace
