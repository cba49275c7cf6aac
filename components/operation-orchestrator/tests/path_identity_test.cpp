// Two files whose names differ only in bytes that are not UTF-8 stay two
// files all the way: in the status the interface receives as JSON, in the
// paths it sends back to stage or discard, and in the diff it asks for.

#include <gtest/gtest.h>

#include "git_domain/text.hpp"
#include "orchestrator_fixture.hpp"

namespace orchestrator_test {
namespace {

const std::string kFF = "name-\xFF.txt";
const std::string kFE = "name-\xFE.txt";

class PathIdentity : public testing::Test {
 protected:
  Harness h;

  void SetUp() override {
    h.repo.write(kFF, "ff one\n");
    h.repo.write(kFE, "fe one\n");
    h.repo.git({"add", "-A"});
    h.repo.commit("two names apart only in bytes that are not UTF-8");
    h.repo.write(kFF, "ff two\n");
    h.repo.write(kFE, "fe two\n");
  }

  // The unstaged paths as the interface reads them: the status record
  // written as JSON and read back.
  std::vector<std::string> unstaged_paths_over_json() {
    auto status = h.git().status_with_numstat();
    EXPECT_TRUE(status) << status.error().debug_string();
    if (!status) return {};
    const auto json = nlohmann::json::parse(git_domain::json::write_text(*status));
    std::vector<std::string> paths;
    for (const auto& change : json.at("unstaged")) paths.push_back(change.at("path").get<std::string>());
    return paths;
  }

  std::string path_text_of(const std::string& bytes) {
    for (const auto& text : unstaged_paths_over_json()) {
      if (git_domain::text::path_from_text(text) == bytes) return text;
    }
    ADD_FAILURE() << "no status entry for " << git_domain::text::display_name(bytes);
    return {};
  }

  std::string staged_names() { return h.repo.git({"diff", "--cached", "--name-only", "-z"}); }
};

TEST_F(PathIdentity, TheStatusKeepsBothNamesApartAndExact) {
  const auto paths = unstaged_paths_over_json();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  for (const auto& text : paths) {
    EXPECT_TRUE(git_domain::text::is_valid_utf8(text));
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character loses the name";
  }
  std::set<std::string> back;
  for (const auto& text : paths) back.insert(git_domain::text::path_from_text(text));
  EXPECT_EQ(back, (std::set<std::string>{kFF, kFE}));
  EXPECT_EQ(git_domain::text::display_name(path_text_of(kFF)), "\"name-\\xFF.txt\"");
  EXPECT_EQ(git_domain::text::display_name(path_text_of(kFE)), "\"name-\\xFE.txt\"");
}

TEST_F(PathIdentity, StagingOneStagesThatFileOnly) {
  const std::string text = path_text_of(kFF);
  const auto done =
      h.plan_and_execute(OperationType::Stage, {{"paths", nlohmann::json::array({text}).dump()}});
  EXPECT_EQ(done.status, OperationStatus::Succeeded) << done.redacted_error.value_or("");
  EXPECT_EQ(staged_names(), kFF + std::string(1, '\0'));
}

TEST_F(PathIdentity, DiscardingOneLeavesTheOtherAlone) {
  const std::string text = path_text_of(kFE);
  const auto preview = h.plan(h.request(OperationType::Discard, {{"paths", nlohmann::json::array({text}).dump()}}));
  // The preview lists the file by the same exact text the status gave.
  EXPECT_EQ(preview.files_overwritten, (std::vector<std::string>{text}));
  auto done = h.o().execute(h.git(), h.repository_id, Harness::confirm(*preview.operation_id));
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(kovra_testing::read_file(h.repo.path() / kFE), "fe one\n");
  EXPECT_EQ(kovra_testing::read_file(h.repo.path() / kFF), "ff two\n");
}

TEST_F(PathIdentity, EachDiffIsOfItsOwnFile) {
  for (const auto& [bytes, added] : {std::pair{kFF, std::string("ff two")}, std::pair{kFE, std::string("fe two")}}) {
    const std::string text = path_text_of(bytes);
    auto diff = h.git().file_diff_with_display(git_domain::text::path_from_text(text), false, std::nullopt);
    ASSERT_TRUE(diff) << diff.error().debug_string();
    ASSERT_FALSE(diff->hunks.empty());
    bool found = false;
    for (const auto& line : diff->hunks.front().lines) found = found || line.content == added;
    EXPECT_TRUE(found) << git_domain::text::display_name(bytes);
  }
}

}  // namespace
}  // namespace orchestrator_test
