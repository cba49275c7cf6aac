// What the runner keeps of git's answers: kept answers stand in for git's
// until the files they follow from change or the caches are reset, and a
// change git would see is never hidden by one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "git_native_adapter/caches.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/program_config.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "repo_state.hpp"
#include "runner_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using git_native_adapter::Caches;
using git_native_adapter::configuration_identity;
using git_native_adapter::attributes_outside_tree;
using git_native_adapter::checkout_may_convert_outside_tree;
using git_native_adapter::GitCli;
using kovra_testing::FakeGit;
using kovra_testing::GitRepo;
using kovra_testing::ScopedEnv;

// A git that notes the arguments of every run, one line each, before the
// real git runs it.
struct NotingGit {
  FakeGit fake{"echo \"$*\" >> \"$W/runs.log\"\nexec \"$G\" \"$@\"\n", "kovra-noting-git"};

  // How many runs so far had arguments holding `words` (the runner puts
  // its own options before them).
  [[nodiscard]] std::size_t runs(const std::string& words) const {
    std::size_t n = 0;
    std::istringstream lines(fake.read_or_empty("runs.log"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(words) != std::string::npos) ++n;
    }
    return n;
  }
};

// A time well before now: a file stamped with it cannot have been written
// within the same time stamp as anything the test does next, so what the
// runner keeps of it is kept at once, without waiting for the clock.
const fs::file_time_type kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);

void stamp_long_ago(const fs::path& root) {
  std::error_code ec;
  fs::last_write_time(root, kLongAgo, ec);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink()) fs::last_write_time(it->path(), kLongAgo, ec);
  }
}

void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << file;
}

// Writes `content` over the file in place, then gives it back its size and
// modification time: a second write within one time stamp of a coarse
// clock looks the same to everything but the bytes and the change time.
void rewrite_within_the_same_stamp(const fs::path& file, const std::string& content) {
  const auto size = fs::file_size(file);
  const auto stamp = fs::last_write_time(file);
  ASSERT_EQ(content.size(), size) << "the rewrite must keep the size of " << file;
  write(file, content);
  fs::last_write_time(file, stamp);
}

// A repository whose files and home are all stamped long ago.
struct Settled {
  GitRepo repo;
  ScopedEnv env;
  Settled() : env({{"HOME", repo.home().string()}, {"XDG_CONFIG_HOME", std::nullopt}}) {
    repo.commit_file("a.txt", "one\n", "first");
  }
  [[nodiscard]] fs::path git_dir() const { return repo.path() / ".git"; }
  void settle() const {
    stamp_long_ago(repo.path());
    stamp_long_ago(repo.home());
  }
};

// ---- a reset makes the next call ask git again ------------------------------

struct KeptAnswerCase {
  std::string name;
  // How many times git was asked for the answer so far.
  std::function<std::uint64_t(const NotingGit&)> asked;
  std::function<void(const GitCli&)> call;
};

std::function<std::uint64_t(const NotingGit&)> runs_of(const std::string& words) {
  return [words](const NotingGit& noting) { return noting.runs(words); };
}

std::ostream& operator<<(std::ostream& os, const KeptAnswerCase& c) { return os << c.name; }

class KeptAnswer : public ::testing::TestWithParam<KeptAnswerCase> {};

TEST_P(KeptAnswer, StandsForGitUntilTheCachesAreReset) {
  const KeptAnswerCase& c = GetParam();
  Settled s;
  s.settle();
  NotingGit noting;
  const auto caches = std::make_shared<Caches>();
  const GitCli git(noting.fake.program(), s.repo.path(), false, caches);

  const std::uint64_t before = c.asked(noting);
  c.call(git);
  ASSERT_EQ(c.asked(noting), before + 1) << "the first call asks git";
  // Another runner of the same caches is answered from them.
  c.call(GitCli(noting.fake.program(), s.repo.path(), false, caches));
  EXPECT_EQ(c.asked(noting), before + 1) << "an unchanged repository is answered from the caches";

  caches->reset();
  c.call(git);
  EXPECT_EQ(c.asked(noting), before + 2) << "after a reset git is asked again";
}

INSTANTIATE_TEST_SUITE_P(
    Caches, KeptAnswer,
    ::testing::Values(
        KeptAnswerCase{"version", runs_of("--version"), [](const GitCli& git) { ASSERT_TRUE(git.known_version()); }},
        // The stand-in hands the runner's configuration read straight to
        // git; the runner counts those reads itself.
        KeptAnswerCase{"configuration_plan",
                       [](const NotingGit&) { return git_native_adapter::program_config::reads_so_far(); },
                       [](const GitCli& git) { ASSERT_TRUE(git.run({"rev-parse", "HEAD"})); }},
        KeptAnswerCase{"status_configuration", runs_of("config -z --get-regexp"),
                       [](const GitCli& git) { ASSERT_TRUE(git.status_with_parts()); }},
        KeptAnswerCase{"stash_list", runs_of("stash list"),
                       [](const GitCli& git) { ASSERT_TRUE(git.status_with_parts()); }},
        KeptAnswerCase{"repository_facts", runs_of("--show-toplevel --is-shallow-repository"),
                       [](const GitCli& git) { ASSERT_TRUE(git.status_with_parts()); }},
        KeptAnswerCase{"repository_facts_of_a_diff", runs_of("--show-toplevel --is-shallow-repository"),
                       [](const GitCli& git) { ASSERT_TRUE(git.file_diff("a.txt", false)); }},
        KeptAnswerCase{"operation_in_progress", runs_of("rev-parse"),
                       [](const GitCli& git) { ASSERT_TRUE(git.operation_in_progress_kind()); }}),
    [](const auto& info) { return info.param.name; });

// ---- where the repository lives -----------------------------------------------

struct MovedCase {
  std::string name;
  std::function<void(Settled&)> before;  // runs before the first read
  std::function<void(Settled&)> change;
};

std::ostream& operator<<(std::ostream& os, const MovedCase& c) { return os << c.name; }

class FactsAfterAChange : public ::testing::TestWithParam<MovedCase> {};

// Whatever changed, the facts a runner of the caches gives are the ones git
// gives now: a kept answer never outlives what it was read from.
TEST_P(FactsAfterAChange, AreWhatGitSaysNow) {
  const MovedCase& c = GetParam();
  Settled s;
  if (c.before) c.before(s);
  s.settle();
  const auto caches = std::make_shared<Caches>();
  const GitCli git("git", s.repo.path(), false, caches);
  auto first = git_native_adapter::repo_state::read_facts(git);
  ASSERT_TRUE(first) << first.error().debug_string();

  c.change(s);
  auto kept = git_native_adapter::repo_state::read_facts(git);
  ASSERT_TRUE(kept) << kept.error().debug_string();
  auto fresh = git_native_adapter::repo_state::read_facts(GitCli("git", s.repo.path()));
  ASSERT_TRUE(fresh) << fresh.error().debug_string();
  EXPECT_EQ(*kept, *fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Caches, FactsAfterAChange,
    ::testing::Values(
        MovedCase{"nothing", nullptr, [](Settled&) {}},
        MovedCase{"made_shallow", nullptr,
                  [](Settled& s) {
                    // What a shallow fetch leaves: the commits whose parents are missing.
                    write(s.git_dir() / "shallow", s.repo.head() + "\n");
                  }},
        MovedCase{"shallow_no_longer", [](Settled& s) { write(s.git_dir() / "shallow", s.repo.head() + "\n"); },
                  [](Settled& s) { fs::remove(s.git_dir() / "shallow"); }},
        MovedCase{"git_folder_moved_out_behind_a_git_file", nullptr,
                  [](Settled& s) {
                    const fs::path apart = s.repo.home() / "apart.git";
                    fs::rename(s.git_dir(), apart);
                    write(s.repo.path() / ".git", "gitdir: " + apart.string() + "\n");
                  }},
        MovedCase{"git_folder_made_anew", nullptr, [](Settled& s) {
                    fs::remove_all(s.git_dir());
                    s.repo.git({"init", "-q", "--object-format=sha256"});
                  }}),
    [](const auto& info) { return info.param.name; });

// Runners made without caches share nothing: no answer outlives the runner
// (and its copies) that asked for it.
TEST(Caches, RunnersWithoutCachesKeepNothingForEachOther) {
  Settled s;
  s.settle();
  NotingGit noting;
  ASSERT_TRUE(GitCli(noting.fake.program(), s.repo.path()).known_version());
  const GitCli second(noting.fake.program(), s.repo.path());
  ASSERT_TRUE(second.known_version());
  EXPECT_EQ(noting.runs("--version"), 2U);
  ASSERT_TRUE(second.with_cancel({}).known_version());
  EXPECT_EQ(noting.runs("--version"), 2U) << "a copy shares its runner's caches";
}

// A part kept by type: one per owner, the same each time it is asked for,
// emptied by a reset and never seen by another owner.
struct Counted {
  int value = 0;
  int cleared = 0;
  void clear() {
    value = 0;
    ++cleared;
  }
};

TEST(Caches, APartKeptByTypeBelongsToItsOwnerAndIsEmptiedByAReset) {
  Caches mine;
  Caches other;
  mine.part<Counted>().value = 7;
  EXPECT_EQ(&mine.part<Counted>(), &mine.part<Counted>());
  EXPECT_EQ(mine.part<Counted>().value, 7);
  EXPECT_EQ(other.part<Counted>().value, 0);
  mine.reset();
  EXPECT_EQ(mine.part<Counted>().value, 0);
  EXPECT_EQ(mine.part<Counted>().cleared, 1);
  EXPECT_EQ(other.part<Counted>().cleared, 0);
}

// ---- the version of a replaced program ---------------------------------------

struct ProgramCase {
  std::string name;
  bool named_without_folder;
  bool replace;
  bool asked_again;
};

std::ostream& operator<<(std::ostream& os, const ProgramCase& c) { return os << c.name; }

class VersionOfProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(VersionOfProgram, IsAskedAgainOnlyOfAnotherFile) {
  const ProgramCase& c = GetParam();
  NotingGit noting;
  ScopedEnv path;
  if (c.named_without_folder) {
    const char* outer = std::getenv("PATH");
    path.set("PATH", noting.fake.dir().string() + ":" + (outer == nullptr ? "/usr/bin:/bin" : outer));
  }
  const fs::path program = c.named_without_folder ? fs::path("git") : noting.fake.program();
  const GitCli git(program, noting.fake.dir(), false, std::make_shared<Caches>());

  const auto first = git.known_version();
  ASSERT_TRUE(first) << first.error().debug_string();
  ASSERT_EQ(noting.runs("--version"), 1U);
  if (c.replace) {
    // An upgrade puts a new file in the old one's place: a new inode, even
    // when size and time happen to match.
    const fs::path next = noting.fake.file("git.next");
    fs::copy_file(noting.fake.program(), next);
    fs::permissions(next, fs::perms::owner_all);
    fs::last_write_time(next, fs::last_write_time(noting.fake.program()));
    fs::rename(next, noting.fake.program());
  }
  const auto second = git.known_version();
  ASSERT_TRUE(second) << second.error().debug_string();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(noting.runs("--version"), c.asked_again ? 2U : 1U);
}

INSTANTIATE_TEST_SUITE_P(Caches, VersionOfProgram,
                         ::testing::Values(ProgramCase{"same_file_by_path", false, false, false},
                                           ProgramCase{"replaced_file_by_path", false, true, true},
                                           ProgramCase{"same_file_found_on_path", true, false, false},
                                           ProgramCase{"replaced_file_found_on_path", true, true, true}),
                         [](const auto& info) { return info.param.name; });

// ---- one rule for "has git's configuration changed" -------------------------

struct ConfigurationCase {
  std::string name;
  std::function<void(Settled&)> before;  // runs before the repository is settled
  std::function<void(Settled&)> change;
  bool changed;
};

std::ostream& operator<<(std::ostream& os, const ConfigurationCase& c) { return os << c.name; }

class ConfigurationIdentity : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(ConfigurationIdentity, ChangesExactlyWhenWhatGitReadsChanges) {
  const ConfigurationCase& c = GetParam();
  Settled s;
  if (c.before) c.before(s);
  s.settle();
  const std::string before = configuration_identity(s.git_dir(), s.git_dir());
  ASSERT_FALSE(before.empty());
  c.change(s);
  const std::string after = configuration_identity(s.git_dir(), s.git_dir());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after != before, c.changed);
}

void replace_value(Settled& s, const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = kovra_testing::read_file(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << file;
  text.replace(at, from.size(), to);
  rewrite_within_the_same_stamp(file, text);
  (void)s;
}

INSTANTIATE_TEST_SUITE_P(
    Caches, ConfigurationIdentity,
    ::testing::Values(
        ConfigurationCase{"nothing", nullptr, [](Settled&) {}, false},
        ConfigurationCase{"a_commit_and_a_new_branch", nullptr,
                          [](Settled& s) {
                            s.repo.commit_file("b.txt", "two\n", "second");
                            s.repo.branch("topic");
                          },
                          false},
        ConfigurationCase{"repository_file_within_one_stamp",
                          [](Settled& s) { s.repo.git({"config", "user.name", "aaaa"}); },
                          [](Settled& s) { replace_value(s, s.git_dir() / "config", "aaaa", "bbbb"); }, true},
        ConfigurationCase{"global_file_within_one_stamp",
                          [](Settled& s) { write(s.repo.home() / ".gitconfig", "[user]\n\tname = aaaa\n"); },
                          [](Settled& s) { replace_value(s, s.repo.home() / ".gitconfig", "aaaa", "bbbb"); }, true},
        ConfigurationCase{"user_config_folder_file_appears", nullptr,
                          [](Settled& s) { write(s.repo.home() / ".config" / "git" / "config", "[a]\n\tb = c\n"); },
                          true},
        ConfigurationCase{"worktree_file_appears", nullptr,
                          [](Settled& s) { write(s.git_dir() / "config.worktree", "[a]\n\tb = c\n"); }, true},
        ConfigurationCase{"included_file_within_one_stamp",
                          [](Settled& s) {
                            s.repo.git({"config", "include.path", "../../extra.cfg"});
                            write(s.repo.path() / ".." / "extra.cfg", "[user]\n\tname = aaaa\n");
                          },
                          [](Settled& s) { replace_value(s, s.repo.path() / ".." / "extra.cfg", "aaaa", "bbbb"); },
                          true},
        ConfigurationCase{"file_included_from_home_appears",
                          [](Settled& s) { write(s.repo.home() / ".gitconfig", "[include]\n\tpath = ~/later.cfg\n"); },
                          [](Settled& s) { write(s.repo.home() / "later.cfg", "[a]\n\tb = c\n"); }, true},
        // Values in a section that names no files are read past (quotes,
        // escapes, a comment sign, a continued line, a last escaped
        // backslash), so the include after them is still found.
        ConfigurationCase{"file_included_after_a_value_of_another_section_appears",
                          [](Settled& s) {
                            write(s.repo.home() / ".gitconfig",
                                  "[alias]\n\tx = \"a # \\\" b\" \\\n  [include] c\n\tpath = ~/not-this.cfg\n"
                                  "\ty = z\\\\\n[include]\n\tpath = ~/later.cfg\n");
                          },
                          [](Settled& s) { write(s.repo.home() / "later.cfg", "[a]\n\tb = c\n"); }, true},
        ConfigurationCase{"branch_switch_under_a_branch_condition",
                          [](Settled& s) {
                            s.repo.git({"config", "includeIf.onbranch:topic.path", "../topic.cfg"});
                            s.repo.branch("topic");
                          },
                          [](Settled& s) { s.repo.checkout("topic"); }, true},
        ConfigurationCase{"branch_switch_without_a_condition", [](Settled& s) { s.repo.branch("topic"); },
                          [](Settled& s) { s.repo.checkout("topic"); }, false},
        // The attributes files outside the tree decide how git compares a
        // file with the index, so they count as configuration does.
        ConfigurationCase{"repository_attributes_appear", nullptr,
                          [](Settled& s) { write(s.git_dir() / "info" / "attributes", "*.txt -text\n"); }, true},
        ConfigurationCase{"repository_attributes_within_one_stamp",
                          [](Settled& s) { write(s.git_dir() / "info" / "attributes", "*.txt diff=aaaa\n"); },
                          [](Settled& s) {
                            replace_value(s, s.git_dir() / "info" / "attributes", "aaaa", "bbbb");
                          },
                          true},
        ConfigurationCase{"user_attributes_in_the_home_config_folder_appear", nullptr,
                          [](Settled& s) {
                            write(s.repo.home() / ".config" / "git" / "attributes", "*.txt -text\n");
                          },
                          true},
        // The runner hands git HOME alone: whatever XDG_CONFIG_HOME this
        // program has, git reads the user's attributes from HOME's
        // ".config" folder, and a file in the program's folder is not read.
        ConfigurationCase{"user_attributes_where_git_looks_whatever_the_programs_xdg_folder",
                          [](Settled& s) {
                            s.env.set("XDG_CONFIG_HOME", (s.repo.home() / "xdg").string());
                            write(s.repo.home() / ".config" / "git" / "attributes", "*.txt diff=aaaa\n");
                          },
                          [](Settled& s) {
                            replace_value(s, s.repo.home() / ".config" / "git" / "attributes", "aaaa", "bbbb");
                          },
                          true},
        ConfigurationCase{"attributes_in_the_programs_own_xdg_folder_are_not_gits",
                          [](Settled& s) {
                            s.env.set("XDG_CONFIG_HOME", (s.repo.home() / "xdg").string());
                            write(s.repo.home() / "xdg" / "git" / "attributes", "*.txt diff=aaaa\n");
                          },
                          [](Settled& s) {
                            replace_value(s, s.repo.home() / "xdg" / "git" / "attributes", "aaaa", "bbbb");
                          },
                          false},
        ConfigurationCase{"file_named_by_core_attributes_file_within_one_stamp",
                          [](Settled& s) {
                            write(s.repo.home() / ".gitconfig", "[Core]\n\tattributesFILE = ~/attributes.txt\n");
                            write(s.repo.home() / "attributes.txt", "*.txt diff=aaaa\n");
                          },
                          [](Settled& s) { replace_value(s, s.repo.home() / "attributes.txt", "aaaa", "bbbb"); },
                          true},
        ConfigurationCase{"file_named_by_core_attributes_file_appears",
                          [](Settled& s) { s.repo.git({"config", "core.attributesFile", "~/later.attributes"}); },
                          [](Settled& s) { write(s.repo.home() / "later.attributes", "*.txt -text\n"); }, true},
        // The runner never hands git this program's GIT_ATTR_NOSYSTEM.
        ConfigurationCase{"system_attributes_switched_off_in_the_programs_own_environment",
                          nullptr, [](Settled& s) { s.env.set("GIT_ATTR_NOSYSTEM", "1"); }, false},
        ConfigurationCase{"every_attributes_file_left_alone",
                          [](Settled& s) {
                            s.env.set("XDG_CONFIG_HOME", (s.repo.home() / "xdg").string());
                            write(s.repo.home() / "xdg" / "git" / "attributes", "*.txt -text\n");
                            write(s.git_dir() / "info" / "attributes", "*.txt -text\n");
                            s.repo.git({"config", "core.attributesFile", "~/named.attributes"});
                            write(s.repo.home() / "named.attributes", "*.txt -text\n");
                          },
                          [](Settled& s) { s.repo.commit_file("b.txt", "two\n", "second"); }, false}),
    [](const auto& info) { return info.param.name; });

// The checks of what may make git store or write a file's bytes otherwise
// look where git looks, with the environment the runner gives it: the
// user's attributes under HOME, whatever this program's XDG_CONFIG_HOME,
// and core.autocrlf in any file git reads.
TEST(ConversionsOutsideTheTree, AreLookedForWhereGitLooks) {
  {
    Settled s;
    s.env.set("XDG_CONFIG_HOME", (s.repo.home() / "xdg").string());
    EXPECT_EQ(attributes_outside_tree(s.git_dir(), s.git_dir()), std::optional<bool>(false));
    EXPECT_EQ(checkout_may_convert_outside_tree(s.git_dir(), s.git_dir()), std::optional<bool>(false));
    write(s.repo.home() / ".config" / "git" / "attributes", "*.txt ident\n");
    EXPECT_EQ(attributes_outside_tree(s.git_dir(), s.git_dir()), std::optional<bool>(true));
    EXPECT_EQ(checkout_may_convert_outside_tree(s.git_dir(), s.git_dir()), std::optional<bool>(true));
  }
  {
    Settled s;
    s.env.set("XDG_CONFIG_HOME", (s.repo.home() / "xdg").string());
    write(s.repo.home() / "xdg" / "git" / "attributes", "*.txt ident\n");
    EXPECT_EQ(attributes_outside_tree(s.git_dir(), s.git_dir()), std::optional<bool>(false))
        << "git is never handed this program's XDG_CONFIG_HOME";
  }
  const struct {
    const char* config;
    bool converts;
  } settings[] = {
      {"[core]\n\tautocrlf = true\n", true},
      {"[core]\n\tautocrlf = input\n", true},
      {"[core]\n\tautocrlf\n", true},
      {"[core]\n\tautocrlf = false\n", false},
      {"[core]\n\teol = crlf\n", false},  // only for files attributes call text
  };
  for (const auto& c : settings) {
    Settled s;
    write(s.repo.home() / ".gitconfig", c.config);
    EXPECT_EQ(checkout_may_convert_outside_tree(s.git_dir(), s.git_dir()), std::optional<bool>(c.converts))
        << c.config;
    EXPECT_EQ(attributes_outside_tree(s.git_dir(), s.git_dir()), std::optional<bool>(false)) << c.config;
  }
}

// An attributes file named where this code cannot tell which file git reads
// leaves the identity unknown; one it can tell leaves it known.
TEST(ConfigurationIdentityOf, AnAttributesFileItCannotLocateIsUnknown) {
  const struct {
    const char* value;
    bool known;
  } cases[] = {
      {"relative/attributes", false},  // taken from the folder git runs in
      {"~other-user/attributes", false},
      {"%(prefix)/attributes", false},
      {"~/attributes", true},
      {"/absolute/attributes", true},
  };
  for (const auto& c : cases) {
    Settled s;
    s.repo.git({"config", "core.attributesFile", c.value});
    EXPECT_EQ(!configuration_identity(s.git_dir(), s.git_dir()).empty(), c.known) << c.value;
  }
}

// A harmless key turned, within one time stamp, into one that names a
// program: the runner's kept plan must not outlive it, or the repository's
// program would run on the next read.
TEST(Caches, APlanIsReadAgainAfterARewriteWithinOneStamp) {
  Settled s;
  const fs::path marker = s.repo.home() / "program-ran";
  const std::string command = "touch '" + marker.string() + "'; cat";
  s.repo.write(".gitattributes", "*.txt filter=evil\n");
  s.repo.commit_file("b.txt", "two\n", "attributes");
  s.repo.git({"config", "filter.evil.cleax", command});
  s.settle();
  const GitCli git("git", s.repo.path(), false, std::make_shared<Caches>());
  ASSERT_TRUE(git.status_with_numstat());
  ASSERT_TRUE(git.status_with_numstat());

  replace_value(s, s.git_dir() / "config", "cleax", "clean");
  s.repo.write("a.txt", "changed\n");
  const auto status = git.status_with_numstat();
  ASSERT_TRUE(status) << status.error().debug_string();
  const auto diff = git.file_diff("a.txt", false);
  EXPECT_TRUE(diff) << diff.error().debug_string();
  EXPECT_FALSE(fs::exists(marker)) << "the repository's clean filter ran";
}

}  // namespace
