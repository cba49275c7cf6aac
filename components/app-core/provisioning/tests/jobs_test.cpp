/*
 * Tests the parts of repository provisioning that can be checked without running a job: cancel
 * flags, job identifiers, ownership of a new destination folder, folder rules, request decoding
 * and the JSON form of progress events. The tests share no state. Those that touch the disk work
 * in their own TempDir, and the one that depends on the home folder sets it through ScopedEnv.
 * Most refusals are compared with the exact message or an error code, so rewording a message in
 * the provisioning code has to be matched here.
 */
#include "app_core/provisioning/jobs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app_core/provisioning/progress_event.hpp"
#include "app_core/provisioning/requests.hpp"
#include "git_domain/kvr_error.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app_core::provisioning;
using kovra_testing::ScopedEnv;
using kovra_testing::TempDir;

TEST(JobRegistry, CancelReachesOnlyRegisteredJobsAndTheGuardUnregisters) {
  auto registry = std::make_shared<JobRegistry>();
  // The result of cancel() tells whether the identifier is registered at that moment. It says
  // nothing about whether a job has stopped.
  EXPECT_FALSE(registry->cancel("job-never-issued"));
  {
    auto guard = JobRegistry::begin(registry, "job-1");
    EXPECT_FALSE(guard.flag()->load());
    EXPECT_TRUE(registry->cancel("job-1"));
    // A repeated cancel still returns true, because the answer follows the registration and not a
    // change of the flag.
    EXPECT_TRUE(registry->cancel("job-1"));
    EXPECT_TRUE(guard.flag()->load());
    // The registration has to travel with the move. If the moved-from guard kept it or ended it
    // early, a job handed to another thread could no longer be cancelled. Both guards end at the
    // closing brace, after which the entry must be gone.
    auto moved = std::move(guard);  // the worker takes it over
    EXPECT_TRUE(registry->contains("job-1"));
  }
  EXPECT_FALSE(registry->contains("job-1"));
  EXPECT_FALSE(registry->cancel("job-1"));
}

TEST(JobRegistry, RegisteringAnIdentifierAgainReplacesItsFlag) {
  JobRegistry registry;
  auto first = registry.register_job("job-x");
  auto second = registry.register_job("job-x");
  EXPECT_TRUE(registry.cancel("job-x"));
  // The earlier holder keeps a valid flag, but the identifier no longer leads to it, so a cancel
  // sets the second flag only.
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
}

TEST(JobIds, AreJobAndAVersionFourUuid) {
  const auto id = new_job_id();
  // "job-" takes 4 characters and the UUID text 36: 32 hex digits and 4 hyphens. This has to be an
  // ASSERT because a shorter identifier would make the index below run past its end.
  ASSERT_EQ(id.size(), 4u + 36u) << id;
  EXPECT_TRUE(id.starts_with("job-"));
  // The version digit opens the third group of the 8-4-4-4-12 form, at offset 8 + 1 + 4 + 1 = 14
  // in the UUID and so at index 18 of the identifier.
  EXPECT_EQ(id[4 + 14], '4');
  EXPECT_NE(id, new_job_id());
}

TEST(OwnedDestination, IsRemovedUnlessReleased) {
  TempDir parent;
  {
    auto owned = OwnedDestination::claim(parent / "a");
    ASSERT_TRUE(owned.has_value());
    // The nested file makes the claimed folder non-empty, so the test passes only if the
    // destructor removes the whole tree.
    kovra_testing::write_file(parent / "a/deep/file", "x");
  }
  EXPECT_FALSE(fs::exists(parent / "a"));
  {
    auto owned = OwnedDestination::claim(parent / "b");
    ASSERT_TRUE(owned.has_value());
    // release() hands back the path and ends the duty to remove it, which is why the folder
    // outlives the scope.
    EXPECT_EQ(owned->release(), parent / "b");
  }
  EXPECT_TRUE(fs::is_directory(parent / "b"));
}

TEST(OwnedDestination, AnExistingFolderIsRefusedAndLeftAlone) {
  TempDir parent;
  kovra_testing::write_file(parent / "taken/keep.txt", "mine");
  auto owned = OwnedDestination::claim(parent / "taken");
  ASSERT_FALSE(owned.has_value());
  EXPECT_EQ(owned.error().what_happened(),
            "\"" + (parent / "taken").string() + "\" already exists; choose another name or remove it first");
  // A refused claim must not own the folder; otherwise cleaning up after the failure would delete
  // files that were there before.
  EXPECT_EQ(kovra_testing::read_file(parent / "taken/keep.txt"), "mine");

  // A claim creates only the last component of the path. With the parent absent it fails with the
  // system's reason, and no part of the path is left behind.
  auto nested = OwnedDestination::claim(parent / "missing/child");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().what_happened(),
            "\"" + (parent / "missing/child").string() + "\" could not be created: No such file or directory");
  EXPECT_FALSE(fs::exists(parent / "missing"));
}

TEST(FolderRules, ExpandHome) {
  ScopedEnv env({{"HOME", "/home/ada"}, {"USERPROFILE", std::nullopt}});
  EXPECT_EQ(expand_home("  ~/src  "), fs::path("/home/ada/src"));
  EXPECT_EQ(expand_home("~"), fs::path("/home/ada"));
  // The tilde is expanded only when it stands alone or is followed by a slash. The form with a
  // user name stays literal.
  EXPECT_EQ(expand_home("~bob/src"), fs::path("~bob/src"));
  EXPECT_EQ(expand_home(" /abs "), fs::path("/abs"));
  ScopedEnv windows({{"HOME", std::nullopt}, {"USERPROFILE", "/users/ada"}});
  EXPECT_EQ(expand_home("~/x"), fs::path("/users/ada/x"));
  // The environments nest: HOME is still unset from the scope above, so neither variable is left
  // and "~" comes back unchanged.
  ScopedEnv none({{"USERPROFILE", std::nullopt}});
  EXPECT_EQ(expand_home("~"), fs::path("~"));
}

TEST(FolderRules, NewDirectoryNames) {
  // An empty message marks a name that must be accepted. Surrounding blanks do not hide a bad
  // name: " . " is refused like "." and " -x" like "-x".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "a folder name is required"},
      {"   ", "a folder name is required"},
      {"..", "that folder name is not usable"},
      {" . ", "that folder name is not usable"},
      {"a/b", "the folder name must be a single name, not a path"},
      {"a\\b", "the folder name must be a single name, not a path"},
      {" -x", "a folder name cannot start with \"-\""},
      {"my.repo", ""},
      {"  spaced name ", ""},
  };
  for (const auto& [name, message] : cases) {
    const auto checked = validate_new_directory_name(name);
    if (message.empty()) {
      EXPECT_TRUE(checked.has_value()) << name;
    } else {
      ASSERT_FALSE(checked.has_value()) << name;
      EXPECT_EQ(checked.error().code(), "KVR-OPERATION-0002");
      EXPECT_EQ(checked.error().what_happened(), message) << name;
    }
  }
}

TEST(FolderRules, ExistingParent) {
  TempDir dir;
  kovra_testing::write_file(dir / "file", "x");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");

  auto blank = resolve_existing_parent("  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().what_happened(), "choose a folder to clone into");

  auto file = resolve_existing_parent((dir / "file").string());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().what_happened(), "\"" + (dir / "file").string() + "\" is not an existing folder");

  auto missing = resolve_existing_parent((dir / "nope").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(missing.error().what_happened(), "\"" + (dir / "nope").string() + "\" does not exist");

  auto link = resolve_existing_parent((dir / "link").string());
  ASSERT_TRUE(link.has_value());
  // The link is resolved to its target. The expected path is made canonical as well, since the
  // temporary folder may itself lie behind a link.
  EXPECT_EQ(*link, fs::canonical(dir / "real"));
}

TEST(FolderRules, AFolderThatCannotBeEnteredIsAPermissionError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  fs::create_directories(dir / "locked/inner");
  fs::permissions(dir / "locked", fs::perms::none);
  auto checked = require_existing_dir(dir / "locked/inner", "label");
  // Access is restored before the first ASSERT, which could leave the test early with a folder
  // that TempDir cannot empty.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "KVR-REPO-DISCOVERY-0006");
  // Being unable to look inside a folder must not be reported as the folder being missing.
  EXPECT_NE(checked.error().what_happened().find("Permission denied"), std::string::npos);
}

// The error is a fragment to look for in the message, and "*" accepts any refusal whatever its
// wording.
struct DecodeCase {
  std::string name;
  std::string json;
  std::string error;  // empty: decodes
};

TEST(Requests, DecodingRules) {
  // A request may also be an array of values in field order. Two values are enough, as the rest
  // take their defaults, while the array of ten is refused.
  const std::vector<DecodeCase> cases = {
      {"MissingParent", R"({"url":"https://h/r.git"})", "missing field `parentDirectory`"},
      {"DuplicateKey", R"({"url":"a","url":"b","parentDirectory":"/p"})", "duplicate field `url`"},
      {"WrongType", R"({"url":"a","parentDirectory":"/p","depth":"1"})", "invalid type"},
      {"NotARecord", R"("text")", "struct CloneJobRequest"},
      {"TooLongArray", R"(["u","/p",null,null,false,false,false,[],false,1])", "*"},
      {"ShortArray", R"(["u","/p"])", ""},
      {"UnknownKeysIgnored", R"({"url":"u","parentDirectory":"/p","colour":1})", ""},
  };
  for (const auto& c : cases) {
    auto decoded = decode_clone_request_text(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().what_happened();
      EXPECT_EQ(decoded->url, "u");
      EXPECT_FALSE(decoded->lfs);
      EXPECT_TRUE(decoded->sparse_paths.empty());
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      if (c.error != "*") {
        EXPECT_NE(decoded.error().what_happened().find(c.error), std::string::npos)
            << c.name << ": " << decoded.error().what_happened();
      }
    }
  }
}

TEST(Requests, CreateDefaultsAndRefusesANullBranch) {
  auto minimal = decode_create_request(nlohmann::ordered_json::parse(R"({"parentDirectory":"/p","name":"n"})"));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->initial_branch, "main");
  EXPECT_FALSE(minimal->initial_commit);
  EXPECT_FALSE(minimal->gitignore.has_value());

  // An absent key and a null differ here: without the key the branch is "main", but an explicit
  // null is a type error.
  auto null_branch =
      decode_create_request(nlohmann::ordered_json::parse(R"({"parentDirectory":"/p","name":"n","initialBranch":null})"));
  ASSERT_FALSE(null_branch.has_value());
  EXPECT_NE(null_branch.error().what_happened().find("invalid type"), std::string::npos)
      << null_branch.error().what_happened();

  // For the optional depth, by contrast, null is accepted and leaves the value unset.
  auto discover = decode_discover_request(nlohmann::ordered_json::parse(R"({"root":"~","maxDepth":null})"));
  ASSERT_TRUE(discover.has_value());
  EXPECT_FALSE(discover->max_depth.has_value());
}

TEST(ProgressEvents, AbsentFieldsAreLeftOut) {
  auto clone = report("job-1", "clone", "running");
  clone.percent = 5;
  EXPECT_EQ(to_json(clone).dump(), R"({"jobId":"job-1","kind":"clone","state":"running","percent":5})");

  auto discover = report("job-2", "discover", "succeeded");
  // An empty list is still written as "found":[], which keeps a search without results apart from
  // an event that carries no list.
  discover.found = std::vector<DiscoveredRepositoryDto>{};
  EXPECT_EQ(to_json(discover).dump(), R"({"jobId":"job-2","kind":"discover","state":"succeeded","found":[]})");

  auto failed = report("job-3", "clone", "failed");
  failed.error = git_domain::KvrError::invalid_input("x");
  failed.found = std::vector<DiscoveredRepositoryDto>{{"/r", "r", true, false}};
  // The error was assigned before the list but is written after it: the order of keys is fixed by
  // to_json, not by the order of assignment.
  EXPECT_EQ(to_json(failed).dump(),
            R"({"jobId":"job-3","kind":"clone","state":"failed","found":[{"path":"/r","name":"r","isBare":true,)"
            R"("alreadyAdded":false}],"error":{"code":"KVR-OPERATION-0002","summary":"The request was invalid.",)"
            R"("whatHappened":"x","whatRemainsSafe":"Nothing was executed.","recommendedAction":"Correct the input )"
            R"(and retry."}})");
}

}  // namespace
