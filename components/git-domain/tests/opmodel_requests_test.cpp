// The request records read from the interface's parsed command arguments:
// what they accept, and the exact message of each refusal.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "git_domain/operations/requests.hpp"

namespace {

using namespace git_domain::operations;
using git_domain::json::Json;
using git_domain::json::read_value;

TEST(OpmodelRequests, PlanRequests) {
  auto without = read_value<PlanOperationRequest>(
      Json::parse(R"({"requestId":"r-1","repositoryId":"repo","type":"commit","intent":"Save work","x":[1]})"));
  ASSERT_TRUE(without) << without.error().to_string();
  EXPECT_EQ(*without, (PlanOperationRequest{"r-1", "repo", OperationType::Commit, "Save work", std::nullopt}));

  auto with_null = read_value<PlanOperationRequest>(Json::parse(
      R"({"parameters":null,"intent":"Save work","type":"commit","repositoryId":"repo","requestId":"r-1"})"));
  ASSERT_TRUE(with_null) << with_null.error().to_string();
  EXPECT_EQ(*with_null, *without);

  auto with_params = read_value<PlanOperationRequest>(Json::parse(
      R"({"requestId":"r-2","repositoryId":"repo","type":"force-push","intent":"i",)"
      R"("parameters":{"ref":"main","amend":"yes","Force":"1"}})"));
  ASSERT_TRUE(with_params) << with_params.error().to_string();
  EXPECT_EQ(with_params->type, OperationType::ForcePush);
  ASSERT_TRUE(with_params->parameters);
  // Ordered by name in byte order, whatever the order in the argument.
  std::vector<std::string> names;
  for (const auto& [name, value] : *with_params->parameters) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Force", "amend", "ref"}));

  auto four = read_value<PlanOperationRequest>(Json::parse(R"(["r-3","repo","fetch","Get updates"])"));
  ASSERT_TRUE(four) << four.error().to_string();
  EXPECT_EQ(*four, (PlanOperationRequest{"r-3", "repo", OperationType::Fetch, "Get updates", std::nullopt}));

  auto five = read_value<PlanOperationRequest>(Json::parse(R"(["r-3","repo","fetch","i",{"remote":"origin"}])"));
  ASSERT_TRUE(five) << five.error().to_string();
  EXPECT_EQ(five->parameters->at("remote"), "origin");
}

TEST(OpmodelRequests, OtherRequests) {
  auto execute = read_value<ExecuteOperationRequest>(
      Json::parse(R"({"confirmedAt":"2024-05-01T10:00:00Z","operationId":"op-1"})"));
  ASSERT_TRUE(execute) << execute.error().to_string();
  EXPECT_EQ(*execute, (ExecuteOperationRequest{"op-1", "2024-05-01T10:00:00Z"}));

  auto restore = read_value<RestoreRequest>(Json::parse(R"({"repositoryId":"repo","domains":[]})"));
  ASSERT_TRUE(restore) << restore.error().to_string();
  EXPECT_EQ(*restore, (RestoreRequest{"repo", std::nullopt, std::nullopt, std::nullopt, {}}));

  auto full_restore = read_value<RestoreRequest>(Json::parse(
      R"({"repositoryId":"repo","checkpointId":null,"capsuleId":"cap-1","flightEventId":"fe-1",)"
      R"("domains":["refs",{"index":null},"refs"]})"));
  ASSERT_TRUE(full_restore) << full_restore.error().to_string();
  EXPECT_EQ(*full_restore, (RestoreRequest{"repo", std::nullopt, "cap-1", "fe-1",
                                           {CapsuleDomain::Refs, CapsuleDomain::Index, CapsuleDomain::Refs}}));

  auto restore_array = read_value<RestoreRequest>(Json::parse(R"(["repo","chk-1",null,null,["complete"]])"));
  ASSERT_TRUE(restore_array) << restore_array.error().to_string();
  EXPECT_EQ(restore_array->checkpoint_id, "chk-1");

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

struct BadRequest {
  const char* what;
  std::function<std::string()> read;  // the error text, or "" when the read succeeded
  const char* message;
};

template <class T>
std::function<std::string()> reading(const char* argument) {
  return [argument] {
    auto r = read_value<T>(Json::parse(argument));
    return r ? std::string() : r.error().to_string();
  };
}

class OpmodelRequestRefusals : public ::testing::TestWithParam<BadRequest> {};

TEST_P(OpmodelRequestRefusals, ExactMessages) { EXPECT_EQ(GetParam().read(), GetParam().message) << GetParam().what; }

using Patches = std::vector<SettingsWritePatch>;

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
