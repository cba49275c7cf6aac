// Long repository reads started from the interface under a request id stop
// when their cancel command names that id: the running git is killed, the
// answer says "cancelled", and nothing is stored as if the work had ended.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core_commands_fixture.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace kovra_desktop_lib::testing {
namespace {

using namespace std::chrono_literals;

// A git that hangs in `fsck` (both deep searches run it) and hands every
// other run to the real git.
struct StallingFsck {
  kovra_testing::FakeGit fake{
      "case \" $* \" in *\" fsck \"*) echo $$ > \"$W/fsck.pid\"; sleep 60 & echo $! > \"$W/sleep.pid\"; wait; exit 1;; "
      "esac; exec \"$G\" \"$@\""};
};

// Like the process check of the runner's tests: gone, or a zombie, within a
// second (a killed process takes a moment to end).
bool gone(int pid) {
  const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 100; ++i) {
    std::error_code ec;
    if (!std::filesystem::exists(stat, ec)) return true;
    const std::string line = kovra_testing::read_file(stat);
    const auto paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct CancelCase {
  const char* name;
  friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
  std::string command;
  std::string cancel_command;
  std::string what;  // the cancelled work as the error names it
};

class LongWorkCancel : protected StallingFsck, public CoreCommandsTest, public ::testing::WithParamInterface<CancelCase> {
 protected:
  LongWorkCancel() : CoreCommandsTest(fake.program()) {
    repo_.commit_file("a.txt", "one\n", "first");
    repo_id_ = add(repo_);
  }
  kovra_testing::GitRepo repo_;
  kovra_testing::ScopedHome home_{repo_.home()};
  std::string repo_id_;

  void wait_for_stall() {
    for (int i = 0; i < 1000 && fake.read_or_empty("sleep.pid").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(fake.read_or_empty("sleep.pid").empty()) << "the stand-in never reached fsck";
  }
};

TEST_P(LongWorkCancel, StopsPromptlyLeavesNoGitAndStoresNothing) {
  const CancelCase& c = GetParam();
  // An earlier whole scan must stay the newest one.
  ok("doctor_scan", {{"repoId", repo_id_}, {"deep", false}});
  const Answer report_before = call("health_last", {{"repoId", repo_id_}});
  const Json args = {{"repoId", repo_id_}, {"deep", true}, {"requestId", "req-1"}};
  auto answer = std::async(std::launch::async, [&] { return call(c.command, args); });
  wait_for_stall();

  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(call(c.cancel_command, {{"requestId", "req-1"}}), Answer::ok("true"));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const Answer a = answer.get();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  ASSERT_FALSE(a.success) << a.json;
  const Json error = Json::parse(a.json);
  EXPECT_EQ(error.value("code", ""), "KVR-OPERATION-0010");
  EXPECT_EQ(error.value("whatHappened", ""), "\"" + c.what + "\" was cancelled before it finished.");
  for (const char* file : {"fsck.pid", "sleep.pid"}) {
    EXPECT_TRUE(gone(std::stoi(fake.read_or_empty(file)))) << file << " " << fake.read_or_empty(file) << " still runs";
  }
  // A cancelled scan is not a scan: the report is still the earlier one.
  EXPECT_EQ(call("health_last", {{"repoId", repo_id_}}), report_before);

  // The id is free again once its work answered, and a cancel for finished
  // work finds nothing.
  EXPECT_TRUE(call(c.command, {{"repoId", repo_id_}, {"deep", false}, {"requestId", "req-1"}}).success);
  EXPECT_EQ(call(c.cancel_command, {{"requestId", "req-1"}}), Answer::ok("false"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LongWorkCancel,
    ::testing::Values(CancelCase{"doctor_scan", "doctor_scan", "doctor_cancel", "Health scan"},
                      CancelCase{"lostwork_list", "lostwork_list", "lostwork_cancel", "Lost-work search"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(LongWorkCancel, ACancelThatOvertakesItsWorkStartsItCancelled) {
  const CancelCase& c = GetParam();
  EXPECT_EQ(call(c.cancel_command, {{"requestId", "req-early"}}), Answer::ok("false"));
  const Json error = Json::parse(call(c.command, {{"repoId", repo_id_}, {"deep", true}, {"requestId", "req-early"}}).json);
  EXPECT_EQ(error.value("code", ""), "KVR-OPERATION-0010");
  EXPECT_EQ(fake.read_or_empty("fsck.pid"), "") << "a cancelled search started git fsck";
}

TEST_P(LongWorkCancel, TheRequestIdIsAPlainName) {
  const CancelCase& c = GetParam();
  EXPECT_EQ(error_code(c.command, {{"repoId", repo_id_}, {"deep", false}, {"requestId", "../x"}}),
            "KVR-OPERATION-0002");
  EXPECT_EQ(call(c.cancel_command, {{"requestId", "../x"}}), Answer::ok("false"));
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
