/*
 * Creates, lists and pins capsules through the dispatcher, over a catalogued repository with one
 * commit. Changes are read back with a fresh capsule_list, so the tests see what was stored and
 * not just what the command answered. Refused types must leave that list empty.
 */
#include <gtest/gtest.h>

#include "core_commands_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

class CapsuleCommandsTest : public CoreCommandsTest {
 protected:
  CapsuleCommandsTest() {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add(repo_);
  }
  kovra_testing::GitRepo repo_;
  // Built from repo_, so it has to be declared after it.
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;
};

TEST_F(CapsuleCommandsTest, CreateListAndPin) {
  EXPECT_EQ(ok("capsule_list", {{"repoId", repo_id_}}), Json::array());
  const Json capsule =
      ok("capsule_create", {{"repoId", repo_id_}, {"type", "standard"}, {"label", "before experiment"}});
  const std::string id = capsule["id"];
  const Json listed = ok("capsule_list", {{"repoId", repo_id_}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);

  const Json pinned = ok("capsule_set_pinned", {{"repoId", repo_id_}, {"capsuleId", id}, {"pinned", true}});
  EXPECT_EQ(pinned["pinned"], true);
  EXPECT_EQ(ok("capsule_list", {{"repoId", repo_id_}})[0]["pinned"], true);
  // An id that names no capsule is a core error with a code, not a decoding failure.
  EXPECT_EQ(error_code("capsule_set_pinned", {{"repoId", repo_id_}, {"capsuleId", "cap-x"}, {"pinned", true}}),
            "KVR-OPERATION-0002");
  EXPECT_TRUE(ok("checkpoint_list", {{"repoId", repo_id_}}).is_array());
}

TEST_F(CapsuleCommandsTest, ReservedAndUnknownTypesAreRefused) {
  // The decoder knows "full", so the core refuses it with an error object; "huge" fails earlier,
  // as a plain string.
  const Answer reserved = call("capsule_create", {{"repoId", repo_id_}, {"type", "full"}, {"label", "x"}});
  ASSERT_FALSE(reserved.success);
  EXPECT_EQ(Json::parse(reserved.json)["whatHappened"], "capsule type Full is reserved for a later phase");
  const Answer unknown = call("capsule_create", {{"repoId", repo_id_}, {"type", "huge"}, {"label", "x"}});
  ASSERT_FALSE(unknown.success);
  EXPECT_TRUE(Json::parse(unknown.json).is_string()) << "refused by the decoder";
  EXPECT_EQ(ok("capsule_list", {{"repoId", repo_id_}}), Json::array());
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
