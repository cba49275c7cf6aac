// The request records read from the interface's parsed command arguments:
// what they accept, and the exact message of each refusal.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git_domain/kvr_error.hpp"
#include "git_domain/operations/requests.hpp"
#include "git_domain/operations/transaction.hpp"
#include "git_domain/operations/undo_route.hpp"

namespace {

using namespace git_domain::operations;
using git_domain::json::Json;
using git_domain::json::read_value;

// An object is matched by key, in whatever order the keys come, and an unknown key such as x is
// skipped. An array is matched by position instead, in the order in which the fields are declared.
TEST(OpmodelRequests, PlanRequests) {
  auto without = read_value<PlanOperationRequest>(
      Json::parse(R"({"requestId":"r-1","repositoryId":"repo","type":"commit","intent":"Save work","x":[1]})"));
  ASSERT_TRUE(without) << without.error().to_string();
  // The whole record is compared, so the last member also pins that a missing parameters key gives
  // nullopt and not an empty set of parameters.
  EXPECT_EQ(*without, (PlanOperationRequest{"r-1", "repo", OperationType::Commit, "Save work", std::nullopt}));

  auto with_null = read_value<PlanOperationRequest>(Json::parse(
      R"({"parameters":null,"intent":"Save work","type":"commit","repositoryId":"repo","requestId":"r-1"})"));
  ASSERT_TRUE(with_null) << with_null.error().to_string();
  // Equality with the first result shows two things at once: an explicit null means the same as a
  // missing key, and reversing the order of the keys changes nothing.
  EXPECT_EQ(*with_null, *without);

  auto with_params = read_value<PlanOperationRequest>(Json::parse(
      R"({"requestId":"r-2","repositoryId":"repo","type":"force-push","intent":"i",)"
      R"("parameters":{"ref":"main","amend":"yes","Force":"1"}})"));
  ASSERT_TRUE(with_params) << with_params.error().to_string();
  EXPECT_EQ(with_params->type, OperationType::ForcePush);
  // ASSERT is needed here because the loop below dereferences the optional, which would be
  // undefined if it were empty.
  ASSERT_TRUE(with_params->parameters);
  // Ordered by name in byte order, whatever the order in the argument.
  std::vector<std::string> names;
  for (const auto& [name, value] : *with_params->parameters) names.push_back(name);
  // Capitals sort before small letters in byte order: F is 0x46 and a is 0x61, so Force comes
  // before amend although a dictionary would put it second.
  EXPECT_EQ(names, (std::vector<std::string>{"Force", "amend", "ref"}));

  // The optional parameters are the last of the five positions, so the array may stop after four
  // values. Three values are too few, as the refusal "three elements" further down shows.
  auto four = read_value<PlanOperationRequest>(Json::parse(R"(["r-3","repo","fetch","Get updates"])"));
  ASSERT_TRUE(four) << four.error().to_string();
  EXPECT_EQ(*four, (PlanOperationRequest{"r-3", "repo", OperationType::Fetch, "Get updates", std::nullopt}));

  auto five = read_value<PlanOperationRequest>(Json::parse(R"(["r-3","repo","fetch","i",{"remote":"origin"}])"));
  ASSERT_TRUE(five) << five.error().to_string();
  // A name other than paths stays among the text values, so it is looked up like an entry of a
  // map.
  EXPECT_EQ(five->parameters->at("remote"), "origin");
}

TEST(OpmodelRequests, OtherRequests) {
  // The two keys are given in the reverse of their declared order, so a reader that went by
  // position would swap the id and the time.
  auto execute = read_value<ExecuteOperationRequest>(
      Json::parse(R"({"confirmedAt":"2024-05-01T10:00:00Z","operationId":"op-1"})"));
  ASSERT_TRUE(execute) << execute.error().to_string();
  EXPECT_EQ(*execute, (ExecuteOperationRequest{"op-1", "2024-05-01T10:00:00Z"}));

  auto restore = read_value<RestoreRequest>(Json::parse(R"({"repositoryId":"repo","domains":[]})"));
  ASSERT_TRUE(restore) << restore.error().to_string();
  // An empty domains list is accepted as it is. That differs from a missing key and from null,
  // which both have their own refusal in the table below.
  EXPECT_EQ(*restore, (RestoreRequest{"repo", std::nullopt, std::nullopt, std::nullopt, {}}));

  // A domain may be a plain name or an object with that name as its one key and null as its value.
  // Repeats are kept in the order given, so refs, index, refs reads as three entries and not as a
  // set of two.
  auto full_restore = read_value<RestoreRequest>(Json::parse(
      R"({"repositoryId":"repo","checkpointId":null,"capsuleId":"cap-1","flightEventId":"fe-1",)"
      R"("domains":["refs",{"index":null},"refs"]})"));
  ASSERT_TRUE(full_restore) << full_restore.error().to_string();
  EXPECT_EQ(*full_restore, (RestoreRequest{"repo", std::nullopt, "cap-1", "fe-1",
                                           {CapsuleDomain::Refs, CapsuleDomain::Index, CapsuleDomain::Refs}}));

  // The optional ids sit in the middle of this record, so null has to hold their places in the
  // array. Leaving out the last value is refused here, since domains is required.
  auto restore_array = read_value<RestoreRequest>(Json::parse(R"(["repo","chk-1",null,null,["complete"]])"));
  ASSERT_TRUE(restore_array) << restore_array.error().to_string();
  EXPECT_EQ(restore_array->checkpoint_id, "chk-1");

  // Each element of the list picks its own form, so two objects and one array can stand side by
  // side. A null value reads as nullopt, which stays distinct from a text value, even an empty
  // one.
  auto patches = read_value<std::vector<SettingsWritePatch>>(Json::parse(
      R"([{"groupId":"appearance","key":"uiScale","value":"1.25"},{"groupId":"appearance","key":"theme","value":null},)"
      R"(["ai","enabled",null]])"));
  ASSERT_TRUE(patches) << patches.error().to_string();
  EXPECT_EQ(*patches, (std::vector<SettingsWritePatch>{{"appearance", "uiScale", "1.25"},
                                                       {"appearance", "theme", std::nullopt},
                                                       {"ai", "enabled", std::nullopt}}));
  auto no_patches = read_value<std::vector<SettingsWritePatch>>(Json::parse("[]"));
  ASSERT_TRUE(no_patches);
  EXPECT_TRUE(no_patches->empty());
}

// One refusal to check. The read step is held as a std::function that returns plain text, which
// lets a single table mix cases for different request types.
struct BadRequest {
  const char* what;
  std::function<std::string()> read;  // the error text, or "" when the read succeeded
  const char* message;
};

// Builds the read step for one request type T. Parsing and reading happen when the returned
// function is called inside the test, not while the table is being set up. The lambda keeps just
// the pointer, so the argument must outlive it, as the string literals in the table do.
template <class T>
std::function<std::string()> reading(const char* argument) {
  return [argument] {
    auto r = read_value<T>(Json::parse(argument));
    // Success gives an empty text. No case expects an empty message, so a request that is wrongly
    // accepted fails the comparison instead of passing unnoticed.
    return r ? std::string() : r.error().to_string();
  };
}

class OpmodelRequestRefusals : public ::testing::TestWithParam<BadRequest> {};

// The suite is created without a name generator, so its cases are numbered in the test output.
// Streaming the description tells a reader which case failed.
TEST_P(OpmodelRequestRefusals, ExactMessages) { EXPECT_EQ(GetParam().read(), GetParam().message) << GetParam().what; }

using Patches = std::vector<SettingsWritePatch>;

// The cases also pin which problem is reported when there are several. A value of the wrong type
// is reported as soon as it is met, so {"intent":7} complains about the 7 and not about the
// missing requestId. Missing keys are looked for afterwards in declared order: with requestId and
// type given, repositoryId is named and intent is not mentioned. Arrays that are too short and
// arrays that are too long get different wording.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpmodelRequestRefusals,
    ::testing::Values(
        BadRequest{"number parameter",
                   reading<PlanOperationRequest>(
                       R"({"requestId":"r","repositoryId":"repo","type":"commit","intent":"i","parameters":{"n":5}})"),
                   "invalid type: integer `5`, expected a string"},
        BadRequest{"parameters as a list",
                   reading<PlanOperationRequest>(
                       R"({"requestId":"r","repositoryId":"repo","type":"commit","intent":"i","parameters":["a"]})"),
                   "invalid type: sequence, expected a map"},
        BadRequest{"two keys missing", reading<PlanOperationRequest>(R"({"requestId":"r","type":"commit"})"),
                   "missing field `repositoryId`"},
        BadRequest{"nothing given", reading<PlanOperationRequest>("{}"), "missing field `requestId`"},
        BadRequest{"type error reported before missing keys", reading<PlanOperationRequest>(R"({"intent":7})"),
                   "invalid type: integer `7`, expected a string"},
        BadRequest{"unknown type",
                   reading<PlanOperationRequest>(R"({"requestId":"r","repositoryId":"repo","type":"squash","intent":"i"})"),
                   "unknown variant `squash`, expected one of `commit`, `amend`, `stage`, `unstage`, `discard`, "
                   "`checkout`, `switch-branch`, `branch-checkout-remote`, `branch-create`, `branch-delete`, "
                   "`branch-rename`, `branch-set-upstream`, `branch-unset-upstream`, `lost-work-recover`, "
                   "`tag-create`, `tag-delete`, `fetch`, `pull`, `push`, `force-push`, `remote-add`, "
                   "`remote-rename`, `remote-set-url`, `remote-remove`, `remote-prune`, `remote-branch-delete`, "
                   "`merge`, `rebase`, `interactive-rebase`, `cherry-pick`, `revert`, `operation-continue`, "
                   "`operation-skip`, `operation-abort`, `reset`, `restore`, `clean`, `stash-create`, "
                   "`stash-apply`, `stash-branch`, `stash-drop`, `stash-clear`, `worktree-create`, "
                   "`worktree-remove`, `worktree-lock`, `worktree-unlock`, `worktree-prune`, `submodule-update`, "
                   "`lfs-fetch`, `capsule-create`, `capsule-restore`, `repair`, `maintenance`, `agent-session`, "
                   "`change-set-sync`, `clone`, `init`"},
        BadRequest{"three elements", reading<PlanOperationRequest>(R"(["r","repo","fetch"])"),
                   "invalid length 3, expected struct PlanOperationRequest with 5 elements"},
        BadRequest{"six elements", reading<PlanOperationRequest>(R"(["r","repo","fetch","i",null,1])"),
                   "invalid length 6, expected fewer elements in array"},
        BadRequest{"plan as a number", reading<PlanOperationRequest>("3"),
                   "invalid type: integer `3`, expected struct PlanOperationRequest"},
        BadRequest{"execute as text", reading<ExecuteOperationRequest>(R"("op-1")"),
                   "invalid type: string \"op-1\", expected struct ExecuteOperationRequest"},
        BadRequest{"execute without anything", reading<ExecuteOperationRequest>("{}"),
                   "missing field `operationId`"},
        BadRequest{"execute without confirmation", reading<ExecuteOperationRequest>(R"({"operationId":"op"})"),
                   "missing field `confirmedAt`"},
        BadRequest{"execute with null confirmation",
                   reading<ExecuteOperationRequest>(R"({"operationId":"op","confirmedAt":null})"),
                   "invalid type: null, expected a string"},
        BadRequest{"execute one element", reading<ExecuteOperationRequest>(R"(["op"])"),
                   "invalid length 1, expected struct ExecuteOperationRequest with 2 elements"},
        BadRequest{"restore without domains", reading<RestoreRequest>(R"({"repositoryId":"repo"})"),
                   "missing field `domains`"},
        BadRequest{"restore without anything", reading<RestoreRequest>("{}"), "missing field `repositoryId`"},
        BadRequest{"restore with null domains", reading<RestoreRequest>(R"({"repositoryId":"repo","domains":null})"),
                   "invalid type: null, expected a sequence"},
        BadRequest{"restore with an unknown domain",
                   reading<RestoreRequest>(R"({"repositoryId":"repo","domains":["refs","Index"]})"),
                   "unknown variant `Index`, expected one of `refs`, `index`, `staged-changes`, `working-changes`, "
                   "`untracked-files`, `operation-state`, `config`, `complete`"},
        BadRequest{"restore with a numeric capsule",
                   reading<RestoreRequest>(R"({"repositoryId":"repo","capsuleId":5,"domains":[]})"),
                   "invalid type: integer `5`, expected a string"},
        BadRequest{"restore short array", reading<RestoreRequest>(R"(["repo",null,null,null])"),
                   "invalid length 4, expected struct RestoreRequest with 5 elements"},
        BadRequest{"restore as a boolean", reading<RestoreRequest>("true"),
                   "invalid type: boolean `true`, expected struct RestoreRequest"},
        BadRequest{"patch as two elements", reading<Patches>(R"([["appearance","uiScale"]])"),
                   "invalid length 2, expected struct SettingsWritePatch with 3 elements"},
        BadRequest{"single patch instead of a list",
                   reading<Patches>(R"({"groupId":"appearance","key":"uiScale","value":"1"})"),
                   "invalid type: map, expected a sequence"},
        BadRequest{"second patch without key",
                   reading<Patches>(R"([{"groupId":"g","key":"k"},{"groupId":"g"}])"), "missing field `key`"},
        BadRequest{"patch without group", reading<Patches>(R"([{"key":"k"}])"), "missing field `groupId`"},
        BadRequest{"patch value as number", reading<Patches>(R"([{"groupId":"g","key":"k","value":1.5}])"),
                   "invalid type: floating point `1.5`, expected a string"},
        BadRequest{"patch as text", reading<Patches>(R"(["appearance"])"),
                   "invalid type: string \"appearance\", expected struct SettingsWritePatch"}));

}  // namespace

// An operation's parameters as they travel and are journaled: named text
// values, and the paths as a JSON array. The text form older pages, intents
// and stored rows used for the paths reads into the same list.

namespace {

using git_domain::operations::InverseRequest;
using git_domain::operations::OperationTransaction;
using git_domain::operations::Parameters;
using git_domain::operations::PlanOperationRequest;
using git_domain::operations::paths_from_text;
using git_domain::json::read_text;
using git_domain::json::write_text;
using Paths = std::vector<std::string>;

// One text to read and the two halves it must split into. A paths member of nullopt means that no
// list was made, which is not the same as an empty list.
struct ParametersCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  const char* json;
  std::optional<Paths> paths;                  // the list read
  std::map<std::string, std::string> values;  // the named text values left
};

// For " a.txt , b.txt ," the text is cut at the commas, the blanks around each piece are trimmed
// and the empty last piece is dropped, which leaves a.txt and b.txt. An actual empty array becomes
// an empty list, while the text "[]" stays a text value, so the two can still be told apart after
// reading.
const ParametersCase kParameterReads[] = {
    {"ArrayOfPaths", R"({"paths":["a b.txt","dir/c,d"],"includeStaged":"true"})", Paths{"a b.txt", "dir/c,d"},
     {{"includeStaged", "true"}}},
    {"ArrayTextOfOlderPages", R"({"paths":"[\"a b.txt\",\"dir/c,d\"]"})", Paths{"a b.txt", "dir/c,d"}, {}},
    {"CommaTextOfIntents", R"({"paths":" a.txt , b.txt ,","staged":"true"})", Paths{"a.txt", "b.txt"},
     {{"staged", "true"}}},
    {"DotOfAnIntent", R"({"paths":"."})", Paths{"."}, {}},
    {"EmptyArrayStaysAList", R"({"paths":[]})", Paths{}, {}},
    // Text that names no path, or is no array of names, is kept as it came:
    // planning refuses it with its own reason.
    {"BlankTextIsKept", R"({"paths":"  "})", std::nullopt, {{"paths", "  "}}},
    {"EmptyArrayTextIsKept", R"({"paths":"[]"})", std::nullopt, {{"paths", "[]"}}},
    {"ArrayTextOfNumbersIsKept", R"({"paths":"[1]"})", std::nullopt, {{"paths", "[1]"}}},
    {"BrokenArrayTextIsKept", R"({"paths":"[\"a\""})", std::nullopt, {{"paths", R"(["a")"}}},
    // A repeated name keeps its last value, whichever form each has.
    {"ArrayAfterText", R"({"paths":"x","paths":["y"]})", Paths{"y"}, {}},
    {"TextAfterArray", R"({"paths":["y"],"paths":"x"})", Paths{"x"}, {}},
    {"NoPaths", R"({"ref":"main"})", std::nullopt, {{"ref", "main"}}},
};

class ParametersRead : public testing::TestWithParam<ParametersCase> {};

TEST_P(ParametersRead, ReadsThePathsIntoTheList) {
  const ParametersCase& c = GetParam();
  auto read = read_text<Parameters>(c.json);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->paths, c.paths);
  // The cast narrows the comparison to the named text values. The list was checked just above, and
  // a converted paths entry must no longer appear among these values.
  EXPECT_EQ(static_cast<const Parameters::Values&>(*read), c.values);
}

INSTANTIATE_TEST_SUITE_P(Parameters, ParametersRead, testing::ValuesIn(kParameterReads),
                         [](const auto& info) { return std::string(info.param.name); });

// An array is accepted for paths alone, and its elements must be strings. A null for paths is
// refused, although null for the whole parameters member of a plan request counts as absent. The
// test pins the refusal and leaves the wording open.
TEST(Parameters, OtherValuesAreRefusedAsBefore) {
  for (const char* json : {R"({"paths":[1]})", R"({"paths":["a",null]})", R"({"paths":{}})", R"({"paths":null})",
                           R"({"ref":["main"]})", R"({"ref":1})", R"(["a"])"}) {
    EXPECT_FALSE(read_text<Parameters>(json)) << json;
  }
}

// The list is held apart from the text values, yet the writer has to merge it into the sorted
// names, so that the output looks as if paths were one more entry.
TEST(Parameters, PathsAreWrittenAsAnArrayInTheirPlaceByName) {
  Parameters p{{"includeStaged", "true"}, {"zeta", "z"}, {"Apple", "A"}};
  // The order of the paths themselves is data and is not sorted: b.txt stays first. The quotes in
  // the second name check the escaping.
  p.paths = Paths{"b.txt", "a \"q\".txt"};
  const std::string written = write_text(p);
  EXPECT_EQ(written, R"({"Apple":"A","includeStaged":"true","paths":["b.txt","a \"q\".txt"],"zeta":"z"})");
  auto again = read_text<Parameters>(written);
  ASSERT_TRUE(again) << again.error().to_string();
  // Reading the written text back must give an equal record, so that storing and loading
  // parameters loses neither the list nor the text values.
  EXPECT_EQ(*again, p);

  // Only the list is written where both forms are held.
  Parameters both{{"paths", "old"}};
  both.paths = Paths{"new"};
  EXPECT_EQ(write_text(both), R"({"paths":["new"]})");
  // A text form nobody converted is written as it is.
  EXPECT_EQ(write_text(Parameters{{"paths", "[]"}}), R"({"paths":"[]"})");
  // Last place when every name sorts before it.
  Parameters last{{"a", "1"}};
  last.paths = Paths{"x"};
  // Here the text values run out before the place of paths is reached, so the list has to be
  // written after the last of them.
  EXPECT_EQ(write_text(last), R"({"a":"1","paths":["x"]})");
}

// Conversion moves the entry: the text becomes the list and leaves the named values. If a list is
// already there, it wins and the text is left where it was, so a second call cannot overwrite a
// list.
TEST(Parameters, AdoptingTextPathsConvertsOnceAndKeepsAList) {
  Parameters p{{"paths", R"(["a","b"])"}, {"ref", "main"}};
  p.adopt_text_paths();
  EXPECT_EQ(p.paths, (Paths{"a", "b"}));
  // Without this removal the same paths would be held in two forms, and the record would no longer
  // equal one that was read from an array.
  EXPECT_FALSE(p.contains("paths"));

  Parameters listed{{"paths", "c"}};
  listed.paths = Paths{"d"};
  listed.adopt_text_paths();
  EXPECT_EQ(listed.paths, Paths{"d"});
  // The text that stays behind does not reach the output, since the writer prefers the list when
  // both forms are held.
  EXPECT_EQ(listed.at("paths"), "c");
}

TEST(Parameters, TheTextFormReadsAsBefore) {
  // The blank before the bracket does not stop the text from being read as an array. Inside the
  // array a comma belongs to the name, so "x,y" stays one path.
  EXPECT_EQ(paths_from_text(R"( ["x,y", "z"])"), (Paths{"x,y", "z"}));
  EXPECT_EQ(paths_from_text("x, y,,"), (Paths{"x", "y"}));
  // Called directly, the function turns empty text into an empty list. The record reader is
  // stricter and keeps a text that names no path, as the blank case in the table above shows.
  EXPECT_EQ(paths_from_text(""), Paths{});
  const auto wrong = paths_from_text(R"({"a":1})");
  ASSERT_TRUE(wrong);  // not starting as an array: one comma-separated name
  EXPECT_EQ(*wrong, Paths{R"({"a":1})"});
  // Once the text starts with a bracket it has to be an array of strings. A number, a missing end
  // and a nested array are refused, without falling back to splitting at commas.
  for (const char* text : {"[1]", R"(["a")", R"([["a"]])"}) {
    const auto refused = paths_from_text(text);
    ASSERT_FALSE(refused) << text;
    // The expected code is taken from an error made on the spot, so the test asks for the same
    // kind of error without repeating the code's text.
    EXPECT_EQ(refused.error().code(), git_domain::KvrError::invalid_input("x").code());
    // Just the fixed beginning is compared; whatever follows the colon may change without breaking
    // the test.
    EXPECT_TRUE(refused.error().what_happened().starts_with(
        "paths must be a JSON string array or legacy comma-separated paths: "))
        << refused.error().what_happened();
  }
}

// The records that carry parameters read the page's array and the older text
// alike, and write the array.
TEST(Parameters, RequestsTransactionsAndInversesCarryTheList) {
  auto request = read_text<PlanOperationRequest>(
      R"({"requestId":"r","repositoryId":"repo","type":"discard","intent":"i","parameters":{"paths":["a.txt"]}})");
  ASSERT_TRUE(request) << request.error().to_string();
  ASSERT_TRUE(request->parameters);
  EXPECT_EQ(request->parameters->paths, Paths{"a.txt"});
  auto older = read_text<PlanOperationRequest>(
      R"({"requestId":"r","repositoryId":"repo","type":"discard","intent":"i","parameters":{"paths":"[\"a.txt\"]"}})");
  ASSERT_TRUE(older) << older.error().to_string();
  // The array and the older text form must end in equal requests, so code that works on a request
  // need not know which form the caller sent.
  EXPECT_EQ(*older, *request);

  OperationTransaction tx;
  tx.input_parameters.paths = Paths{"a.txt"};
  // Searching for one fragment keeps the test independent of the transaction's other keys, whose
  // exact text is pinned in the transaction tests.
  EXPECT_NE(write_text(tx).find(R"("inputParameters":{"paths":["a.txt"]})"), std::string::npos);

  auto inverse = read_text<InverseRequest>(
      R"({"repositoryId":"repo","type":"unstage","parameters":{"paths":"a.txt,b.txt"}})");
  ASSERT_TRUE(inverse) << inverse.error().to_string();
  EXPECT_EQ(inverse->parameters.paths, (Paths{"a.txt", "b.txt"}));
  // Comma text comes in and an array goes out, so a stored inverse in the older form changes to
  // the new one when it is written again.
  EXPECT_NE(write_text(*inverse).find(R"("parameters":{"paths":["a.txt","b.txt"]})"), std::string::npos);
}

}  // namespace
