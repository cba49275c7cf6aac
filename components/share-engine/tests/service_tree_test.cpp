// The share tree, search, manifest and review snapshot over a real temporary
// repository whose remote-tracking branch was fetched from an upstream
// repository. The upstream trees are written with `git mktree -z`, so names
// that no checkout could hold (invalid UTF-8, a tab, a gitlink) are real
// entries of the snapshot.

#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "service_fixture.hpp"
#include "tree.hpp"

namespace share_test {
namespace {

using git_domain::sharing::SharePathState;
using git_domain::sharing::ShareRule;
using git_domain::sharing::ShareRuleKind;
using st::SharePathBlockReason;
using st::ShareTreeEntryKind;

// Git prints each object id with a newline after it. The ids are spliced into `mktree` entries and
// compared with the oids the service returns, so every trailing CR or LF has to go first.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// `dir` defaults to true, so a rule for a single file has to pass false, as the README.md and
// docs/b.md rules do.
ShareRule include(std::string path, bool dir = true) { return ShareRule{std::move(path), ShareRuleKind::Include, dir}; }
ShareRule exclude(std::string path, bool dir = true) { return ShareRule{std::move(path), ShareRuleKind::Exclude, dir}; }

class ShareTreeTest : public ServiceFixture {
 protected:
  // Builds the snapshot from the leaves up, since a tree entry names its child by id and the child
  // must therefore be written first. The base SetUp runs before any of it. The local repository
  // fetches last, once main already points at the snapshot commit.
  void SetUp() override {
    ServiceFixture::SetUp();
    auto& up = upstream;
    const auto blob = [&](const std::string& content) {
      return trimmed(up.git({"hash-object", "-w", "--stdin"}, content));
    };
    // With `-z`, `mktree` ends each entry at a NUL and takes the name bytes as they are. The first
    // tab ends the mode, type and id, so a second tab, as in "tab\tname", belongs to the name.
    const auto tree = [&](const std::vector<std::string>& entries) {
      std::string input;
      for (const auto& e : entries) input += e + '\0';
      return trimmed(up.git({"mktree", "-z"}, input));
    };
    const std::string gitlink_target = up.commit_file("seed.txt", "seed", "seed");
    const std::string gen = tree({"100644 blob " + blob("generated") + "\tx.c"});
    // One entry of each mode: folder, symlink (120000, whose blob holds the link target "main.c"),
    // plain file and gitlink (160000, naming a commit instead of a blob).
    const std::string src = tree({"040000 tree " + gen + "\tgen", "120000 blob " + blob("main.c") + "\tlink",
                                  "100644 blob " + blob("int main;") + "\tmain.c",
                                  "160000 commit " + gitlink_target + "\tsub"});
    // Only a.md (5 bytes) and b.md (6 bytes) can be shared. The other three are blocked, each for
    // its own reason: an invalid UTF-8 byte, a trailing dot and a control character. Several
    // counts below rest on this 2 to 3 split.
    const std::string docs =
        tree({"100644 blob " + blob("alpha") + "\ta.md", "100644 blob " + blob("bravo!") + "\tb.md",
              "100644 blob " + blob("x") + "\tf\xFFo", "100644 blob " + blob("y") + "\tname.",
              "100644 blob " + blob("z") + "\ttab\tname"});
    const std::string bad_dir = tree({"100644 blob " + blob("i") + "\tinner.txt"});
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and the "d" of "dir" is one.
    root_tree = tree({"100644 blob " + blob("# readme") + "\tREADME.md", "040000 tree " + bad_dir + "\tbad\xFF" "dir",
                      "040000 tree " + docs + "\tdocs", "040000 tree " + src + "\tsrc"});
    source_commit = trimmed(up.git({"commit-tree", root_tree, "-m", "snapshot"}));
    // Points main straight at the snapshot without a checkout, which could not hold some of these
    // names.
    up.git({"update-ref", "refs/heads/main", source_commit});

    local.git({"remote", "add", "origin", up.path().string()});
    // The fetch creates refs/remotes/origin/main and copies the snapshot objects, so the service
    // can read everything from the local repository.
    local.git({"fetch", "origin"});
  }

  std::vector<std::string> names(const std::vector<st::ShareTreeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.display_name);
    return out;
  }

  // Each listing gets the request id "list-1", the id the cancel test later passes to
  // `tree_cancel`. Leaving `dir` unset asks for the root folder.
  share_engine::types::ShareTreeRequest tree_request(std::optional<std::string> dir, std::vector<ShareRule> rules = {}) {
    share_engine::types::ShareTreeRequest r;
    r.source_oid = source_commit;
    r.dir = std::move(dir);
    r.request_id = "list-1";
    r.rules = std::move(rules);
    return r;
  }

  share_engine::types::ShareManifestRequest manifest_request(std::vector<ShareRule> rules,
                                                             std::optional<std::uint32_t> sample = std::nullopt) {
    return {source_commit, std::move(rules), sample};
  }

  kovra_testing::GitRepo upstream;
  kovra_testing::GitRepo local{kovra_testing::GitRepo::Options{}};
  // Members are built in declaration order, and both this and `cli` take their paths from `local`,
  // so `local` has to stay above them.
  kovra_testing::ScopedHome home{local.home()};
  git_native_adapter::GitCli cli{"git", local.path()};
  std::string root_tree;
  std::string source_commit;
};

TEST_F(ShareTreeTest, ReviewSnapshotPinsTheFetchedRemoteTrackingBranch) {
  auto full = service->source_review_snapshot(cli, "origin", "refs/heads/main");
  auto short_name = service->source_review_snapshot(cli, "origin", "main");
  ASSERT_TRUE(full) << full.error().debug_string();
  ASSERT_TRUE(short_name) << short_name.error().debug_string();
  // The full and the short spelling of the branch both come back as refs/heads/main, so callers
  // can compare snapshots without regard to how the branch was typed.
  EXPECT_EQ(full->remote_name, "origin");
  EXPECT_EQ(full->source_branch, "refs/heads/main");
  EXPECT_EQ(short_name->source_branch, "refs/heads/main");
  EXPECT_EQ(full->source_oid, source_commit);
  EXPECT_EQ(full->tree_oid, root_tree);
  // The time differs on each run, so the test only asks that it parses.
  EXPECT_TRUE(git_domain::time::parse_iso8601(full->fetched_at));

  auto missing = service->source_review_snapshot(cli, "origin", "nope");
  ASSERT_FALSE(missing);
  // The message names the remote-tracking ref that was looked up: remote "origin" and branch
  // "nope" give refs/remotes/origin/nope.
  EXPECT_EQ(missing.error().what_happened(),
            "\"refs/remotes/origin/nope\" is not in this repository; fetch the remote before reviewing it");
}

TEST_F(ShareTreeTest, RootPageWithoutDraftRulesShowsEveryProjectableEntryAsNotShared) {
  auto page = service->tree_children(cli, tree_request(std::nullopt));
  ASSERT_TRUE(page) << page.error().debug_string();
  // Entries come in byte order, so the capital R sorts before the lower-case names. The bad byte
  // is shown as the four characters \xFF, which keeps the display name printable.
  EXPECT_EQ(names(page->entries), (std::vector<std::string>{"README.md", "bad\\xFFdir", "docs", "src"}));
  EXPECT_EQ(page->tree_oid, root_tree);
  EXPECT_FALSE(page->next_cursor);
  for (const auto& e : page->entries) EXPECT_EQ(e.state, SharePathState::NotShared);
  EXPECT_TRUE(page->entries[0].selectable);
  EXPECT_EQ(page->entries[0].path, "README.md");
  // An entry that cannot be selected is still listed with its reason, and its state is NotShared
  // like the others.
  EXPECT_FALSE(page->entries[1].selectable);
  EXPECT_EQ(page->entries[1].selection_disabled_reason, SharePathBlockReason::InvalidUtf8);
  EXPECT_EQ(page->entries[2].kind, ShareTreeEntryKind::Dir);
}

TEST_F(ShareTreeTest, FolderPageShowsDraftStatesAndBlockReasons) {
  auto page = service->tree_children(cli, tree_request("docs", {include("docs"), exclude("docs/b.md", false)}));
  ASSERT_TRUE(page) << page.error().debug_string();
  ASSERT_EQ(page->entries.size(), 5u);
  // The page reports the root tree of the snapshot, not the tree of docs, so pages of different
  // folders can be matched to one snapshot.
  EXPECT_EQ(page->tree_oid, root_tree);
  const auto& a = page->entries[0];
  EXPECT_EQ(a.path, "docs/a.md");
  EXPECT_EQ(a.display_name, "a.md");
  // a.md has no rule of its own and takes its state from the include on docs, while the closer
  // rule on docs/b.md overrides that include.
  EXPECT_EQ(a.state, SharePathState::SharedInherited);
  EXPECT_EQ(page->entries[1].state, SharePathState::Excluded);
  const auto& invalid = page->entries[2];
  EXPECT_EQ(invalid.display_name, "f\\xFFo");
  // No path is given for a name that is not valid UTF-8, so the entry id is what identifies it.
  EXPECT_FALSE(invalid.path);
  EXPECT_EQ(invalid.path_encoding, st::SharePathEncoding::Unprojectable);
  EXPECT_EQ(invalid.selection_disabled_reason, SharePathBlockReason::InvalidUtf8);
  // The id is derived from the root tree and the raw bytes of the path from the root, not from the
  // escaped display name or the name within the folder.
  EXPECT_EQ(invalid.entry_id, share_engine::tree::entry_id(root_tree, "docs/f\xFFo"));
  EXPECT_EQ(page->entries[3].selection_disabled_reason, SharePathBlockReason::WindowsIncompatibleName);
  EXPECT_EQ(page->entries[4].display_name, "tab\\x09name");
  EXPECT_EQ(page->entries[4].selection_disabled_reason, SharePathBlockReason::ControlCharacter);

  // The same path blocked in a manifest carries the same identifier.
  auto manifest = service->effective_manifest(cli, manifest_request({include("docs")}));
  ASSERT_TRUE(manifest) << manifest.error().debug_string();
  ASSERT_EQ(manifest->blocking_paths.size(), 3u);
  EXPECT_EQ(manifest->blocking_paths[0].entry_id, invalid.entry_id);
  // A manifest shows the path from the root, where the folder page shows just the name. The ids
  // still agree.
  EXPECT_EQ(manifest->blocking_paths[0].display_name, "docs/f\\xFFo");
}

TEST_F(ShareTreeTest, PagesContinueBehindTheCursorAndCancelClosesTheListing) {
  auto request = tree_request(std::nullopt);
  request.limit = 3;
  auto first = service->tree_children(cli, request);
  ASSERT_TRUE(first) << first.error().debug_string();
  // The root holds four entries, so a limit of 3 leaves one behind the cursor and the listing
  // stays open as one session.
  ASSERT_EQ(first->entries.size(), 3u);
  ASSERT_TRUE(first->next_cursor);
  EXPECT_EQ(service->tree_sessions().size(), 1u);
  request.cursor = *first->next_cursor;
  auto second = service->tree_children(cli, request);
  ASSERT_TRUE(second) << second.error().debug_string();
  EXPECT_EQ(names(second->entries), (std::vector<std::string>{"src"}));
  EXPECT_FALSE(second->next_cursor);

  // Dropping the cursor starts the folder again under the same request id. With a limit of 2 it is
  // unfinished, and exactly one session is open.
  request.cursor.reset();
  request.limit = 2;
  ASSERT_TRUE(service->tree_children(cli, request));
  EXPECT_EQ(service->tree_sessions().size(), 1u);
  // Cancelling under another request id leaves this listing alone.
  service->tree_cancel("someone-else");
  EXPECT_EQ(service->tree_sessions().size(), 1u);
  service->tree_cancel("list-1");
  EXPECT_EQ(service->tree_sessions().size(), 0u);

  // A folder holding exactly `limit` entries comes in one page.
  auto exact = tree_request("src/gen");
  // src/gen holds only x.c, so a limit of 1 is filled exactly, and a full page alone must not
  // produce a cursor.
  exact.limit = 1;
  auto one = service->tree_children(cli, exact);
  ASSERT_TRUE(one) << one.error().debug_string();
  EXPECT_EQ(one->entries.size(), 1u);
  EXPECT_FALSE(one->next_cursor);
}

TEST_F(ShareTreeTest, ListingsBelongToTheSignedInAccount) {
  sign_in_as("u-1");
  auto request = tree_request(std::nullopt);
  request.limit = 1;
  auto first = service->tree_children(cli, request);
  ASSERT_TRUE(first) << first.error().debug_string();
  ASSERT_TRUE(first->next_cursor);

  // The cursor was handed out while u-1 was signed in. Sent under u-2 with an otherwise unchanged
  // request it is refused, and the old session is gone as well.
  sign_in_as("u-2", "dev-2", "tok-9", "ref-9");
  request.cursor = *first->next_cursor;
  auto continued = service->tree_children(cli, request);
  ASSERT_FALSE(continued);
  EXPECT_EQ(continued.error().what_happened(),
            "this folder listing has moved on or expired; reopen the folder to list it again");
  EXPECT_EQ(service->tree_sessions().size(), 0u);
}

TEST_F(ShareTreeTest, RefusedFoldersAndPageSizesReadNothing) {
  for (const std::string dir : {"..", "a//b", ""}) {
    auto page = service->tree_children(cli, tree_request(dir));
    ASSERT_FALSE(page) << dir;
    EXPECT_EQ(page.error().code(), "KVR-SHARE-0001");
  }
  auto zero = tree_request(std::nullopt);
  // A limit of zero is an error here, whereas search raises it to one.
  zero.limit = 0;
  auto refused = service->tree_children(cli, zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what_happened(), "a folder listing page has to ask for at least one entry");
  auto not_pinned = tree_request(std::nullopt);
  // A branch name can move between two reads, so only an object id is accepted as the source.
  not_pinned.source_oid = "main";
  auto unpinned = service->tree_children(cli, not_pinned);
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().what_happened(),
            "a tree read has to name an object id, so it stays pinned to one reviewed snapshot");
  // The same folder is both included and excluded. Such rules contradict each other and are
  // refused before a page is listed, under a different code from a bad folder path.
  auto bad_rules = service->tree_children(cli, tree_request(std::nullopt, {include("x"), exclude("x")}));
  ASSERT_FALSE(bad_rules);
  EXPECT_EQ(bad_rules.error().code(), "KVR-SHARE-0002");
  // None of the refused requests above may leave a session open.
  EXPECT_EQ(service->tree_sessions().size(), 0u);
}

TEST_F(ShareTreeTest, SearchMatchesWithoutRegardToCaseAndReportsTruncation) {
  share_engine::types::ShareTreeSearchRequest request{source_commit, "MAIN", {include("src")}, std::nullopt};
  auto found = service->tree_search(cli, request);
  ASSERT_TRUE(found) << found.error().debug_string();
  ASSERT_EQ(found->entries.size(), 1u);
  EXPECT_EQ(found->entries[0].path, "src/main.c");
  // Hits can come from any folder, so the display name is the whole path here, not the last part
  // as on a folder page.
  EXPECT_EQ(found->entries[0].display_name, "src/main.c");
  EXPECT_EQ(found->entries[0].state, SharePathState::SharedInherited);
  EXPECT_FALSE(found->truncated);
  // The request set no limit, so this is the default, and the result reports the limit that was
  // applied.
  EXPECT_EQ(found->limit, 200u);
  EXPECT_EQ(found->tree_oid, root_tree);

  // "src", "src/gen", "src/gen/x.c", "src/link", "src/main.c", "src/sub" all contain "src".
  request.query = "src";
  // Six hits with a limit of 6 are complete. With 5 the sixth is dropped and `truncated` is set,
  // so the flag means that something was left out, not that the limit was reached.
  request.limit = 6;
  auto exact = service->tree_search(cli, request);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->entries.size(), 6u);
  EXPECT_FALSE(exact->truncated);
  request.limit = 5;
  auto cut = service->tree_search(cli, request);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->entries.size(), 5u);
  EXPECT_TRUE(cut->truncated);
  // Zero is raised to one, and the result reports the raised value.
  request.limit = 0;
  auto one = service->tree_search(cli, request);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->entries.size(), 1u);
  EXPECT_EQ(one->limit, 1u);
}

TEST_F(ShareTreeTest, ManifestCountsSharedFilesAndListsLinks) {
  const std::vector<ShareRule> rules = {include("src"), exclude("src/gen"), include("README.md", false)};
  auto manifest = service->effective_manifest(cli, manifest_request(rules));
  ASSERT_TRUE(manifest) << manifest.error().debug_string();
  EXPECT_EQ(manifest->source_oid, source_commit);
  EXPECT_EQ(manifest->tree_oid, root_tree);
  EXPECT_EQ(manifest->canonical_digest, share_engine::rules::normalize_rules(rules)->digest);
  // src/gen/x.c is excluded and the gitlink src/sub is not a file, which leaves three. The symlink
  // counts as a file.
  EXPECT_EQ(manifest->file_count, 3u);  // README.md, src/link, src/main.c
  // The sum is 8 + 6 + 9 = 23 bytes. The symlink adds the length of its target text, not the size
  // of the file it points to.
  EXPECT_EQ(manifest->total_bytes_approx, std::string("# readme").size() + std::string("main.c").size() +
                                              std::string("int main;").size());
  EXPECT_EQ(manifest->sampled_paths, (std::vector<std::string>{"README.md", "src/link", "src/main.c"}));
  EXPECT_EQ(manifest->included_symlinks, (std::vector<std::string>{"src/link"}));
  EXPECT_EQ(manifest->excluded_gitlinks, (std::vector<std::string>{"src/sub"}));
  EXPECT_TRUE(manifest->blocking_paths.empty());
  EXPECT_FALSE(manifest->truncated);
  EXPECT_TRUE(manifest->scan_findings.empty());
  // The digest of an empty findings list, written out as a literal. A change in how the digest is
  // formed fails here, even where a comparison with `findings_digest({})` would still agree with
  // itself.
  EXPECT_EQ(manifest->findings_digest, "1e9604c6d8bfe6d46848cd6d0b1647e91beb43379bf8fefa8bf1c10a5ed82cc6");

  // The sample limit only shortens the list of paths. With 0 the count stays at 3 and `truncated`
  // tells that paths were left out.
  auto none = service->effective_manifest(cli, manifest_request(rules, 0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->sampled_paths.empty());
  EXPECT_TRUE(none->truncated);
  EXPECT_EQ(none->file_count, 3u);
  auto capped = service->effective_manifest(cli, manifest_request(rules, 5000));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->sampled_paths.size(), 3u);
}

TEST_F(ShareTreeTest, ManifestOfExcludedContentIsEmptyAndEmptyRulesAreRefused) {
  // Rules that only exclude are valid and give an empty manifest, unlike the empty rule list
  // below, which is an error. The bytes EF BF BD are U+FFFD in UTF-8, so this rule path is itself
  // valid text.
  auto excluded = service->effective_manifest(cli, manifest_request({exclude("docs"), exclude("bad\xEF\xBF\xBD" "dir")}));
  ASSERT_TRUE(excluded) << excluded.error().debug_string();
  EXPECT_EQ(excluded->file_count, 0u);
  EXPECT_EQ(excluded->total_bytes_approx, 0u);
  EXPECT_TRUE(excluded->sampled_paths.empty());
  EXPECT_TRUE(excluded->blocking_paths.empty());
  EXPECT_EQ(excluded->findings_digest, share_engine::tree::findings_digest({}));

  auto empty = service->effective_manifest(cli, manifest_request({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), "KVR-SHARE-0005");

  auto tree_only = manifest_request({include("docs")});
  // A tree id is a well-formed object id, but a manifest needs a commit.
  tree_only.source_oid = root_tree;
  auto not_commit = service->effective_manifest(cli, tree_only);
  ASSERT_FALSE(not_commit);
  EXPECT_EQ(not_commit.error().what_happened(), "\"" + root_tree + "\" does not name a commit in this repository");
}

TEST_F(ShareTreeTest, ManifestReportsEveryUnprojectableFileOfAnIncludedFolder) {
  // "bad" is not an entry of the root. Rules match whole path parts, so it must not take in the
  // folder whose name merely begins with those letters.
  auto manifest = service->effective_manifest(cli, manifest_request({include("bad"), include("docs", true)}));
  ASSERT_TRUE(manifest) << manifest.error().debug_string();
  EXPECT_EQ(manifest->file_count, 2u);  // docs/a.md and docs/b.md
  // "alpha" and "bravo!" give 5 + 6; blocked files add nothing to the count or the size.
  EXPECT_EQ(manifest->total_bytes_approx, 11u);
  // All three come from docs. Had "bad" matched as a bare prefix, inner.txt would be reported too.
  EXPECT_EQ(manifest->blocking_paths.size(), 3u);
}

}  // namespace
}  // namespace share_test
