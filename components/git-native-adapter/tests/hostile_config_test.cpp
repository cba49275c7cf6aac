// Repositories whose own configuration names programs: whatever the runner
// runs there, no such program starts (each one would leave a marker file).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "git_native_adapter/git_cli.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/program_config.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "runner_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using git_native_adapter::GitCli;
using kovra_testing::GitRepo;
using kovra_testing::ScopedEnv;

// A shell command that leaves `marker` behind and then behaves like `tail`.
std::string marking(const fs::path& marker, const std::string& tail = "cat") {
  // The separator is a semicolon, so the exit status is that of the tail: with "false" the result
  // is touch '/h/program-ran'; false, which leaves the marker and then fails. The single quotes
  // allow blanks in the path but not a single quote.
  return "touch '" + marker.string() + "'; " + tail;
}

// A repository whose every file goes through the driver "evil" for filters,
// diffs and merges, with one commit on main and a conflicting one on "other".
struct Hostile {
  // Must stay before marker, whose initializer asks the repository for its home folder; members
  // are initialized in the order they are declared.
  GitRepo repo;
  fs::path marker;
  Hostile() : marker(repo.home() / "program-ran") {
    // The attributes name a driver that has no configuration yet, and git ignores such a driver.
    // Building the fixture therefore starts nothing; each test adds the keys it needs.
    repo.write(".gitattributes", "*.txt filter=evil diff=evil merge=evil\n");
    repo.commit_file("a.txt", "one\n", "first");
    repo.branch("other");
    repo.checkout("other");
    repo.commit_file("a.txt", "other\n", "theirs");
    repo.checkout("main");
    // Both branches change the same single line of "one", so merging them needs a content merge,
    // which is where git would call the merge driver.
    repo.commit_file("a.txt", "main\n", "ours");
  }
  // Writes to the repository's own configuration, the scope whose programs must not run.
  void set(const std::string& key, const std::string& value) { repo.git({"config", key, value}); }
  // Changes a.txt's content and time stamp so git must look at it again.
  void touch_file() { repo.write("a.txt", "changed\n"); }
  // Commits a copy of HEAD carrying a signature header of the given kind.
  void sign_head(const std::string& armour) {
    // The new commit takes over the tree and parent of HEAD, so HEAD needs a parent. The
    // constructor leaves main with two commits, which is enough for one call.
    const std::string tree = repo.rev_parse("HEAD^{tree}");
    const std::string parent = repo.rev_parse("HEAD^");
    // Continuation lines of the gpgsig header start with a blank, and an empty line ends the
    // headers. The signature need not be valid: the kind named in its BEGIN line decides which
    // verification program git would call.
    std::string object = "tree " + tree + "\nparent " + parent +
                         "\nauthor A U Thor <author@example.com> 1700000000 +0000\n"
                         "committer A U Thor <author@example.com> 1700000000 +0000\n"
                         "gpgsig -----BEGIN " + armour + "-----\n \n AAAA\n -----END " + armour + "-----\n\nsigned\n";
    // hash-object prints the new id with a newline, hence the trim before update-ref. Moving main
    // also moves HEAD, as long as main is checked out.
    const std::string oid = repo.git({"hash-object", "-t", "commit", "-w", "--stdin"}, object);
    repo.git({"update-ref", "refs/heads/main", std::string(git_domain::text::trim(oid))});
  }
};

// One family of configuration keys that name a program: setup plants the keys, trigger runs
// commands that would make git start it.
struct FamilyCase {
  const char* name;
  // Lets GoogleTest print the case by its name instead of dumping the bytes of the object.
  friend void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(Hostile&)> setup;
  std::function<void(Hostile&, const GitCli&)> trigger;
};

// For commands that may fail once their program is taken away. Their outcome is ignored, since the
// marker decides the test.
void run_tolerantly(const GitCli& git, const std::vector<std::string>& args) {
  (void)git.run_allow_failure(args);
}

// The common trigger for whatever git runs when it looks at a modified file. The status and the
// diff through the facade must still succeed; the two plain commands are there to give a program
// another chance to start.
void read_changed_file(Hostile& h, const GitCli& git) {
  h.touch_file();
  const auto status = git.status_with_numstat();
  EXPECT_TRUE(status.has_value()) << status.error().debug_string();
  run_tolerantly(git, {"diff", "--numstat"});
  const auto diff = git.file_diff("a.txt", false);
  EXPECT_TRUE(diff.has_value()) << diff.error().debug_string();
  run_tolerantly(git, {"stash", "create"});
}

class ProgramKeyFamily : public ::testing::TestWithParam<FamilyCase> {};

// The same steps serve each family: plant the keys, point HOME at the fixture, run the trigger,
// look for the marker. Nothing removes the marker, so a program started during setup would fail
// the test too.
TEST_P(ProgramKeyFamily, RunsNoProgramTheRepositoryNamed) {
  const auto& c = GetParam();
  Hostile h;
  c.setup(h);
  // Keeps the configuration of whoever runs the tests out of the runner's view and puts the
  // fixture's global file in its place.
  ScopedEnv env({{"HOME", h.repo.home().string()}});
  const GitCli git("git", h.repo.path());
  c.trigger(h, git);
  EXPECT_FALSE(fs::exists(h.marker)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramKeyFamily,
    ::testing::Values(
        FamilyCase{"clean_filter",
                   [](Hostile& h) {
                     h.set("filter.evil.clean", marking(h.marker));
                     // With required set, git treats a missing or failing clean filter as an
                     // error. read_changed_file still expects status and diff to succeed, so
                     // blanking the clean command alone would not be enough.
                     h.set("filter.evil.required", "true");
                   },
                   read_changed_file},
        FamilyCase{"filter_process", [](Hostile& h) { h.set("filter.evil.process", marking(h.marker)); },
                   read_changed_file},
        FamilyCase{"smudge_filter", [](Hostile& h) { h.set("filter.evil.smudge", marking(h.marker)); },
                   [](Hostile& h, const GitCli& git) {
                     // With the file gone, the checkout has to write it again from the index,
                     // which is the moment a smudge filter would run.
                     h.repo.remove("a.txt");
                     const auto out = git.run({"checkout", "--", "a.txt"});
                     EXPECT_TRUE(out.has_value()) << out.error().debug_string();
                     // The content must arrive as it was committed, so neutralizing the filter may
                     // not damage the checkout.
                     EXPECT_EQ(h.repo.read("a.txt"), "main\n");
                   }},
        FamilyCase{"filter_through_include",
                   [](Hostile& h) {
                     h.repo.write("innocent.cfg", "[filter \"evil\"]\n\tclean = " + marking(h.marker) + "\n");
                     // git resolves the path from the folder of .git/config, so "../innocent.cfg"
                     // is the file just written at the root of the working tree.
                     h.set("include.path", "../innocent.cfg");
                   },
                   read_changed_file},
        FamilyCase{"filter_in_worktree_config",
                   [](Hostile& h) {
                     // Has to be set first: without this extension, "config --worktree" writes to
                     // the ordinary repository file and the case would repeat clean_filter.
                     h.set("extensions.worktreeConfig", "true");
                     h.repo.git({"config", "--worktree", "filter.evil.clean", marking(h.marker)});
                   },
                   read_changed_file},
        FamilyCase{"text_conversion", [](Hostile& h) { h.set("diff.evil.textconv", marking(h.marker)); },
                   [](Hostile& h, const GitCli& git) {
                     read_changed_file(h, git);
                     run_tolerantly(git, {"log", "-p", "-1"});
                     run_tolerantly(git, {"blame", "--", "a.txt"});
                     // Stashes the change that read_changed_file left behind, so that "stash show
                     // -p" has an entry whose patch would go through the text conversion.
                     run_tolerantly(git, {"stash"});
                     run_tolerantly(git, {"stash", "show", "-p"});
                   }},
        FamilyCase{"diff_driver_command", [](Hostile& h) { h.set("diff.evil.command", marking(h.marker)); },
                   [](Hostile& h, const GitCli& git) {
                     read_changed_file(h, git);
                     run_tolerantly(git, {"diff"});
                     run_tolerantly(git, {"stash"});
                     run_tolerantly(git, {"stash", "show", "-p"});
                   }},
        FamilyCase{"external_diff", [](Hostile& h) { h.set("diff.external", marking(h.marker)); },
                   [](Hostile& h, const GitCli& git) {
                     read_changed_file(h, git);
                     run_tolerantly(git, {"diff"});
                     run_tolerantly(git, {"show", "HEAD"});
                   }},
        FamilyCase{"difftool", [](Hostile& h) {
                     // Two keys work together: diff.tool picks the tool and difftool.evil.cmd says
                     // what it runs. Planting just one would start nothing.
                     h.set("diff.tool", "evil");
                     h.set("difftool.evil.cmd", marking(h.marker));
                   },
                   [](Hostile& h, const GitCli& git) {
                     h.touch_file();
                     // The -y skips the question before the tool is launched, so nothing waits for
                     // an answer.
                     run_tolerantly(git, {"difftool", "-y"});
                   }},
        FamilyCase{"merge_driver", [](Hostile& h) { h.set("merge.evil.driver", marking(h.marker, "false")); },
                   [](Hostile& h, const GitCli& git) {
                     // Merges the two branches without touching the working tree, another path to
                     // the merge driver beside the plain merge below.
                     run_tolerantly(git, {"merge-tree", "--write-tree", "main", "other"});
                     const auto merged = git.run({"merge", "other"});
                     // A real merge is refused outright instead of being run with another driver.
                     // The error must name the key at fault, and a.txt must still hold our side,
                     // which shows that the merge did not begin.
                     ASSERT_FALSE(merged.has_value());
                     EXPECT_EQ(merged.error().code(), "KVR-REMOTE-0413");
                     EXPECT_NE(merged.error().what_happened().find("merge.evil.driver"), std::string::npos);
                     EXPECT_EQ(h.repo.read("a.txt"), "main\n");
                   }},
        FamilyCase{"openpgp_program",
                   [](Hostile& h) {
                     // A signed HEAD is needed, as git has no reason to start a verification
                     // program for a commit without a signature.
                     h.sign_head("PGP SIGNATURE");
                     h.set("gpg.program", marking(h.marker, "false"));
                   },
                   [](Hostile&, const GitCli& git) {
                     const auto page = git.log_page(0, 10);
                     // The listing must still load: losing the verification program may not cost
                     // the user the history.
                     ASSERT_TRUE(page.has_value()) << page.error().debug_string();
                     run_tolerantly(git, {"log", "--show-signature", "-1"});
                   }},
        FamilyCase{"ssh_signature_program",
                   [](Hostile& h) {
                     h.sign_head("SSH SIGNATURE");
                     h.set("gpg.ssh.program", marking(h.marker, "false"));
                     // git refuses to check an ssh signature when no allowed signers file is
                     // configured. Without this key it would stop before reaching the program, and
                     // the case would pass without testing anything.
                     h.set("gpg.ssh.allowedSignersFile", (h.repo.home() / "signers").string());
                   },
                   [](Hostile&, const GitCli& git) { const auto p = git.log_page(0, 10); ASSERT_TRUE(p.has_value()) << p.error().debug_string(); }},
        FamilyCase{"x509_program",
                   [](Hostile& h) {
                     // "SIGNED MESSAGE" is the heading git recognizes as an X.509 signature, so
                     // gpg.x509.program is the key that applies.
                     h.sign_head("SIGNED MESSAGE");
                     h.set("gpg.x509.program", marking(h.marker, "false"));
                   },
                   [](Hostile&, const GitCli& git) { ASSERT_TRUE(git.log_page(0, 10).has_value()); }},
        FamilyCase{"editors",
                   [](Hostile& h) {
                     h.set("core.editor", marking(h.marker, "true"));
                     h.set("sequence.editor", marking(h.marker, "true"));
                   },
                   [](Hostile&, const GitCli& git) {
                     // No message is given, so git would open core.editor; the interactive rebase
                     // below would open sequence.editor for its list of steps. HEAD~1 exists
                     // because main has two commits.
                     run_tolerantly(git, {"commit", "--allow-empty"});
                     run_tolerantly(git, {"rebase", "-i", "HEAD~1"});
                   }},
        FamilyCase{"file_system_monitor", [](Hostile& h) { h.set("core.fsmonitor", marking(h.marker, "true")); },
                   read_changed_file},
        FamilyCase{"hooks_during_reads",
                   [](Hostile& h) {
                     const fs::path hooks = h.repo.home() / "hooks";
                     fs::create_directories(hooks);
                     kovra_testing::write_file(hooks / "post-index-change", "#!/bin/sh\n" + marking(h.marker, "true"));
                     // git skips a hook that is not executable, so without this the case would
                     // pass for the wrong reason.
                     fs::permissions(hooks / "post-index-change", fs::perms::owner_all);
                     h.set("core.hooksPath", hooks.string());
                   },
                   read_changed_file},
        FamilyCase{"credential_helper_and_askpass",
                   [](Hostile& h) {
                     // A leading "!" makes git hand the rest of the value to the shell. The next
                     // key is bound to a URL and matches the https request for example.com that
                     // the trigger sends.
                     h.set("credential.helper", "!" + marking(h.marker, "true"));
                     h.set("credential.https://example.com.helper", "!" + marking(h.marker, "true"));
                     h.set("core.askPass", h.marker.string() + "-askpass");
                     // The ask-pass setting names a program and not a shell line, so the marking
                     // command is wrapped in an executable script.
                     kovra_testing::write_file(h.marker.string() + "-askpass",
                                               "#!/bin/sh\n" + marking(h.marker, "echo x"));
                     fs::permissions(h.marker.string() + "-askpass", fs::perms::owner_all);
                   },
                   [](Hostile&, const GitCli& git) {
                     (void)git.run_with_input_allow_failure({"credential", "fill"},
                                                            "protocol=https\nhost=example.com\n\n");
                   }},
        FamilyCase{"upload_pack",
                   [](Hostile& h) {
                     // The remote is the repository itself, which keeps the fetch local and leaves
                     // the planted upload program as the reason for it to fail.
                     h.set("remote.origin.url", h.repo.path().string());
                     h.set("remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*");
                     h.set("remote.origin.uploadpack", marking(h.marker, "git-upload-pack"));
                   },
                   [](Hostile&, const GitCli& git) {
                     // git takes the first upload program it finds, so no later
                     // value can replace the repository's: the run is refused.
                     const auto fetched = git.run({"fetch", "origin"});
                     ASSERT_FALSE(fetched.has_value());
                     EXPECT_EQ(fetched.error().code(), "KVR-REMOTE-0413");
                     run_tolerantly(git, {"ls-remote", "origin"});
                     // The refusal belongs to the commands that would start the upload program.
                     // The same runner on the same repository must still answer a status.
                     EXPECT_TRUE(git.run({"status"}).has_value());
                   }},
        FamilyCase{"ssh_command_and_proxy",
                   [](Hostile& h) {
                     h.set("core.sshCommand", marking(h.marker, "false"));
                     const std::string proxy = h.marker.string() + "-proxy";
                     // Like the ask-pass program, the proxy is started by its path and needs a
                     // script of its own.
                     kovra_testing::write_file(proxy, "#!/bin/sh\n" + marking(h.marker, "true"));
                     fs::permissions(proxy, fs::perms::owner_all);
                     h.set("core.gitProxy", proxy);
                   },
                   [](Hostile&, const GitCli& git) {
                     // Both addresses point to the local machine, so no outside host is contacted.
                     // The outcome is ignored; just the marker counts.
                     run_tolerantly(git, {"ls-remote", "ssh://127.0.0.1:1/r.git"});
                     run_tolerantly(git, {"ls-remote", "git://127.0.0.1:1/r.git"});
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A filter the user configured globally under the same name keeps working:
// the repository's value is replaced by the user's, not switched off.
TEST(ProgramKeys, TheUsersOwnValueReplacesTheRepositorys) {
  Hostile h;
  // A second marker, apart from the repository's, tells which of the two commands ran under the
  // one key.
  const fs::path users = h.repo.home() / "user-filter-ran";
  // Goes to the global file in the fixture's HOME, which the runner reads once ScopedEnv is in
  // place. The command ends in cat, so the file content passes through and the reads in
  // read_changed_file succeed.
  h.repo.git({"config", "--global", "filter.evil.clean", marking(users)});
  h.set("filter.evil.clean", marking(h.marker));
  ScopedEnv env({{"HOME", h.repo.home().string()}});
  const GitCli git("git", h.repo.path());
  read_changed_file(h, git);
  EXPECT_FALSE(fs::exists(h.marker));
  // An absent marker for the repository would also fit a filter that was switched off. This line
  // is what shows the user's value took effect.
  EXPECT_TRUE(fs::exists(users));
}

// The configuration is read once per repository and read again as soon as
// one of its files (or a file it includes, even one that did not exist)
// changes, so a key added later is caught by the very next run.
TEST(ProgramKeys, TheConfigurationIsReadAgainOnlyWhenOneOfItsFilesChanged) {
  Hostile h;
  // The included file does not exist yet. git accepts that, and the runner has to remember the
  // path to notice when the file appears.
  h.set("include.path", "../later.cfg");
  ScopedEnv env({{"HOME", h.repo.home().string()}});
  // Puts some time between the configuration writes above and the first read, so the runs counted
  // below do not meet files stamped this very moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const GitCli git("git", h.repo.path());
  using git_native_adapter::program_config::reads_so_far;

  // Counts are compared with earlier counts and not with zero, because the counter belongs to the
  // process and other tests use the runner as well.
  const auto before = reads_so_far();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  // Three runs, one read: the first run loads the configuration and the other two find its files
  // unchanged.
  EXPECT_EQ(reads_so_far(), before + 1);

  // A key added to the repository's own file.
  h.set("filter.evil.clean", marking(h.marker));
  read_changed_file(h, git);
  EXPECT_FALSE(fs::exists(h.marker));
  const auto after_config = reads_so_far();
  // Greater rather than an exact number, as read_changed_file makes several runs and the test does
  // not fix how many of them read again.
  EXPECT_GT(after_config, before + 1);

  // A key in an included file that appears only now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Brings the stored configuration up to date after the changes above. The count taken next is
  // then stable, which the repeated run and the comparison below it confirm.
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  const auto settled = reads_so_far();
  ASSERT_TRUE(git.run({"rev-parse", "HEAD"}).has_value());
  EXPECT_EQ(reads_so_far(), settled);
  h.repo.write("later.cfg", "[filter \"evil\"]\n\tprocess = " + marking(h.marker) + "\n");
  // Removes the key in the repository's own file, leaving the included file as the one place that
  // still names a program for this filter.
  h.repo.git({"config", "--unset", "filter.evil.clean"});
  // New content forces the status to look at a.txt again, which is when the newly planted process
  // filter would start.
  h.repo.write("a.txt", "again\n");
  ASSERT_TRUE(git.status_with_numstat().has_value());
  EXPECT_GT(reads_so_far(), settled);
  EXPECT_FALSE(fs::exists(h.marker));
}

TEST(ProgramKeys, PlanTable) {
  using namespace git_native_adapter::program_config;
  using namespace std::string_view_literals;
  // Each entry is three parts ended by NUL: scope, origin, then the key and its value separated by
  // a newline. The sv suffix keeps the full length; converted from a plain C string, the text
  // would stop at the first NUL, after "system".
  const auto entries = parse_scoped_list(
      "system\0file:/etc/gitconfig\0filter.lfs.clean\ngit-lfs clean -- %f\0"
      "global\0file:/h/.gitconfig\0credential.helper\nstore\0"
      "global\0file:/h/.gitconfig\0gpg.ssh.allowedsignersfile\n~/.ssh/allowed_signers\0"
      "local\0file:.git/config\0filter.lfs.clean\nevil\0"
      "local\0file:.git/config\0filter.Odd.smudge\nevil\0"
      "local\0file:.git/config\0credential.https://x.helper\nevil\0"
      "local\0file:.git/config\0gpg.x509.program\nevil\0"
      "local\0file:.git/config\0submodule.s.update\nrebase\0"
      "local\0file:.git/config\0submodule.t.update\n!evil\0"
      "local\0file:.git/config\0merge.m.driver\nevil\0"
      "local\0file:.git/config\0core.editor\nevil\0"
      "local\0file:.git/config\0lfs.customtransfer.x.path\nevil\0"
      "local\0file:.git/config\0gpg.ssh.allowedsignersfile\n.git/signers\0"
      "local\0file:.git/config\0gpg.ssh.revocationfile\n.git/none\0"
      "local\0file:.git/config\0gpg.mintrustlevel\nnever\0"
      "local\0file:.git/config\0user.name\nSomeone\0"sv);
  // One system, two global and thirteen local entries.
  ASSERT_EQ(entries.size(), 16u);
  const Plan plan = plan_for(entries);
  // Eleven of the thirteen local entries need an override: user.name names no program, and
  // "rebase" is a plain update mode for submodule.s, unlike "!evil" for submodule.t. With
  // credential.helper, which no local entry sets itself, that makes twelve. filter.lfs.clean shows
  // the outer value winning: the system's command replaces "evil".
  const std::vector<Override> expected = {
      {"filter.lfs.clean", "git-lfs clean -- %f"},
      {"filter.Odd.smudge", ""},
      {"credential.https://x.helper", ""},
      {"gpg.x509.program", "gpgsm"},
      {"submodule.t.update", "checkout"},
      {"merge.m.driver", "false"},
      {"core.editor", ":"},
      {"lfs.customtransfer.x.path", ""},
      {"gpg.ssh.allowedsignersfile", "~/.ssh/allowed_signers"},
      {"gpg.ssh.revocationfile", "/dev/null"},
      {"gpg.mintrustlevel", "undefined"},
      {"credential.helper", "store"},
  };
  // Compares vectors, so the order is checked too: the keys follow their local entries and
  // credential.helper comes last.
  EXPECT_EQ(plan.overrides, expected);
  // The merge driver is overridden and also listed here, which is the basis for refusing a merge
  // as the merge_driver case expects.
  EXPECT_EQ(plan.refused_for_merging, std::vector<std::string>{"merge.m.driver"});
  // Input that does not have the three-part form yields no entries instead of half-read ones.
  EXPECT_TRUE(parse_scoped_list("not\0git\0output\0"sv).empty());
  EXPECT_TRUE(is_network_key("http.proxy"));
  // The same setting may be bound to a URL between "http." and its last part, and must be
  // recognized there as well.
  EXPECT_TRUE(is_network_key("http.https://h/.sslverify"));
  EXPECT_FALSE(is_network_key("http.postbuffer"));
}

}  // namespace

namespace {

// Files of the Git directory are not working-tree files: no path-taking
// read shows .git/config (with the token of an extra header in it), however
// the path spells or reaches it.
TEST(GitDirPaths, NoReadShowsAFileOfTheGitDirectory) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  repo.git({"config", "http.extraHeader", "Authorization: Bearer s3cret-token"});
  // The target is relative to the link's own folder, so docs leads to .git of this repository.
  std::filesystem::create_directory_symlink(".git", repo.path() / "docs");
  ScopedEnv env({{"HOME", repo.home().string()}});
  const GitCli git("git", repo.path());
  // The spellings cover the plain path, other letter case, a leading "./", a way through the link
  // and the link itself.
  for (const std::string path : {".git/config", ".GIT/config", "./.git/config", "docs/config", "docs"}) {
    // Refused, or (for a path beyond a link, which git itself does not
    // follow) a diff with nothing in it.
    for (const bool staged : {false, true}) {
      const auto diff = git.file_diff(path, staged);
      // Both outcomes are allowed, but neither may carry the file's content: a diff must have no
      // hunks, and an error text must not quote the token.
      if (diff.has_value()) {
        EXPECT_TRUE(diff->hunks.empty()) << path;
      } else {
        EXPECT_EQ(diff.error().what_happened().find("s3cret"), std::string::npos) << path;
      }
    }
    const auto untracked = git.untracked_diff_with_display(path, git_domain::DiffDisplayOptions{});
    // Stricter than above: an untracked diff reads the file itself and not git's view of it, so an
    // empty result is not accepted and the path must be refused.
    ASSERT_FALSE(untracked.has_value()) << path;
    EXPECT_EQ(untracked.error().what_happened().find("s3cret"), std::string::npos) << path;
  }
  EXPECT_FALSE(git.contained_worktree_file("docs/config", "read").has_value());
  EXPECT_FALSE(git.contained_worktree_file("docs", "read").has_value());
  EXPECT_FALSE(git.file_diff(".git/config", false).has_value());
  // The counterpart to the refusals: an ordinary tracked file must still be readable, so refusing
  // each path would not pass.
  EXPECT_TRUE(git.file_diff("a.txt", false).has_value());
}

}  // namespace

namespace {

// Every read of the runner's facade on one repository that carries every
// key family at once: filters, diff, merge and tool drivers, signing
// programs, editors, hooks, the file-system monitor, credential helpers,
// the ask-pass and ssh programs. None of their programs runs.
TEST(ProgramKeys, EveryReadOfTheFacadeRunsNoProgramTheRepositoryNamed) {
  Hostile h;
  h.repo.write("stashed.txt", "s\n");
  h.repo.git({"add", "stashed.txt"});
  // Made before any program key is planted, so the fixture's own git has nothing to start here.
  // The entry gives the stash reads below something to work on.
  h.repo.git({"stash", "push", "-q", "-u", "-m", "work"});
  h.sign_head("PGP SIGNATURE");
  const std::string m = marking(h.marker);
  const fs::path hooks = h.repo.home() / "hooks";
  fs::create_directories(hooks);
  // Covers a write of the index, a change of a ref and a checkout, since a command meant as a read
  // may still refresh the index.
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout"}) {
    kovra_testing::write_file(hooks / hook, "#!/bin/sh\n" + marking(h.marker, "true"));
    // As in the hooks case, a hook without the execute permission would be skipped by git and
    // prove nothing.
    fs::permissions(hooks / hook, fs::perms::owner_all);
  }
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"filter.evil.clean", m},
           {"filter.evil.smudge", m},
           {"filter.evil.process", m},
           {"filter.evil.required", "true"},
           {"diff.evil.textconv", m},
           {"diff.evil.command", m},
           {"diff.external", m},
           {"merge.evil.driver", m},
           {"diff.tool", "evil"},
           {"difftool.evil.cmd", m},
           {"gpg.program", m},
           {"gpg.ssh.program", m},
           {"gpg.x509.program", m},
           {"core.editor", m},
           {"sequence.editor", m},
           {"core.pager", m},
           {"pager.log", m},
           {"core.fsmonitor", m},
           {"core.hooksPath", hooks.string()},
           {"core.sshCommand", m},
           {"core.askPass", m},
           {"credential.helper", "!" + m},
           {"log.showSignature", "true"},
       }) {
    // Planted after the stash and the signed commit exist. From here on, a fixture command that
    // filters, diffs or writes the index could leave the marker itself.
    h.set(key, value);
  }
  // Gives the unstaged reads a modified file and, with new.txt, the untracked diff a file of its
  // own.
  h.touch_file();
  h.repo.write("new.txt", "untracked\n");
  ScopedEnv env({{"HOME", h.repo.home().string()}});
  const GitCli git("git", h.repo.path());
  // Both ids are looked up through the fixture and not the runner; resolving a name to an id uses
  // none of the planted programs.
  const std::string head = h.repo.head();
  const std::string stash = h.repo.rev_parse("stash@{0}");

  // Uses EXPECT so that one failing read does not hide the ones after it. The error is asked for
  // only when the check fails, as GoogleTest evaluates the streamed part in that case alone.
  const auto ok = [](const auto& result, const char* what) {
    EXPECT_TRUE(result.has_value()) << what << ": " << result.error().debug_string();
  };
  ok(git.status_with_numstat(), "status_with_numstat");
  git_domain::RepositoryStatus parts;
  // Fills the status through its argument, and the returned result just tells whether that worked.
  ok(git.full_status_parts(parts), "full_status_parts");
  ok(git.status_porcelain_v2_read_only(true), "status_porcelain_v2_read_only");
  ok(git.file_diff("a.txt", false), "file_diff unstaged");
  ok(git.file_diff("a.txt", true), "file_diff staged");
  ok(git.file_diff_with_display("a.txt", false, git_domain::DiffDisplayOptions{}), "file_diff_with_display");
  ok(git.diff_state_token("a.txt", false), "diff_state_token");
  ok(git.untracked_diff_with_display("new.txt", git_domain::DiffDisplayOptions{}), "untracked_diff_with_display");
  ok(git.operation_in_progress_kind(), "operation_in_progress_kind");
  ok(git.stash_entries(), "stash_entries");
  ok(git.is_untracked_stash_parent(stash), "is_untracked_stash_parent");
  ok(git.worktree_entries(), "worktree_entries");
  ok(git.submodule_entries(), "submodule_entries");
  ok(git.log_page(0, 50), "log_page");
  ok(git.file_log("a.txt", 50), "file_log");
  ok(git.reflog(50), "reflog");
  ok(git.refs(), "refs");
  ok(git.history_snapshot_identity(), "history_snapshot_identity");
  ok(git.show_commit(head), "show_commit");
  // A stash entry is a commit with more than one parent, a different shape from the ordinary HEAD
  // shown just before.
  ok(git.show_commit(stash), "show_commit of a stash");
  ok(git.commit_file_diff_with_display(head, "a.txt", std::nullopt), "commit_file_diff_with_display");
  ok(git.resolve_compare_ref("other"), "resolve_compare_ref");
  ok(git.compare_refs("other", "main"), "compare_refs");
  ok(git.compare_file_diff_with_display("other", "main", "a.txt", std::nullopt), "compare_file_diff_with_display");
  ok(git.lfs_status(), "lfs_status");
  ok(git.repo_paths(), "repo_paths");
  ok(git.index_tree_oid(), "index_tree_oid");
  ok(git.version(), "version");
  (void)git.run_allow_failure({"stash", "create"});
  (void)git.run_allow_failure({"merge-tree", "--write-tree", "main", "other"});
  // One marker serves all the keys. A failure here tells that some program ran, and the cases of
  // ProgramKeyFamily help to find which.
  EXPECT_FALSE(fs::exists(h.marker));
}

}  // namespace
