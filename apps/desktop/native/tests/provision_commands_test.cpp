// The clone, create, discover and cancel commands behind the real
// dispatcher, over a real application core whose progress events reach a
// recording host. Clones come from a local bare repository.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kovra_testing/scoped_env.hpp"
#include "service_commands_fixture.hpp"

namespace kovra_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

// The constructor body runs once all members exist, so it can already use the work folder. Clones
// read from the bare repository there and write below a second temporary folder, which is what
// lets tests check that the target folder stays empty or holds exactly one repository.
class ProvisionCommandsTest : public ServiceCommandsTest {
 protected:
  // Two commits and a file in a subfolder give the clones some history and a nested path to check
  // for.
  ProvisionCommandsTest() {
    source_.commit_file("a.txt", "alpha\n", "first");
    source_.commit_file("dir/b.txt", "beta\n", "second");
    source_.git({"clone", "--bare", "--quiet", source_.path().string(), bare_path().string()});
  }

  // The "provisioning-progress" payloads of one job.
  std::vector<Json> job_events(const std::string& job_id) const {
    std::vector<Json> out;
    // The payloads keep the order in which the host recorded them, so the last element is the
    // job's latest event.
    for (const auto& e : host_.events()) {
      if (e.name != "provisioning-progress") continue;
      Json payload = Json::parse(e.payload);
      if (payload.at("jobId") == job_id) out.push_back(std::move(payload));
    }
    return out;
  }

  // The job's events once one of them is final (fails the test after 20 s).
  std::vector<Json> wait_final(const std::string& job_id) {
    // A job goes on after its start command has answered, so its outcome has to be polled for; the
    // steady clock keeps the deadline unaffected by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      auto events = job_events(job_id);
      // Any state other than "running" counts as final, so failed and cancelled jobs end the wait
      // as well as succeeded ones.
      if (!events.empty() && events.back().at("state") != "running") return events;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no final event for " << job_id;
    return job_events(job_id);
  }

  fs::path bare_path() const { return work_.path() / "origin.git"; }
  // Symbolic links are resolved here because tests compare this path with canonical paths and with
  // the exact text of error messages. The folder must exist, or fs::canonical throws.
  fs::path parent() const { return fs::canonical(parent_.path()); }
  Json clone_request(const std::string& name) const {
    return {{"url", bare_path().string()}, {"parentDirectory", parent().string()}, {"directoryName", name}};
  }

  kovra_testing::GitRepo source_;
  // Built from source_.home(), so source_ must stay declared above it.
  kovra_testing::ScopedHome home_{source_.home()};
  // The clone requests in these tests give a local path as their url, and this variable stays set
  // for as long as the fixture lives.
  kovra_testing::ScopedEnv allow_{{"KOVRA_ALLOW_LOCAL_CLONE_SOURCE", "1"}};
  kovra_testing::TempDir work_{"kovra-provision-source"};
  kovra_testing::TempDir parent_{"kovra-provision-parent"};
};

TEST_F(ProvisionCommandsTest, UndecodableArgumentsAreRefusedByTheBridgeAndStartNothing) {
  start();
  // One refused call: the top-level argument the message must name, and a piece of text its reason
  // must contain.
  struct Case {
    std::string command;
    Json args;
    std::string key;
    // An empty text is found in every string, so such a case checks only the message's fixed
    // beginning.
    std::string reason_part;
  };
  const std::string parent_text = parent().string();
  // Each case has an argument missing or of the wrong form. A fault inside the request is still
  // reported against the key "request"; the inner key, such as "url", shows up only in the reason.
  const std::vector<Case> cases{
      {"clone_repository_start", Json::object(), "request", "missing required key request"},
      {"clone_repository_start", {{"request", {{"parentDirectory", parent_text}}}}, "request", "url"},
      {"clone_repository_start", {{"request", {{"url", bare_path().string()}}}}, "request", "parentDirectory"},
      {"clone_repository_start",
       {{"request", {{"url", bare_path().string()}, {"parentDirectory", parent_text}, {"depth", -1}}}},
       "request", ""},
      {"clone_repository_start", {{"request", "url"}}, "request", ""},
      {"create_repository", {{"request", {{"parentDirectory", parent_text}}}}, "request", "name"},
      {"create_repository", {{"request", {{"parentDirectory", parent_text}, {"name", "x"}, {"readme", "yes"}}}},
       "request", ""},
      {"discover_repositories_start", {{"request", {{"maxDepth", 2}}}}, "request", "root"},
      {"discover_repositories_start", {{"request", nullptr}}, "request", ""},
      {"provisioning_cancel", Json::object(), "jobId", "missing required key jobId"},
      {"provisioning_cancel", {{"jobId", 7}}, "jobId", ""},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    ASSERT_FALSE(answer.success) << c.command << " " << c.args.dump();
    const Json text = Json::parse(answer.json);
    // The bridge refuses with a plain JSON string, while a command's own error is an object, so
    // this tells which of the two layers refused.
    ASSERT_TRUE(text.is_string()) << answer.json;
    const std::string message = text.get<std::string>();
    EXPECT_TRUE(message.starts_with("invalid args `" + c.key + "` for command `" + c.command + "`: ")) << message;
    EXPECT_NE(message.find(c.reason_part), std::string::npos) << message;
  }
  // No event and an untouched parent folder show that the refusal came before any job or folder
  // was made.
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(fs::is_empty(parent()));
}

TEST_F(ProvisionCommandsTest, ACloneJobReportsProgressAndEndsWithTheCataloguedRepository) {
  start();
  const Json first = ok("clone_repository_start", {{"request", clone_request("copy")}});
  ASSERT_TRUE(first.is_string());
  const std::string job_id = first.get<std::string>();
  EXPECT_TRUE(job_id.starts_with("job-")) << job_id;
  // Four characters of prefix and 36 of identifier make 40.
  EXPECT_EQ(job_id.size(), 4u + 36u) << job_id;

  const auto events = wait_final(job_id);
  ASSERT_GE(events.size(), 2u);
  // Every event but the last must be "running", so a job reports a final state once and nothing
  // after it.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].at("state"), "running") << events[i].dump();
    EXPECT_EQ(events[i].at("kind"), "clone");
  }
  const Json& last = events.back();
  ASSERT_EQ(last.at("state"), "succeeded") << last.dump();
  EXPECT_EQ(last.at("percent"), 100);
  EXPECT_FALSE(last.contains("error"));
  const Json& repository = last.at("repository");
  EXPECT_EQ(fs::canonical(repository.at("pathAlias").get<std::string>()), parent() / "copy");
  EXPECT_TRUE(fs::exists(parent() / "copy" / "dir" / "b.txt"));

  // The outer value tells whether the lookup worked, the inner one whether the identifier was
  // found; both are needed.
  auto listed = core_->catalogue().get(repository.at("id").get<std::string>());
  ASSERT_TRUE(listed.has_value() && listed->has_value()) << "the clone is in the catalogue";

  // Only "url" and "parentDirectory": every option off and the folder named
  // after the URL.
  const Json second =
      ok("clone_repository_start", {{"request", {{"url", bare_path().string()}, {"parentDirectory", parent().string()}}}});
  ASSERT_TRUE(second.is_string());
  // The new job must get an identifier of its own, though it clones from the same source.
  EXPECT_NE(second, first);
  EXPECT_EQ(wait_final(second.get<std::string>()).back().at("state"), "succeeded");
  // The bare repository's folder is "origin.git", and the clone's default folder drops the suffix
  // to become "origin".
  EXPECT_TRUE(fs::exists(parent() / "origin" / "a.txt"));
  // Git keeps this file only in a repository with truncated history, so its absence means the full
  // history is there.
  EXPECT_FALSE(fs::exists(parent() / "origin" / ".git" / "shallow"));

  // Once a job has ended its identifier is unknown.
  EXPECT_EQ(ok("provisioning_cancel", {{"jobId", job_id}}), Json(false));
}

TEST_F(ProvisionCommandsTest, ACloneIntoAnExistingFolderIsRefusedWithTheErrorJson) {
  start();
  fs::create_directory(parent() / "taken");
  // The refusal is the answer to the start command itself, so there is no job identifier to wait
  // on. Even an empty folder counts as taken.
  const Json refused = error("clone_repository_start", {{"request", clone_request("taken")}});
  EXPECT_EQ(refused.at("code"), "KVR-OPERATION-0002");
  EXPECT_EQ(refused.at("whatHappened"),
            "\"" + (parent() / "taken").string() + "\" already exists; choose another name or remove it first");
  for (const char* key : {"code", "summary", "whatHappened", "whatRemainsSafe", "recommendedAction"}) {
    EXPECT_TRUE(refused.contains(key)) << key;
  }
  EXPECT_TRUE(host_.events().empty()) << "a refused clone starts no job";
}

TEST_F(ProvisionCommandsTest, CreateWithOnlyTheRequiredKeysMakesAnEmptyRepositoryOnMain) {
  start();
  const Json repository = ok("create_repository", {{"request", {{"parentDirectory", parent().string()}, {"name", "fresh"}}}});
  ASSERT_TRUE(repository.is_object());
  const fs::path made = parent() / "fresh";
  EXPECT_EQ(fs::canonical(repository.at("pathAlias").get<std::string>()), made);
  kovra_testing::GitRepo opened(made, source_.shared_home());
  // symbolic-ref reads the branch name even when that branch has no commit yet, whereas the
  // rev-parse below must fail in that state. Together they show an unborn main.
  EXPECT_EQ(opened.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_NE(opened.git_result({"rev-parse", "--verify", "-q", "HEAD"}).exit_code, 0) << "no commit was made";
  // A set makes the comparison independent of the order in which the directory is listed.
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(made)) entries.insert(entry.path().filename().string());
  EXPECT_EQ(entries, std::set<std::string>{".git"}) << "no starter files";
  EXPECT_TRUE(host_.events().empty()) << "creating a repository emits no events";

  // The same request again now meets the folder made by the first one.
  const Json again =
      error("create_repository", {{"request", {{"parentDirectory", parent().string()}, {"name", "fresh"}}}});
  EXPECT_EQ(again.at("whatHappened"),
            "\"" + made.string() + "\" already exists; choose another name or remove it first");
}

TEST_F(ProvisionCommandsTest, DiscoverListsFoundRepositoriesAndRefusesAMissingRoot) {
  start();
  ASSERT_TRUE(fs::create_directories(parent() / "nested" / "deeper"));
  // Cloned with git directly and not through a command, so the catalogue does not know it and
  // alreadyAdded must be false.
  source_.git({"clone", "--quiet", bare_path().string(), (parent() / "nested" / "deeper" / "found").string()});

  const Json job = ok("discover_repositories_start", {{"request", {{"root", parent().string()}, {"maxDepth", 50}}}});
  ASSERT_TRUE(job.is_string());
  EXPECT_TRUE(job.get<std::string>().starts_with("job-"));
  const auto events = wait_final(job.get<std::string>());
  const Json& last = events.back();
  ASSERT_EQ(last.at("state"), "succeeded") << last.dump();
  EXPECT_EQ(last.at("kind"), "discover");
  // Exactly one, because the bare source lies in another temporary folder, outside the searched
  // root.
  ASSERT_EQ(last.at("found").size(), 1u) << last.dump();
  EXPECT_EQ(last.at("found")[0].at("name"), "found");
  EXPECT_EQ(last.at("found")[0].at("alreadyAdded"), false);

  const fs::path missing = parent() / "missing";
  // maxDepth is left out here, so the request decodes without it and the refusal concerns the root
  // alone.
  const Json refused = error("discover_repositories_start", {{"request", {{"root", missing.string()}}}});
  EXPECT_EQ(refused.at("whatHappened"), "\"" + missing.string() + "\" does not exist");
}

TEST_F(ProvisionCommandsTest, CancellingAnUnknownJobRepliesFalse) {
  start();
  // An unknown job is a successful answer of false, not an error.
  EXPECT_EQ(call("provisioning_cancel", {{"jobId", "job-never-issued"}}), Answer::ok("false"));
}

TEST_F(ProvisionCommandsTest, CancellingARunningCloneRepliesTrueAndTheJobReportsCancelled) {
  // A git whose clone keeps reporting progress for several seconds.
  kovra_testing::FakeGit slow(
      "for a; do last=$a; done\n"
      "case \" $* \" in *\" clone \"*)\n"
      "  mkdir -p \"$last\"\n"
      "  i=0; while [ $i -lt 200 ]; do printf 'Receiving objects: %d%% (%d/200)\\r' $((i/2)) $i >&2; sleep 0.05;"
      " i=$((i+1)); done; exit 0;;\n"
      "esac\nexec \"$G\" \"$@\"\n");
  // The script makes the target folder first, then prints 200 steps 0.05 s apart, about 10 s in
  // all; step 50 reads "25% (50/200)". Calls that are not a clone are passed on to the program in
  // $G.
  start(slow.program());
  const Json job = ok("clone_repository_start", {{"request", clone_request("slow")}});
  ASSERT_TRUE(job.is_string());
  const std::string job_id = job.get<std::string>();

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool receiving = false;
  while (!receiving && std::chrono::steady_clock::now() < until) {
    // Events without a phase yield an empty string here and are passed over. Cancelling only after
    // this phase was seen means git is running and its folder has been made, so the removal check
    // below has something to prove.
    for (const auto& e : job_events(job_id)) receiving = receiving || e.value("phase", "") == "Receiving objects";
    if (!receiving) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(receiving) << "the stand-in git never reported progress";

  EXPECT_EQ(call("provisioning_cancel", {{"jobId", job_id}}), Answer::ok("true"));
  // The cancel's answer does not wait for the job to end, so the outcome is taken from its final
  // event.
  const auto events = wait_final(job_id);
  EXPECT_EQ(events.back().at("state"), "cancelled") << events.back().dump();
  EXPECT_FALSE(fs::exists(parent() / "slow")) << "the folder the job made is removed";
  // The job has ended by now, so a second cancel finds nothing to stop.
  EXPECT_EQ(call("provisioning_cancel", {{"jobId", job_id}}), Answer::ok("false"));
}

}  // namespace
}  // namespace kovra_desktop_lib::testing
