// An index of the entries in scope answers git's path-limited questions (the
// staged and unstaged patches, the untracked files) exactly as the whole
// index does, in every layout and for every shape a path can take.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "git_native_adapter/scoped_index.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace scoped_index_test {
namespace {

namespace fs = std::filesystem;
using git_native_adapter::index_stat::scoped_index;
using kovra_testing::GitRepo;

// One row of the table. The test runs `change` after the first commit and before it reads
// `.git/index`, so whatever `change` leaves in the index or the working tree is what both sides
// are asked about.
struct ScopeCase {
  // Becomes the suffix of the gtest name through `info.param.name`, so it must be unique in the
  // table and hold nothing but letters, digits and underscores.
  const char* name;
  // Paths relative to the repository root, a file or a folder, without a trailing slash. They go
  // to scoped_index as they are and to git as literal pathspecs.
  std::vector<std::string> scope;
  // Run on a repository with a.txt, dir/x.txt, dir/sub/y.txt and
  // other/z.txt committed, and "*.log" ignored.
  std::function<void(GitRepo&)> change;
  // Empty makes the test pass an id length of 20 bytes. A value that is not empty makes it pass
  // 32, which fits "sha256".
  std::string object_format = "";
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ScopeCase.
// Without it a failing case is shown as a dump of bytes.
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

// A file's modification time set to `seconds` since the epoch.
void set_mtime(const fs::path& file, std::time_t seconds) {
  // utimbuf counts whole seconds, so the file ends up with no fraction of a second. The access
  // time is set to the same value.
  struct utimbuf times {seconds, seconds};
  ASSERT_EQ(::utime(file.c_str(), &times), 0) << file;
}

class ScopedIndex : public ::testing::TestWithParam<ScopeCase> {};

// Asks git the same questions twice, once with the repository's own index and once with the index
// built from the scope, and expects equal output. Git itself is the reference, so no expected
// patch is written down.
TEST_P(ScopedIndex, AnswersGitsPathQuestionsAsTheWholeIndexDoes) {
  const ScopeCase& c = GetParam();
  GitRepo repo(GitRepo::Options{.object_format = c.object_format});
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "alpha\n");
  repo.write("dir/x.txt", "x\n");
  repo.write("dir/sub/y.txt", "y\n");
  repo.write("other/z.txt", "z\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "first"});
  c.change(repo);

  const fs::path index = repo.path() / ".git" / "index";
  struct stat st {};
  ASSERT_EQ(::stat(index.c_str(), &st), 0);
  // The index's own modification time goes in as well, because git does not trust an entry whose
  // file time is not older than the index. It must be read after `change`, which may rewrite the
  // index.
  const auto made = scoped_index(repo.read(".git/index"), st.st_mtim.tv_sec, c.scope, c.object_format.empty() ? 20 : 32);
  ASSERT_TRUE(made.has_value());
  // `tracked` holds one flag for each scope path in the same order. The last loop indexes both by
  // k, so the sizes must match before it runs.
  ASSERT_EQ(made->tracked.size(), c.scope.size());
  kovra_testing::TempDir place("kovra-scoped-index");
  const fs::path file = place.path() / "index";
  kovra_testing::write_file(file, made->bytes);

  std::string pathspecs;
  // `:(literal)` switches off wildcards, and the single quotes keep the shell from touching the
  // path. This holds as long as no path in the table contains a single quote.
  for (const std::string& path : c.scope) pathspecs += " ':(literal)" + path + "'";
  for (const std::string question : {"diff --binary --no-color", "diff --cached --binary --no-color",
                                     "ls-files --others --exclude-standard -z", "ls-files --stage -z"}) {
    const std::string command = "git " + question + " --" + pathspecs;
    // Asks git to skip optional steps that need a lock, so that asking a question does not itself
    // alter the index being compared.
    auto env = repo.env();
    env["GIT_OPTIONAL_LOCKS"] = "0";
    const auto whole = kovra_testing::run_shell(command, repo.path(), env);
    // Swaps the index alone. The working directory, the object database and HEAD stay those of the
    // repository.
    env["GIT_INDEX_FILE"] = file.string();
    const auto scoped = kovra_testing::run_shell(command, repo.path(), env);
    // The reference has to succeed first, since two failing commands could agree on empty output.
    ASSERT_EQ(whole.exit_code, 0) << command << ": " << whole.err;
    EXPECT_EQ(scoped.exit_code, 0) << command << ": " << scoped.err;
    EXPECT_EQ(scoped.out, whole.out) << command;
  }
  // "Tracked" is an entry of exactly the path's name, any stage.
  for (std::size_t k = 0; k < c.scope.size(); ++k) {
    const std::string listed = repo.git({"ls-files", "-z", "--", ":(literal)" + c.scope[k]});
    // The appended NUL is what makes the match exact. For the scope "dir" the listing starts with
    // "dir/", not with "dir" and a NUL, so a folder counts as not tracked. A conflicted file is
    // listed once per stage, and its first record still matches.
    const bool tracked = listed.starts_with(c.scope[k] + '\0');
    EXPECT_EQ(made->tracked[k], tracked) << c.scope[k];
  }
}

const auto kNothing = [](GitRepo&) {};

INSTANTIATE_TEST_SUITE_P(
    Shapes, ScopedIndex,
    ::testing::Values(
        ScopeCase{"an_edited_file", {"a.txt"}, [](GitRepo& r) { r.write("a.txt", "alpha\nedited\n"); }},
        ScopeCase{"a_staged_and_further_edited_file",
                  {"a.txt"},
                  [](GitRepo& r) {
                    // Leaves three different contents in HEAD, the index and the working tree, so
                    // the staged and the unstaged patch both have something to show.
                    r.write("a.txt", "staged\n");
                    r.git({"add", "a.txt"});
                    r.write("a.txt", "staged\nand more\n");
                  }},
        ScopeCase{"a_folder_with_edits_new_and_ignored_files",
                  {"dir"},
                  [](GitRepo& r) {
                    r.write("dir/sub/y.txt", "y edited\n");
                    r.write("dir/new.txt", "new\n");
                    r.write("dir/sub/deeper/n.txt", "deeper\n");
                    r.write("dir/trace.log", "ignored\n");
                  }},
        ScopeCase{"a_deleted_file_and_its_neighbour",
                  {"dir/x.txt", "other/z.txt"},
                  [](GitRepo& r) {
                    r.remove("dir/x.txt");
                    r.write("other/z.txt", "z edited\n");
                  }},
        ScopeCase{"a_new_file_in_a_new_folder", {"fresh/n.txt"}, [](GitRepo& r) { r.write("fresh/n.txt", "n\n"); }},
        ScopeCase{"a_new_file_beside_tracked_ones", {"dir/sub/new.txt"},
                  [](GitRepo& r) { r.write("dir/sub/new.txt", "n\n"); }},
        ScopeCase{"a_path_below_a_tracked_file_now_a_folder",
                  {"a.txt/inside.txt"},
                  [](GitRepo& r) {
                    // The file has to go first, because one name cannot be a file and a folder at
                    // once.
                    r.remove("a.txt");
                    r.write("a.txt/inside.txt", "inside\n");
                  }},
        ScopeCase{"a_tracked_file_now_a_folder",
                  {"a.txt"},
                  [](GitRepo& r) {
                    r.remove("a.txt");
                    r.write("a.txt/inside.txt", "inside\n");
                  }},
        ScopeCase{"an_intent_to_add_file",
                  {"dir/later.txt"},
                  [](GitRepo& r) {
                    r.write("dir/later.txt", "later\n");
                    // `-N` adds an entry without the content and marks it with an extended flag,
                    // which an index can hold from version 3 on.
                    r.git({"add", "-N", "dir/later.txt"});
                  }},
        ScopeCase{"a_conflicted_file",
                  {"a.txt"},
                  [](GitRepo& r) {
                    const std::string blob = r.rev_parse("HEAD:a.txt");
                    // The line with mode 0 drops the normal entry, and the next two add stages 1
                    // and 2. Stage 3 stays absent, so a conflict need not have three entries.
                    r.git({"update-index", "--index-info"},
                          "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + blob + " 1\ta.txt\n100644 " +
                              blob + " 2\ta.txt\n");
                  }},
        ScopeCase{"a_version_4_index",
                  {"dir/sub"},
                  [](GitRepo& r) {
                    // Version 4 stores each name as a difference from the entry before it, so
                    // leaving entries out means the names of the kept ones cannot simply be
                    // copied.
                    r.git({"update-index", "--index-version", "4"});
                    r.write("dir/sub/y.txt", "y edited\n");
                  }},
        ScopeCase{"a_sha256_repository", {"dir"}, [](GitRepo& r) { r.write("dir/x.txt", "x edited\n"); }, "sha256"},
        // Git compares the times only to the second here; the file was
        // rewritten (same size) in the second the index was written, so
        // only its content tells. The small index is written later: without
        // clearing the entry's cached size, it would make the entry look
        // settled.
        ScopeCase{"an_edit_in_the_second_the_index_was_written",
                  {"a.txt"},
                  [](GitRepo& r) {
                    // With "minimal" git compares size and whole seconds, and the next setting
                    // ignores the change time, which the rewrite below cannot avoid altering.
                    r.git({"config", "core.checkStat", "minimal"});
                    r.git({"config", "core.trustCtime", "false"});
                    const std::time_t past = std::time(nullptr) - 100;
                    set_mtime(r.path() / "a.txt", past);
                    // Stores the old time and the size of 6 bytes in the entry. The rewrite then
                    // gives "ALPHA\n", also 6 bytes, with the same time.
                    r.git({"update-index", "--really-refresh"});
                    r.write("a.txt", "ALPHA\n");
                    set_mtime(r.path() / "a.txt", past);
                    // Must come last: a git command that writes the index would give it a new
                    // time, and the entry would no longer look as old as the index.
                    set_mtime(r.path() / ".git" / "index", past);
                  }},
        ScopeCase{"nothing_changed", {"a.txt", "dir"}, kNothing}),
    [](const ::testing::TestParamInfo<ScopeCase>& info) { return info.param.name; });

// Each refusal changes one thing about a call that works, and the first expectation shows that
// this call does work.
TEST(ScopedIndexLimits, LeavesToGitWhatItDoesNotKnow) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  struct stat st {};
  ASSERT_EQ(::stat((repo.path() / ".git" / "index").c_str(), &st), 0);
  const std::string bytes = repo.read(".git/index");
  EXPECT_TRUE(scoped_index(bytes, st.st_mtim.tv_sec, {"a.txt"}, 20));
  EXPECT_FALSE(scoped_index(bytes, st.st_mtim.tv_sec, {"a.txt"}, 32)) << "entries read with the wrong id length";
  EXPECT_FALSE(scoped_index(bytes, st.st_mtim.tv_sec, {"dir/"}, 20)) << "a path that is not plain";
  // Forty bytes cover the 12-byte header and part of the first entry, so the data ends inside an
  // entry.
  EXPECT_FALSE(scoped_index(bytes.substr(0, 40), st.st_mtim.tv_sec, {"a.txt"}, 20)) << "a damaged index";
  // A split index keeps entries in a separate shared file, so `.git/index` alone no longer lists
  // them.
  repo.git({"update-index", "--split-index"});
  EXPECT_FALSE(scoped_index(repo.read(".git/index"), st.st_mtim.tv_sec, {"a.txt"}, 20)) << "a split index";
}

}  // namespace
}  // namespace scoped_index_test
