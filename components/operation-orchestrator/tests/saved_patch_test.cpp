// A saved working-tree change put back over the content it was made
// against lands as it was saved; over other bytes, where git would still
// find a place for its hunks, it is a failure that names the file rather
// than a success that writes what was never saved.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "checkpoint_store/working_files.hpp"
#include "restore/capsule_apply.hpp"
#include "undo_fixture.hpp"

namespace saved_patch_test {
namespace {

namespace fs = std::filesystem;
using operation_orchestrator::restore_detail::PatchResult;

// Four blocks alike but for one line: a hunk changing one block fits the
// others too.
using undo_test::repetitive;

struct PatchCase {
  std::string name;
  std::string path;
  std::string base;
  std::string changed;
  // What stands in the working tree when the change is put back; none: the
  // base, as git's checkout writes it.
  std::optional<std::string> found = std::nullopt;
  bool lands = true;
  std::function<void(kovra_testing::GitRepo&)> prepare = nullptr;
  bool intent_only = false;
  // The file holds a keyword git expands as it writes it: it lands as git
  // writes the saved content, not as the user's bytes.
  bool expanded = false;
};

// Files git stores with a keyword collapsed ("$Id$") and writes with it
// expanded: the bytes on disk are not what git stores, and carry no
// carriage return.
const char* const kKeywordAttributes = "*.txt ident\n";

void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

std::vector<PatchCase> cases() {
  const std::string binary_base("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string binary_changed("\x89PNG\r\n\x1a\n\0\0\0\rIHDX", 16);
  return {
      {"over_its_base", "rep.txt", repetitive(0), repetitive(3)},
      {"over_other_bytes_its_hunk_fits", "rep.txt", repetitive(0), repetitive(3), repetitive(2), false},
      {"a_path_with_blanks", "a b/c d.txt", "one\n", "two\n"},
      {"a_path_git_quotes", "d\xc3\xa9j\xc3\xa0/tab\there.txt", "one\n", "two\n"},
      {"a_quoted_path_over_other_bytes", "d\xc3\xa9j\xc3\xa0/tab\there.txt", repetitive(0), repetitive(3), repetitive(1), false},
      {"line_endings_converted", "crlf.txt", "one\ntwo\n", "one\r\nthree\r\n", std::nullopt, true,
       [](kovra_testing::GitRepo& r) {
         r.write(".gitattributes", "*.txt text eol=crlf\n");
         r.git({"add", ".gitattributes"});
       }},
      {"binary", "image.png", binary_base, binary_changed},
      {"a_keyword_an_attributes_file_names", "up.txt", "one $Id$\n", "one $Id$\ntwo\n", std::nullopt, true,
       [](kovra_testing::GitRepo& r) { r.write(".gitattributes", kKeywordAttributes); }, false, true},
      // Read by git from the disk alone: the index has none.
      {"a_keyword_an_untracked_attributes_file_names", "deep/up.txt", "one $Id$\n", "one $Id$\ntwo\n", std::nullopt,
       true,
       [](kovra_testing::GitRepo& r) {
         r.write(".git/info/exclude", ".gitattributes\n");
         r.write("deep/.gitattributes", kKeywordAttributes);
       },
       false, true},
      {"a_keyword_named_outside_the_tree", "deep/up.txt", "one $Id$\n", "one $Id$\ntwo\n", std::nullopt, true,
       [](kovra_testing::GitRepo& r) { r.write(".git/info/attributes", kKeywordAttributes); }, false, true},
      {"a_new_file_added_with_its_intent", "new.txt", "", "made after\n", std::nullopt, true, nullptr, true},
  };
}

class SavedPatch : public testing::TestWithParam<PatchCase> {};

TEST_P(SavedPatch, LandsAsSavedOrFailsNamingTheFile) {
  const PatchCase& c = GetParam();
  kovra_testing::GitRepo repo;
  const kovra_testing::ScopedHome home(repo.home());
  repo.write("other.txt", "other\n");
  if (c.prepare) c.prepare(repo);
  if (!c.intent_only) repo.write(c.path, c.base);
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "base"});
  if (c.intent_only) {
    repo.write(c.path, c.changed);
    repo.git({"add", "-N", "--", c.path});
  } else {
    // Through a checkout, so the file is what git writes (line endings
    // converted), then changed.
    fs::remove(repo.path() / c.path);
    repo.git({"checkout", "--", c.path});
    const std::string written = repo.read(c.path);
    repo.write(c.path, c.changed);
    if (c.path == "crlf.txt") {
      ASSERT_NE(written.find("\r\n"), std::string::npos) << "no conversion to test";
    }
  }
  const std::string saved_file = repo.read(c.path);
  const std::string patch = repo.git({"diff", "--binary", "--full-index", "--no-color", "--src-prefix=a/",
                                      "--dst-prefix=b/", "--no-textconv", "--no-ext-diff"});
  ASSERT_FALSE(patch.empty());

  // The working tree as the restore leaves it before the change goes back.
  if (c.intent_only) {
    fs::remove(repo.path() / c.path);
  } else if (c.found) {
    repo.write(c.path, *c.found);
  } else {
    fs::remove(repo.path() / c.path);
    repo.git({"checkout", "--", c.path});
  }
  const std::string before_apply = repo.read(c.path);

  kovra_testing::TempDir scratch("kovra-saved-patch");
  const git_native_adapter::GitCli git("git", repo.path());
  const auto outcome = operation_orchestrator::restore_detail::apply_saved_patch(
      git, scratch.path() / "unstaged.patch", patch, /*cached=*/false, /*base_known=*/true, "restore");
  if (c.lands) {
    EXPECT_EQ(outcome.result, PatchResult::Applied) << (outcome.error ? outcome.error->debug_string() : "");
    if (c.expanded) {
      // As git writes the saved content: it sees the saved change again.
      EXPECT_NE(repo.read(c.path).find("$Id: "), std::string::npos);
      EXPECT_EQ(repo.git({"diff", "--binary", "--full-index", "--no-color", "--src-prefix=a/", "--dst-prefix=b/",
                          "--no-textconv", "--no-ext-diff"}),
                patch);
    } else {
      EXPECT_EQ(repo.read(c.path), saved_file);
    }
  } else {
    ASSERT_EQ(outcome.result, PatchResult::Failed) << "the change landed elsewhere and was called a success";
    ASSERT_TRUE(outcome.error);
    const std::string told = outcome.error->debug_string();
    EXPECT_NE(told.find("not as saved"), std::string::npos) << told;
    // Named as git quotes it: its last letters are plain.
    EXPECT_NE(told.find(c.path.substr(c.path.size() - 7)), std::string::npos) << told;
    EXPECT_NE(repo.read(c.path), saved_file);
    EXPECT_NE(repo.read(c.path), before_apply) << "git found no place for the hunk: not the case this tests";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedPatch, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

// ---- the bytes on disk a capsule kept beside the change ------------------------------

struct KeptCase {
  std::string name;
  std::string path;
  std::vector<std::pair<std::string, std::string>> config;
  std::string changed;  // the user's bytes, saved as a change
  // What the capsule kept of the file: none (a capsule written before it
  // kept any), the user's bytes, or other bytes (the file changed between
  // the diff and its reading).
  enum class Kept { None, Same, Other } kept = Kept::Same;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

std::vector<KeptCase> kept_cases() {
  const std::vector<std::pair<std::string, std::string>> autocrlf = {{"core.autocrlf", "true"}};
  const std::vector<std::pair<std::string, std::string>> input = {{"core.autocrlf", "input"}};
  return {
      {"lf_under_autocrlf", "a.txt", autocrlf, "one\ntwo\nmine\n"},
      {"mixed_under_autocrlf", "a.txt", autocrlf, "one\r\ntwo\nmine\n"},
      {"crlf_under_input", "a.txt", input, "one\r\ntwo\r\nmine\r\n"},
      {"a_path_git_quotes", "d\xc3\xa9j\xc3\xa0/tab\there.txt", autocrlf, "one\ntwo\nmine\n"},
      {"kept_bytes_of_other_content", "a.txt", autocrlf, "one\ntwo\nmine\n", KeptCase::Kept::Other},
      {"nothing_kept", "a.txt", autocrlf, "one\ntwo\nmine\n", KeptCase::Kept::None},
  };
}

class KeptBytes : public testing::TestWithParam<KeptCase> {};

TEST_P(KeptBytes, PutBackWhereGitStoresThemAsTheSavedContent) {
  const KeptCase& c = GetParam();
  kovra_testing::GitRepo repo;
  const kovra_testing::ScopedHome home(repo.home());
  repo.write(c.path, "one\ntwo\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "base"});
  for (const auto& [key, value] : c.config) repo.git({"config", key, value});
  repo.write(c.path, c.changed);
  const std::string patch = repo.git({"diff", "--binary", "--full-index", "--no-color", "--src-prefix=a/",
                                      "--dst-prefix=b/", "--no-textconv", "--no-ext-diff"});
  ASSERT_FALSE(patch.empty());
  const auto files = checkpoint_store::working_files::patched_files(patch);
  ASSERT_TRUE(files && files->size() == 1);
  ASSERT_EQ(checkpoint_store::working_files::path_of(files->front().line), c.path);
  std::optional<std::string> entry;
  if (c.kept != KeptCase::Kept::None) {
    const std::string kept = c.kept == KeptCase::Kept::Same ? c.changed : std::string("one\nsomething else\n");
    entry = checkpoint_store::working_files::encode({{files->front().line, kept}});
  }

  // The base as git writes it now, as a restore leaves it before the change.
  fs::remove(repo.path() / c.path);
  repo.git({"checkout", "--", c.path});
  kovra_testing::TempDir scratch("kovra-kept-bytes");
  const git_native_adapter::GitCli git("git", repo.path());
  const auto outcome = operation_orchestrator::restore_detail::apply_saved_patch(
      git, scratch.path() / "unstaged.patch", patch, /*cached=*/false, /*base_known=*/true, "restore", entry);
  ASSERT_EQ(outcome.result, PatchResult::Applied) << (outcome.error ? outcome.error->debug_string() : "");
  const std::string now = repo.read(c.path);
  if (c.kept == KeptCase::Kept::Same) {
    EXPECT_EQ(now, c.changed);
  } else {
    // As git writes the saved content: never bytes of other content.
    EXPECT_NE(now, c.changed) << "git wrote the user's bytes itself: not the case this tests";
    EXPECT_EQ(now.find("something else"), std::string::npos);
    EXPECT_NE(now.find("mine"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptBytes, testing::ValuesIn(kept_cases()),
                         [](const testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

}  // namespace
}  // namespace saved_patch_test
