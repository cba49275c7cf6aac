/*
 * Checks how parsers::status_porcelain_v2 turns git's porcelain v2 status bytes into a
 * RepositoryStatus. The first group of tests mostly builds small repositories with GitRepo, runs
 * real git through status_of, and compares the staged, unstaged, untracked and conflicted lists.
 * Two table-driven suites then feed hand-written records and branch headers, covering odd input
 * that the repositories above do not produce. On most paths the parsed changes pass through
 * entries(), which checks the common fields and reduces each change to an Entry for comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "git_domain/text.hpp"
#include "git_engine/status_parser.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;
using git_domain::BranchHead;
using git_domain::ChangeKind;
using git_domain::ConflictKind;
using git_domain::DetachedHead;
using git_domain::FileChange;
using kovra_testing::GitRepo;

// The position of "--branch" matters, because status_of removes it by index. With -z git ends
// records with NUL and leaves paths unquoted, so names with tabs, quotes or newlines arrive as
// they are.
const std::vector<std::string> kStatusArgs = {"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"};

// Runs git in the given repository and parses what it prints. Passing false for with_branch leaves
// out the "# branch." header records, so the parser has only the path entries to work from.
git_domain::RepositoryStatus status_of(GitRepo& repo, bool with_branch = true) {
  std::vector<std::string> args = kStatusArgs;
  // Index 2 is "--branch" in kStatusArgs; reordering that list would silently drop a different
  // option here. Only the local copy is changed.
  if (!with_branch) args.erase(args.begin() + 2);
  return parsers::status_porcelain_v2(repo.git(args));
}

// The fields that differ between entries, for compact expectations.
struct Entry {
  std::string path;
  ChangeKind kind;
  // The defaults for this field and the next let an expectation be written as {"p",
  // ChangeKind::Modified}, which then also asserts that there is no old path and no conflict kind.
  std::optional<std::string> old_path = std::nullopt;
  std::optional<ConflictKind> conflict = std::nullopt;
  bool operator==(const Entry&) const = default;
};

// GoogleTest picks this up to print entries when a comparison fails; optional parts appear only
// when they are set.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << "{" << e.path << ", " << git_domain::json::to_text(e.kind);
  if (e.old_path) os << ", from " << *e.old_path;
  if (e.conflict) os << ", " << git_domain::json::to_text(*e.conflict);
  return os << "}";
}

// Reduces parsed changes to Entry values in the order they came, so comparisons also check order.
// On the way it checks what holds for every change in these tests: the id equals the path, the
// staged flag matches the list it came from, and no line counts or binary flag are set. Callers
// pass false for untracked and conflicted lists as well as for unstaged ones.
std::vector<Entry> entries(const std::vector<FileChange>& changes, bool staged) {
  std::vector<Entry> out;
  for (const auto& c : changes) {
    EXPECT_EQ(c.id, c.path);
    EXPECT_EQ(c.staged, staged) << c.path;
    EXPECT_EQ(c.additions, 0U);
    EXPECT_FALSE(c.is_binary);
    out.push_back(Entry{c.path, c.kind, c.old_path, c.conflict_kind});
  }
  return out;
}

// With no header records at all, the result is still a valid status: a detached head without an
// oid, no upstream and four empty lists.
TEST(StatusPorcelainV2, EmptyInputIsDetachedAtNothing) {
  const auto s = parsers::status_porcelain_v2("");
  EXPECT_EQ(s.head, git_domain::HeadState(DetachedHead{""}));
  EXPECT_FALSE(s.head_oid);
  EXPECT_FALSE(s.upstream);
  EXPECT_TRUE(s.staged.empty() && s.unstaged.empty() && s.untracked.empty() && s.conflicted.empty());
}

// Before the first commit git names the branch but has no commit id to report, so head is a
// BranchHead while head_oid stays unset.
TEST(StatusPorcelainV2, UnbornBranchInAFreshRepository) {
  GitRepo repo;
  repo.write("new file.txt", "x\n");
  const auto s = status_of(repo);
  EXPECT_EQ(s.head, git_domain::HeadState(BranchHead{"refs/heads/main"}));
  EXPECT_FALSE(s.head_oid);
  EXPECT_EQ(entries(s.untracked, false), (std::vector<Entry>{{"new file.txt", ChangeKind::Untracked}}));
}

TEST(StatusPorcelainV2, TrackedChangesOnBothSides) {
  GitRepo repo;
  repo.write("both.txt", "1\n");
  repo.write("staged.txt", "1\n");
  repo.write("unstaged.txt", "1\n");
  repo.write("gone.txt", "1\n");
  repo.write("removed.txt", "1\n");
  repo.write("old name.txt", "a\nb\nc\nd\ne\n");
  repo.write("link", "target\n");
  const std::string head = repo.commit("base");

  // Staged as "2" and then rewritten as "3", so a single record for both.txt carries a change on
  // each side and must produce one staged and one unstaged entry.
  repo.write("both.txt", "2\n");
  repo.git({"add", "both.txt"});
  repo.write("both.txt", "3\n");
  repo.write("staged.txt", "2\n");
  repo.git({"add", "staged.txt"});
  repo.write("unstaged.txt", "2\n");
  repo.remove("gone.txt");
  repo.git({"rm", "-q", "removed.txt"});
  repo.git({"mv", "old name.txt", "new name.txt"});
  // The extra line goes in after the move is staged. The index therefore holds a pure rename and
  // the working tree an edit, and the unstaged entry is Modified but still carries the old name.
  repo.write("new name.txt", "a\nb\nc\nd\ne\nf\n");
  // The text shares nothing with removed.txt; with similar content git could pair the deletion and
  // the addition as a rename, and both expected entries would be lost.
  repo.write("added.txt", "brand new content\n");
  repo.git({"add", "added.txt"});
  // Replacing the committed regular file with a symbolic link of the same name is what makes git
  // report a type change instead of a modification.
  repo.remove("link");
  std::filesystem::create_symlink("both.txt", repo.path() / "link");

  const auto s = status_of(repo);
  EXPECT_EQ(s.head, git_domain::HeadState(BranchHead{"refs/heads/main"}));
  EXPECT_EQ(s.head_oid, head);
  EXPECT_EQ(entries(s.staged, true), (std::vector<Entry>{
                                         {"added.txt", ChangeKind::Added},
                                         {"both.txt", ChangeKind::Modified},
                                         {"new name.txt", ChangeKind::Renamed, "old name.txt"},
                                         {"removed.txt", ChangeKind::Deleted},
                                         {"staged.txt", ChangeKind::Modified},
                                     }));
  EXPECT_EQ(entries(s.unstaged, false), (std::vector<Entry>{
                                            {"both.txt", ChangeKind::Modified},
                                            {"gone.txt", ChangeKind::Deleted},
                                            {"link", ChangeKind::Typechange},
                                            {"new name.txt", ChangeKind::Modified, "old name.txt"},
                                            {"unstaged.txt", ChangeKind::Modified},
                                        }));
  EXPECT_TRUE(s.untracked.empty());
  EXPECT_TRUE(s.conflicted.empty());
}

// Git looks only for renames by default, so status.renames=copies is set for this one call. The
// arguments are spelled out because -c has to come before the subcommand.
TEST(StatusPorcelainV2, CopiesWhenGitIsAskedToFindThem) {
  GitRepo repo;
  repo.write("orig.txt", "one\ntwo\nthree\nfour\nfive\n");
  repo.commit("base");
  repo.write("copy.txt", "one\ntwo\nthree\nfour\nfive\n");
  // The source is changed in the same step because git's ordinary copy detection considers only
  // files that were themselves changed as possible sources. Left untouched, orig.txt would not be
  // found and copy.txt would show as Added.
  repo.write("orig.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
  repo.git({"add", "-A"});
  const auto s = parsers::status_porcelain_v2(repo.git({"-c", "status.renames=copies", "status", "--porcelain=v2",
                                                        "--untracked-files=all", "-z"}));
  EXPECT_EQ(entries(s.staged, true), (std::vector<Entry>{
                                         {"copy.txt", ChangeKind::Copied, "orig.txt"},
                                         {"orig.txt", ChangeKind::Modified},
                                     }));
}

// Names that could be mistaken for syntax must come through unchanged: "2 fake entry" begins like
// a rename record, and others hold a newline, a tab, a quote or blanks at either end.
TEST(StatusPorcelainV2, HostileFileNamesAreKeptWhole) {
  GitRepo repo;
  repo.commit("base");
  const std::vector<std::string> names = {
      "with space.txt", "tab\there.txt", "new\nline.txt", "quote\"d.txt", "back\\slash.txt",
      "-leading-dash",  " lead blank",   "trail blank ",  "ümlaut.txt",   "2 fake entry",
  };
  for (const auto& n : names) repo.write(n, "x\n");
  // Bytes 0xFF and 0xFE never occur in UTF-8, so this name cannot be handed on as it is. By the
  // mapping below, 0xFF becomes U+10FFFF (F4 8F BF BF) and 0xFE becomes U+10FFFE (F4 8F BF BE).
  repo.write("bad\xff\xfe.bin", "x\n");
  const auto s = status_of(repo);
  std::vector<std::string> got;
  for (const auto& c : s.untracked) got.push_back(c.path);
  std::vector<std::string> want = names;
  // Each byte that is not UTF-8 keeps its own exact text (U+10FF00 plus the
  // byte), never the U+FFFD that would make two such names one.
  want.push_back("bad\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBE.bin");
  // Both sides are sorted so that the comparison does not depend on the order in which git lists
  // the files.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  for (const auto& path : got) EXPECT_TRUE(git_domain::text::is_valid_utf8(path));
  EXPECT_NE(std::find(got.begin(), got.end(), git_domain::text::path_to_text("bad\xff\xfe.bin")), got.end());
  // The mapping has to be reversible, so that the text form of a path can be turned back into the
  // exact bytes of the file name.
  EXPECT_EQ(git_domain::text::path_from_text(git_domain::text::path_to_text("bad\xff\xfe.bin")), "bad\xff\xfe.bin");
}

// In a rename record under -z the new path comes first and the source follows as a separate
// NUL-ended piece. Neither the newline in one name nor the tab and quotes in the other may split
// or alter them.
TEST(StatusPorcelainV2, RenameWithHostileNamesKeepsItsSource) {
  GitRepo repo;
  repo.write("a\tb \"c\".txt", "content that is long enough\nto be a rename\n");
  repo.commit("base");
  repo.git({"mv", "a\tb \"c\".txt", "new\nname.txt"});
  const auto s = status_of(repo);
  EXPECT_EQ(entries(s.staged, true),
            (std::vector<Entry>{{"new\nname.txt", ChangeKind::Renamed, "a\tb \"c\".txt"}}));
}

TEST(StatusPorcelainV2, DetachedHeadAndUpstreamCounts) {
  GitRepo origin;
  origin.commit_file("f.txt", "1\n", "one");
  kovra_testing::TempDir clone_dir("kovra-clone");
  origin.git({"clone", "-q", origin.path().string(), (clone_dir.path() / "c").string()});
  GitRepo clone(clone_dir.path() / "c", origin.shared_home());
  // Committed after the clone was made, so the clone ends up one commit behind; its own two
  // commits put it two ahead.
  origin.commit_file("f.txt", "2\n", "two");
  clone.commit_file("g.txt", "1\n", "mine 1");
  clone.commit_file("g.txt", "2\n", "mine 2");
  // Ahead and behind are counted against the remote-tracking ref, which moves only on fetch.
  // Without this step behind would be 0 and diverged false.
  clone.git({"fetch", "-q"});

  auto s = status_of(clone);
  ASSERT_TRUE(s.upstream);
  // Git's header gives the short name origin/main; the parser supplies the refs/remotes/ prefix.
  EXPECT_EQ(s.upstream->ref, "refs/remotes/origin/main");
  EXPECT_EQ(s.upstream->ahead, 2U);
  EXPECT_EQ(s.upstream->behind, 1U);
  EXPECT_TRUE(s.upstream->diverged);
  EXPECT_EQ(s.upstream->last_fetched_at.size(), 20U);

  // A detached HEAD has no upstream, so the one reported above must be gone, and head now carries
  // the commit id itself.
  clone.git({"checkout", "-q", "--detach"});
  s = status_of(clone);
  EXPECT_EQ(s.head, git_domain::HeadState(DetachedHead{clone.head()}));
  EXPECT_EQ(s.head_oid, clone.head());
  EXPECT_FALSE(s.upstream);

  // Without branch headers nothing is known about HEAD.
  s = status_of(clone, false);
  EXPECT_EQ(s.head, git_domain::HeadState(DetachedHead{""}));
  EXPECT_FALSE(s.head_oid);
}

// Object ids in a SHA-256 repository are 64 hex digits instead of 40, so the parser must not
// assume a fixed length.
TEST(StatusPorcelainV2, Sha256Repository) {
  GitRepo repo(GitRepo::Options{.object_format = "sha256"});
  repo.commit_file("a.txt", "1\n", "base");
  repo.write("a.txt", "2\n");
  const auto s = status_of(repo);
  ASSERT_TRUE(s.head_oid);
  EXPECT_EQ(s.head_oid->size(), 64U);
  EXPECT_EQ(*s.head_oid, repo.head());
  EXPECT_EQ(entries(s.unstaged, false), (std::vector<Entry>{{"a.txt", ChangeKind::Modified}}));
}

// Every kind of unmerged path git reports.
TEST(StatusPorcelainV2, EveryConflictKind) {
  GitRepo repo;
  repo.write("both-modified.txt", "base\n");
  repo.write("deleted-by-them.txt", "base\n");
  repo.write("deleted-by-us.txt", "base\n");
  repo.write("renamed.txt", "a long enough line one\na long enough line two\nthree\n");
  repo.commit("base");
  repo.branch("theirs");

  repo.write("both-modified.txt", "ours\n");
  repo.write("both-added.txt", "ours\n");
  repo.write("deleted-by-them.txt", "ours\n");
  repo.remove("deleted-by-us.txt");
  // Each side moves renamed.txt to a different name. That rename/rename conflict leaves the old
  // name deleted by both (DD), ours-name.txt added by us (AU) and their-name.txt added by them
  // (UA).
  repo.git({"mv", "renamed.txt", "ours-name.txt"});
  repo.commit("ours");

  repo.checkout("theirs");
  repo.write("both-modified.txt", "theirs\n");
  repo.write("both-added.txt", "theirs\n");
  repo.remove("deleted-by-them.txt");
  repo.write("deleted-by-us.txt", "theirs\n");
  repo.git({"mv", "renamed.txt", "their-name.txt"});
  repo.commit("theirs");

  repo.checkout("main");
  // The merge has to stop with conflicts for the rest to mean anything, so a non-zero exit code is
  // required here.
  EXPECT_NE(repo.git_result({"merge", "-q", "theirs"}).exit_code, 0);
  const auto s = status_of(repo);
  std::vector<Entry> got = entries(s.conflicted, false);
  std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  // Seven git codes fold into three kinds: UU is Content, AA is AddAdd, and UD, DU, DD, AU and UA
  // all become DeleteModify.
  EXPECT_EQ(got, (std::vector<Entry>{
                     {"both-added.txt", ChangeKind::Conflicted, std::nullopt, ConflictKind::AddAdd},
                     {"both-modified.txt", ChangeKind::Conflicted, std::nullopt, ConflictKind::Content},
                     {"deleted-by-them.txt", ChangeKind::Conflicted, std::nullopt, ConflictKind::DeleteModify},
                     {"deleted-by-us.txt", ChangeKind::Conflicted, std::nullopt, ConflictKind::DeleteModify},
                     {"ours-name.txt", ChangeKind::Conflicted, std::nullopt, ConflictKind::DeleteModify},
                     {"renamed.txt", ChangeKind::Conflicted, std::nullopt, ConflictKind::DeleteModify},
                     {"their-name.txt", ChangeKind::Conflicted, std::nullopt, ConflictKind::DeleteModify},
                 }));
  // The rename/rename case is what produces the rarer codes.
  const std::string raw = repo.git(kStatusArgs);
  // Looks at git's raw output to prove that all seven codes really occurred. Otherwise a git that
  // settled the renames differently could leave some codes untested.
  for (const char* code : {"u UU ", "u AA ", "u UD ", "u DU ", "u DD ", "u AU ", "u UA "}) {
    EXPECT_NE(raw.find(code), std::string::npos) << code;
  }
}

TEST(StatusPorcelainV2, SubmoduleChangesAndConflicts) {
  GitRepo sub;
  sub.commit_file("s.txt", "1\n", "s1");
  const std::string s1 = sub.head();
  const std::string s2 = sub.commit_file("s.txt", "2\n", "s2");
  // Going back to s1 makes s3 a sibling of s2. Neither contains the other, so git cannot settle
  // the later merge by fast-forwarding the submodule.
  sub.checkout(s1);
  const std::string s3 = sub.commit_file("s.txt", "3\n", "s3");

  GitRepo repo;
  // Git by default refuses to clone submodules over the local file transport, so it is allowed for
  // this command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "mod"});
  repo.git({"-C", "mod", "checkout", "-q", s1});
  repo.commit("add submodule");
  repo.branch("theirs");
  repo.git({"-C", "mod", "checkout", "-q", s2});
  repo.commit("to s2");
  repo.checkout("theirs");
  repo.git({"-C", "mod", "checkout", "-q", s3});
  repo.commit("to s3");
  repo.checkout("main");
  // Checking out main changes the recorded commit but leaves mod at s3. The update brings it back
  // to s2, so that the extra file is the only difference seen next.
  repo.git({"submodule", "update", "-q"});

  // Untracked content inside the submodule, then a conflicting merge.
  repo.write("mod/extra.txt", "x\n");
  auto s = status_of(repo);
  // The file inside the submodule is not listed by its own path; the change shows as one unstaged
  // entry for mod.
  EXPECT_EQ(entries(s.unstaged, false), (std::vector<Entry>{{"mod", ChangeKind::Submodule}}));

  repo.remove("mod/extra.txt");
  EXPECT_NE(repo.git_result({"merge", "-q", "theirs"}).exit_code, 0);
  s = status_of(repo);
  EXPECT_EQ(entries(s.conflicted, false),
            (std::vector<Entry>{{"mod", ChangeKind::Conflicted, std::nullopt, ConflictKind::Submodule}}));
}

// One row of hand-written input with the entries expected in each list. An empty list is an
// assertion too: nothing may turn up there.
struct SyntheticCase {
  // Becomes part of the GoogleTest name, so it must be unique within the table and use only
  // letters, digits and underscores.
  const char* name;
  // Holds embedded NULs, so the literals need the s suffix; converted from a plain literal, the
  // string would end at the first NUL.
  std::string input;
  std::vector<Entry> staged;
  std::vector<Entry> unstaged;
  std::vector<Entry> untracked;
  std::vector<Entry> conflicted;
};

class StatusSynthetic : public ::testing::TestWithParam<SyntheticCase> {};

TEST_P(StatusSynthetic, Entries) {
  const auto s = parsers::status_porcelain_v2(GetParam().input);
  EXPECT_EQ(entries(s.staged, true), GetParam().staged);
  EXPECT_EQ(entries(s.unstaged, false), GetParam().unstaged);
  EXPECT_EQ(entries(s.untracked, false), GetParam().untracked);
  EXPECT_EQ(entries(s.conflicted, false), GetParam().conflicted);
}

// The mode and object id fields between the submodule field and the path. The blanks at both ends
// belong to it, so rows can be joined without adding separators.
const std::string kModes = " 100644 100644 100644 0123 4567 ";

// A submodule field starting with S overrides the status letters, so "AD" with "SC.." gives
// Submodule on both sides. The two bytes C3 A9 count as one unknown letter, leaving "." for the
// unstaged side. A type 2 record always takes the next piece as its source, even an empty one or
// one that looks like "? not-an-entry". "1\0" and "1 M.\0" are separate literals because \01 would
// be read as one octal escape. Codes such as "XY" or "AAA" still give a Conflicted entry, but
// without a conflict kind.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusSynthetic,
    ::testing::Values(
        SyntheticCase{"unmerged_then_unstaged", "1 UM N..." + kModes + "p\0"s,
                      {{"p", ChangeKind::Modified}}, {{"p", ChangeKind::Modified}}, {}, {}},
        SyntheticCase{"submodule_sub_wins", "1 AD SC.." + kModes + "m\0"s,
                      {{"m", ChangeKind::Submodule}}, {{"m", ChangeKind::Submodule}}, {}, {}},
        SyntheticCase{"non_ascii_status_letters", "1 \xC3\xA9. N..." + kModes + "p\0"s,
                      {{"p", ChangeKind::Modified}}, {}, {}, {}},
        SyntheticCase{"rename_as_last_record", "2 R. N..." + kModes + "R100 new\0"s,
                      {{"new", ChangeKind::Renamed}}, {}, {}, {}},
        SyntheticCase{"rename_consumes_empty_source", "2 R. N..." + kModes + "R100 new\0\0? u\0"s,
                      {{"new", ChangeKind::Renamed}}, {}, {{"u", ChangeKind::Untracked}}, {}},
        SyntheticCase{"rename_source_never_an_entry", "2 .R N..." + kModes + "R50 n\0? not-an-entry\0"s,
                      {}, {{"n", ChangeKind::Renamed, "? not-an-entry"}}, {}, {}},
        SyntheticCase{"short_ordinary_entry", "1\0" "1 M.\0"s, {{"", ChangeKind::Modified}}, {}, {}, {}},
        SyntheticCase{"unmerged_defaults_and_odd_codes",
                      "u\0u UU\0u XY N... 1 2 3 4 a b c weird\0u AAA N... 1 2 3 4 a b c long\0"s, {}, {}, {},
                      {{"", ChangeKind::Conflicted},
                       {"", ChangeKind::Conflicted, std::nullopt, ConflictKind::Content},
                       {"weird", ChangeKind::Conflicted},
                       {"long", ChangeKind::Conflicted}}},
        SyntheticCase{"unmerged_submodule_wins", "u UU SC.. 1 2 3 4 a b c s p\0"s, {}, {}, {},
                      {{"s p", ChangeKind::Conflicted, std::nullopt, ConflictKind::Submodule}}},
        SyntheticCase{"skipped_records", "! ignored\0?? two-byte\0# branch.unknown x\0#nospace\0X y\0"s, {}, {},
                      {}, {}},
        SyntheticCase{"untracked_without_trailing_nul", "? a b"s, {}, {}, {{"a b", ChangeKind::Untracked}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of header records with the head, oid and upstream they must give; nothing here concerns
// path entries.
struct HeaderCase {
  const char* name;
  std::string input;
  git_domain::HeadState head;
  std::optional<std::string> head_oid;
  // Ahead, behind and diverged, in that order. An unset value means that no upstream may be
  // reported at all.
  std::optional<std::tuple<std::uint32_t, std::uint32_t, bool>> upstream;
};

class StatusHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StatusHeaders, HeadAndUpstream) {
  const auto s = parsers::status_porcelain_v2(GetParam().input);
  EXPECT_EQ(s.head, GetParam().head);
  EXPECT_EQ(s.head_oid, GetParam().head_oid);
  // Must be an ASSERT, since the block below dereferences both optionals once s.upstream is set.
  ASSERT_EQ(s.upstream.has_value(), GetParam().upstream.has_value());
  if (s.upstream) {
    EXPECT_EQ(s.upstream->ref, "refs/remotes/o/m");
    EXPECT_EQ(std::make_tuple(s.upstream->ahead, s.upstream->behind, s.upstream->diverged), *GetParam().upstream);
  }
}

// Diverged needs both counts above zero: "+3 -0" is not diverged, "+2 -5" is. Unreadable counts
// are skipped, so in "+x -99999999999 +7 junk" the second is too large for 32 bits and only +7
// takes effect, giving 7 and 0. Each branch.ab record starts again from zero: after "+1 -1", a
// lone "+2" gives 2 and 0. A repeated branch.oid replaces the earlier one, and without a
// branch.head record the head is detached at that oid.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusHeaders,
    ::testing::Values(
        HeaderCase{"initial_on_branch", "# branch.oid (initial)\0# branch.head dev\0"s, BranchHead{"refs/heads/dev"},
                   std::nullopt, std::nullopt},
        HeaderCase{"detached_with_oid", "# branch.oid abc\0# branch.head (detached)\0"s, DetachedHead{"abc"}, "abc",
                   std::nullopt},
        HeaderCase{"later_header_wins", "# branch.oid a\0# branch.oid b\0"s, DetachedHead{"b"}, "b", std::nullopt},
        HeaderCase{"ahead_only", "# branch.upstream o/m\0# branch.ab +3 -0\0"s, DetachedHead{""}, std::nullopt,
                   std::tuple{3U, 0U, false}},
        HeaderCase{"diverged", "# branch.upstream o/m\0# branch.ab +2 -5\0"s, DetachedHead{""}, std::nullopt,
                   std::tuple{2U, 5U, true}},
        HeaderCase{"upstream_without_ab", "# branch.upstream o/m\0"s, DetachedHead{""}, std::nullopt,
                   std::tuple{0U, 0U, false}},
        HeaderCase{"unreadable_counts", "# branch.upstream o/m\0# branch.ab +x -99999999999 +7 junk\0"s,
                   DetachedHead{""}, std::nullopt, std::tuple{7U, 0U, false}},
        HeaderCase{"double_plus_accepted", "# branch.upstream o/m\0# branch.ab ++4 --4\0"s, DetachedHead{""},
                   std::nullopt, std::tuple{4U, 0U, false}},
        HeaderCase{"ab_resets_counts", "# branch.upstream o/m\0# branch.ab +1 -1\0# branch.ab +2\0"s,
                   DetachedHead{""}, std::nullopt, std::tuple{2U, 0U, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
