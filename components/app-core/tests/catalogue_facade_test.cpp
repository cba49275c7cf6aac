// The catalogue commands through a real core: adding, listing and removing
// folders, and opening submodules of a catalogued repository as entries of
// their own, with every refusal of a path that is not a declared,
// initialised submodule inside its parent.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>
#include <string>

#include "app_core_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"

namespace app_core {
namespace {

namespace fs = std::filesystem;
using git_domain::RepositoryType;
using testing::CoreTest;

// Two separate repositories that a test can use side by side or nest, with dep_ cloned into
// parent_ as a submodule.
class CatalogueFacade : public CoreTest {
 protected:
  // The parent gets the dependency as an initialised submodule at lib/dep.
  void add_submodule() {
    dep_.commit_file("dep.txt", "dep\n", "dep first");
    parent_.commit_file("a.txt", "a\n", "first");
    // Git refuses local file paths as submodule sources by default. The option lifts that for this
    // one command, and without it the add would fail.
    parent_.git({"-c", "protocol.file.allow=always", "submodule", "add", dep_.path().string(), "lib/dep"});
    parent_.commit("add dep");
  }

  kovra_testing::GitRepo parent_;
  kovra_testing::GitRepo dep_;
  // Built from parent_.home(), so it has to come after parent_. The one home then applies to the
  // work in both repositories.
  kovra_testing::ScopedHome home_{parent_.home()};
};

TEST_F(CatalogueFacade, AddListRemove) {
  parent_.commit_file("a.txt", "a\n", "first");
  dep_.commit_file("b.txt", "b\n", "first");
  start();
  auto first = core_->catalogue_add(parent_.path().string());
  ASSERT_TRUE(first.has_value()) << first.error().debug_string();
  // The stored path is the resolved one, so the expected path is resolved as well. A temporary
  // folder may lie behind a symbolic link.
  EXPECT_EQ(fs::path(first->path_alias), fs::canonical(parent_.path()));
  auto second = core_->catalogue_add(dep_.path().string());
  ASSERT_TRUE(second.has_value());

  auto again = core_->catalogue_add(parent_.path().string());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "KVR-REPO-DISCOVERY-0002");

  // The data folder exists but is not a repository, which has a different code from the duplicate
  // above.
  auto not_repo = core_->catalogue_add((data_.path()).string());
  ASSERT_FALSE(not_repo.has_value());
  EXPECT_EQ(not_repo.error().code(), "KVR-REPO-DISCOVERY-0003");

  auto listed = core_->catalogue_list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);

  auto removed = core_->catalogue_remove(first->id);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  // Removing an unknown id is not an error: the call succeeds and returns false, so a repeated
  // removal does no harm.
  auto twice = core_->catalogue_remove(first->id);
  ASSERT_TRUE(twice.has_value());
  EXPECT_FALSE(*twice);
  listed = core_->catalogue_list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, second->id);
}

TEST_F(CatalogueFacade, ListRefreshesRemotesAndKeepsAnUnreadableEntry) {
  parent_.commit_file("a.txt", "a\n", "first");
  dep_.commit_file("b.txt", "b\n", "first");
  start();
  const auto parent = add(parent_);
  const auto dep = add(dep_);
  // Added after cataloguing, so the stored record has no remote. It can show up in the list only
  // if listing reads the repository again.
  parent_.git({"remote", "add", "origin", "https://example.test/parent.git"});
  fs::remove_all(dep_.path());  // the folder is gone: its refresh fails

  auto listed = core_->catalogue_list();
  ASSERT_TRUE(listed.has_value()) << listed.error().debug_string();
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& record : *listed) {
    if (record.id == parent.id) {
      ASSERT_EQ(record.remotes.size(), 1u);
      EXPECT_EQ(record.remotes[0].name, "origin");
    } else {
      // The whole record is compared: a failed refresh must not clear fields or drop the entry.
      EXPECT_EQ(record, dep) << "listed as stored";
    }
  }
}

TEST_F(CatalogueFacade, ListRefreshesEveryEntryInItsStoredPlace) {
  // More entries than remotes are re-read at once, each given a remote of
  // its own after it was catalogued, and one that can no longer be read:
  // every entry comes back with its own remotes, in the order of the store.
  constexpr int kEntries = 11;
  std::vector<std::unique_ptr<kovra_testing::GitRepo>> repos;
  for (int i = 0; i < kEntries; ++i) {
    repos.push_back(std::make_unique<kovra_testing::GitRepo>());
    repos.back()->commit_file("a.txt", "a\n", "first");
  }
  start();
  std::vector<git_domain::Repository> stored;
  for (const auto& repo : repos) stored.push_back(add(*repo));
  for (int i = 0; i < kEntries; ++i) {
    // Entry 5 gets no remote, and its folder is removed below. It lies in the middle, so a failure
    // that shifted the later results would show.
    if (i == 5) continue;
    repos[i]->git({"remote", "add", "origin", "https://example.test/project-" + std::to_string(i) + ".git"});
  }
  fs::remove_all(repos[5]->path());
  // Read straight from the catalogue, without the refresh, as the reference for the order.
  const auto order = core_->catalogue().list();
  ASSERT_TRUE(order.has_value());

  auto listed = core_->catalogue_list();
  ASSERT_TRUE(listed.has_value()) << listed.error().debug_string();
  ASSERT_EQ(listed->size(), order->size());
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const auto& record = (*listed)[i];
    EXPECT_EQ(record.id, (*order)[i].id) << "entry " << i;
    // Finds which repository the record was made from. Its position n is also the number in the
    // remote's address, so entry 7 must carry project-7 and a result written to a neighbour's
    // place is caught.
    const auto made = std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.id == record.id; });
    ASSERT_NE(made, stored.end());
    const auto n = made - stored.begin();
    if (n == 5) {
      EXPECT_EQ(record, *made) << "the unreadable entry is listed as stored";
      continue;
    }
    ASSERT_EQ(record.remotes.size(), 1u) << "entry " << n;
    EXPECT_EQ(record.remotes[0].url_redacted, "https://example.test/project-" + std::to_string(n) + ".git");
  }
}

TEST_F(CatalogueFacade, WithoutGitListingReadsTheStoreAndAddingFails) {
  parent_.commit_file("a.txt", "a\n", "first");
  start({}, /*with_git=*/false);
  // The fixture opens the folder with the system git itself, so an entry can exist although this
  // core has no git.
  const auto parent = add(parent_);
  parent_.git({"remote", "add", "origin", "https://example.test/parent.git"});
  auto listed = core_->catalogue_list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  // Equal to the record from before the remote was added: without git the list is the stored
  // state, not an error.
  EXPECT_EQ(listed->front(), parent);

  auto added = core_->catalogue_add(dep_.path().string());
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().code(), "KVR-GIT-RUNTIME-0008");
  // The path is not even a submodule here, yet the code is the one for missing git, so that check
  // comes before any look at the path.
  auto sub = core_->catalogue_open_submodule(parent.id, "lib/dep");
  ASSERT_FALSE(sub.has_value());
  EXPECT_EQ(sub.error().code(), "KVR-GIT-RUNTIME-0008");
}

TEST_F(CatalogueFacade, OpensADeclaredSubmoduleAndUpdatesTheSameEntryTheSecondTime) {
  add_submodule();
  start();
  const auto parent = add(parent_);

  auto opened = core_->catalogue_open_submodule(parent.id, "lib/dep");
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  EXPECT_EQ(opened->type, RepositoryType::Submodule);
  EXPECT_EQ(opened->parent_repository_id, parent.id);
  EXPECT_EQ(opened->parent_submodule_path, "lib/dep");
  EXPECT_EQ(fs::path(opened->path_alias), fs::canonical(parent_.path() / "lib/dep"));

  // Opening twice is an update, not a duplicate error as with catalogue_add: the id stays, and the
  // list holds the parent and one submodule.
  auto again = core_->catalogue_open_submodule(parent.id, "lib/dep");
  ASSERT_TRUE(again.has_value()) << again.error().debug_string();
  EXPECT_EQ(again->id, opened->id);
  EXPECT_EQ(core_->catalogue_list()->size(), 2u);
}

TEST_F(CatalogueFacade, AFolderCataloguedOnItsOwnKeepsItsIdAndBecomesTheSubmodule) {
  add_submodule();
  start();
  const auto parent = add(parent_);
  // Catalogued by its plain path first, so the entry starts out without a link to the parent.
  auto own = core_->catalogue_add((parent_.path() / "lib/dep").string());
  ASSERT_TRUE(own.has_value()) << own.error().debug_string();
  // Set to something that opening as a submodule could lose. It has to survive together with the
  // id and the display name, while the type and the parent change.
  ASSERT_TRUE(core_->catalogue().set_monitoring(own->id, true).has_value());

  auto opened = core_->catalogue_open_submodule(parent.id, "lib/dep");
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  EXPECT_EQ(opened->id, own->id);
  EXPECT_EQ(opened->display_name, own->display_name);
  EXPECT_TRUE(opened->monitoring_enabled);
  EXPECT_EQ(opened->type, RepositoryType::Submodule);
  EXPECT_EQ(opened->parent_repository_id, parent.id);
  auto stored = core_->catalogue().get(own->id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // The returned record must match what was written, so the link to the parent is stored and not
  // just filled in for the reply.
  EXPECT_EQ(**stored, *opened);
}

struct RefusalCase {
  // Becomes the ending of the test name, where GoogleTest accepts only letters, digits and
  // underscores, and it must be unique in the table.
  std::string name;
  std::string path;
  std::string message;
};

class SubmoduleRefusal : public CatalogueFacade, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SubmoduleRefusal, IsInvalidInputAndWritesNothing) {
  add_submodule();
  start();
  const auto parent = add(parent_);
  auto refused = core_->catalogue_open_submodule(parent.id, GetParam().path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "KVR-OPERATION-0002");
  // The table cases share one error code, so the text is what tells a path outside the parent from
  // an undeclared one.
  EXPECT_NE(refused.error().what_happened().find(GetParam().message), std::string::npos) << refused.error().debug_string();
  // Only the parent is listed: a refusal leaves no entry behind.
  EXPECT_EQ(core_->catalogue_list()->size(), 1u);
}

constexpr const char* kOutside = "submodule path must stay inside its parent repository";
constexpr const char* kUndeclared = "the path is not a declared submodule of this repository";

// Any ".." is refused as outside, even in "lib/../lib/dep", which leads back to the real
// submodule. The other spellings must equal the declared "lib/dep" character for character, so a
// trailing slash or a leading "./" makes the path undeclared. "lib" is a real folder that merely
// contains the submodule, and the empty path means the parent itself.
INSTANTIATE_TEST_SUITE_P(Table, SubmoduleRefusal,
                         ::testing::Values(RefusalCase{"absolute", "/lib/dep", kOutside},
                                           RefusalCase{"parentDir", "../dep", kOutside},
                                           RefusalCase{"innerParentDir", "lib/../lib/dep", kOutside},
                                           RefusalCase{"trailingSeparator", "lib/dep/", kUndeclared},
                                           RefusalCase{"dotPrefix", "./lib/dep", kUndeclared},
                                           RefusalCase{"plainFolder", "lib", kUndeclared},
                                           RefusalCase{"parentItself", "", kUndeclared}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CatalogueFacade, UninitialisedSubmoduleAndUnknownParentAreRefused) {
  add_submodule();
  // Deinit empties the working folder but leaves the entry in .gitmodules. The path is therefore
  // still declared, and the refusal has to come from the later check for an initialised submodule.
  parent_.git({"submodule", "deinit", "-f", "lib/dep"});
  start();
  const auto parent = add(parent_);
  auto refused = core_->catalogue_open_submodule(parent.id, "lib/dep");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().what_happened().find("initialize the submodule before opening it"), std::string::npos)
      << refused.error().debug_string();

  // The path would be a good one, but the parent id is unknown. This has its own code, distinct
  // from that of a refused path.
  auto unknown = core_->catalogue_open_submodule("nope", "lib/dep");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "KVR-REPO-DISCOVERY-0001");
}

}  // namespace
}  // namespace app_core
