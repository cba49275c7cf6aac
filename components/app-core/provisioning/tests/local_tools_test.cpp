/*
 * Tests how folders, files, terminals and editors are opened in other programs, using small shell
 * scripts in place of the real ones. FakePrograms writes a script that records its arguments, the
 * LocalTools fixture makes the folder of those scripts the whole PATH, and a test then calls the
 * code and reads the record back. Started programs may still be running when a call returns, so
 * records are polled for, and an old record has to be deleted before the same program is checked
 * again. The editor tests cover three ways of finding an editor: application bundles, programs on
 * PATH and desktop entries.
 */
#include "app_core/provisioning/local_tools.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <tuple>
#include <thread>

#include "app_core/provisioning/editors.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace editors = app_core::editors;
namespace tools = app_core::local_tools;
using kovra_testing::ScopedEnv;
using kovra_testing::TempDir;
using kovra_testing::write_file;

// owner_all replaces the whole mode, so no group or other bits remain. Editor detection refuses
// programs in places that others can write, and the helper keeps the file itself from being a
// reason for that.
void make_private_executable(const fs::path& path) { fs::permissions(path, fs::perms::owner_all); }

// A folder to put on PATH whose programs write their arguments, one per
// line, to "<name>.args" beside them.
class FakePrograms {
 public:
  // The extra text is shell code that runs after the arguments are recorded, so a program that
  // then sleeps or fails still leaves its record.
  void add(const std::string& name, const std::string& extra = "") {
    const auto program = dir_ / name;
    // The script writes to a .tmp file and renames it at the end, so a waiting test sees either no
    // record or a complete one. It calls /bin/mv by its full path because PATH holds only the fake
    // programs.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / (name + ".tmp")).string() + "'\n/bin/mv '" +
                            (dir_ / (name + ".tmp")).string() + "' '" + (dir_ / (name + ".args")).string() + "'\n" +
                            extra);
    make_private_executable(program);
  }
  // The arguments once the program ran (empty after 5 s without a run).
  [[nodiscard]] std::vector<std::string> wait_args(const std::string& name) const {
    const auto file = dir_ / (name + ".args");
    // 500 rounds of 10 ms give the limit of 5 s. The loop ends as soon as the file exists.
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(file)) return {};
    std::vector<std::string> args;
    std::istringstream in(kovra_testing::read_file(file));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  // A file the program wrote (empty text after 5 s without it).
  [[nodiscard]] std::string wait_file(const std::string& name) const {
    const auto file = dir_ / name;
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Unlike the argument record, this file is written straight through a shell redirection, which
    // creates it before it has content. The short pause gives the program time to fill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file) ? kovra_testing::read_file(file) : std::string();
  }
  // Looks once and does not wait, so a false result only means that no record exists yet.
  [[nodiscard]] bool ran(const std::string& name) const { return fs::exists(dir_ / (name + ".args")); }
  [[nodiscard]] const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_{"kovra-fake-bin"};
};

class LocalTools : public testing::Test {
 protected:
  // The order of these members matters: path_ reads the folder of bin_, so bin_ must be built
  // first. Destruction runs in reverse, which restores PATH before the folder disappears.
  FakePrograms bin_;
  ScopedEnv path_{{"PATH", bin_.dir().string()}};
  TempDir work_{"kovra-tools"};
};

TEST_F(LocalTools, RevealOpensAFileItsFolderAndAFolderItself) {
  bin_.add("xdg-open");
  write_file(work_ / "sub/file.txt", "x");
  ASSERT_TRUE(tools::reveal(work_ / "sub/file.txt").has_value());
  // A file is shown by opening the folder that holds it, so the program receives ".../sub" and not
  // the file's own path.
  EXPECT_EQ(bin_.wait_args("xdg-open"), std::vector<std::string>{(work_ / "sub").string()});
  // Without this the next wait_args would return at once with the record of the previous call.
  fs::remove(bin_.dir() / "xdg-open.args");
  ASSERT_TRUE(tools::reveal(work_.path()).has_value());
  EXPECT_EQ(bin_.wait_args("xdg-open"), std::vector<std::string>{work_.path().string()});
  // A path that does not exist is handed over all the same.
  fs::remove(bin_.dir() / "xdg-open.args");
  ASSERT_TRUE(tools::reveal(work_ / "gone").has_value());
  EXPECT_EQ(bin_.wait_args("xdg-open"), std::vector<std::string>{(work_ / "gone").string()});
}

TEST_F(LocalTools, APathNeverBecomesAnOption) {
  bin_.add("xdg-open");
  // A bare "--help" would be read by the program as its own option. With "./" in front it names
  // the same file but no longer starts with a dash.
  ASSERT_TRUE(tools::open_file("--help").has_value());
  EXPECT_EQ(bin_.wait_args("xdg-open"), std::vector<std::string>{"./--help"});
  // An absolute path starts with a slash, so it needs no prefix even if its last component starts
  // with a dash.
  EXPECT_EQ(tools::non_option_path("/abs/-x"), fs::path("/abs/-x"));
  EXPECT_EQ(tools::non_option_path("rel"), fs::path("rel"));
}

TEST_F(LocalTools, WithoutTheFileManagerTheStartFailureIsReported) {
  // No fake program was added, so PATH leads to an empty folder and the start itself fails. The
  // two calls differ in the prefix of their message, which tells the user what was being opened.
  auto revealed = tools::reveal(work_.path());
  ASSERT_FALSE(revealed.has_value());
  EXPECT_EQ(revealed.error().code(), "KVR-OPERATION-0002");
  EXPECT_TRUE(revealed.error().what_happened().starts_with("cannot open the file manager: "))
      << revealed.error().what_happened();
  auto opened = tools::open_file(work_ / "f");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().what_happened().starts_with("cannot open the file: ")) << opened.error().what_happened();
}

TEST_F(LocalTools, TheFirstTerminalThatStartsIsUsed) {
  // The sleep keeps the script alive like an open terminal window, so it does not look like a
  // program that ended at once.
  bin_.add("gnome-terminal", "/bin/sleep 2\n");
  bin_.add("xterm");
  ASSERT_TRUE(tools::open_terminal(work_.path()).has_value());
  EXPECT_EQ(bin_.wait_args("gnome-terminal"), (std::vector<std::string>{"--working-directory", work_.path().string()}));
  // Both programs are present, so this shows that gnome-terminal is tried before xterm and that
  // the search stops at the first success.
  EXPECT_FALSE(bin_.ran("xterm"));
}

TEST_F(LocalTools, EachTerminalGetsItsOwnOptionAndStartsInTheFolder) {
  // xterm rejects "--working-directory": it gets no option and is started in the folder.
  bin_.add("xterm", "/bin/pwd > '" + (bin_.dir() / "xterm.cwd").string() + "'\n/bin/sleep 2\n");
  ASSERT_TRUE(tools::open_terminal(work_.path()).has_value());
  // No argument at all (the recorder prints one empty line for none).
  EXPECT_EQ(bin_.wait_args("xterm"), std::vector<std::string>{""});
  // The program reports its working folder as resolved by the system, so the expected path is made
  // canonical too.
  EXPECT_EQ(bin_.wait_file("xterm.cwd"), fs::canonical(work_.path()).string() + "\n");

  // xterm is still on PATH from the first half. The record of konsole therefore also shows that
  // konsole is tried before it.
  bin_.add("konsole", "/bin/sleep 2\n");
  ASSERT_TRUE(tools::open_terminal(work_.path()).has_value());
  EXPECT_EQ(bin_.wait_args("konsole"), (std::vector<std::string>{"--workdir", work_.path().string()}));
}

TEST_F(LocalTools, ATerminalThatFailsAtOnceIsNotASuccess) {
  bin_.add("kgx", "echo 'cannot open display' >&2\nexit 1\n");
  auto opened = tools::open_terminal(work_.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "KVR-OPERATION-0002");
  // The message joins the program's name, its exit status and what it wrote to its error output,
  // so that a terminal which was found but failed can be told from one that is not installed.
  EXPECT_EQ(opened.error().what_happened(),
            "no terminal emulator could be opened (kgx failed: it ended at once with exit status 1: cannot open "
            "display)");
  // The next terminal is tried after a failing one.
  bin_.add("xterm", "/bin/sleep 2\n");
  // kgx is still there and fails again. The call succeeds only because that failure moves the
  // search on to xterm.
  ASSERT_TRUE(tools::open_terminal(work_.path()).has_value());
  EXPECT_TRUE(bin_.ran("xterm"));
}

TEST_F(LocalTools, NoTerminalAtAll) {
  auto opened = tools::open_terminal(work_.path());
  ASSERT_FALSE(opened.has_value());
  // This wording is kept for the case where nothing could be started at all; a terminal that was
  // found and failed gives the longer message.
  EXPECT_EQ(opened.error().what_happened(), "no terminal emulator found");
}

TEST_F(LocalTools, AProgramThatKeepsRunningIsNotWaitedFor) {
  bin_.add("kgx", "/bin/sleep 5\n");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(tools::open_terminal(work_.path()).has_value());
  // The script sleeps for 5 s, so returning within 3 s shows that the call does not wait for its
  // end. The margin leaves room for the short watch that notices programs failing at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(bin_.wait_args("kgx").size(), 2u);
}

// ---- editors ----

void make_bundle(const fs::path& root, const std::string& bundle, bool executable) {
  const auto exe = root / bundle / "Contents/MacOS/main";
  write_file(exe, "#!/bin/sh\n");
  if (executable) {
    make_private_executable(exe);
  } else {
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(Editors, DetectionFollowsTheTableOrderAndTheFirstRootThatHasIt) {
  TempDir home_apps;
  TempDir system_apps;
  make_bundle(system_apps.path(), "Cursor.app", true);
  make_bundle(home_apps.path(), "Visual Studio Code.app", true);
  make_bundle(home_apps.path(), "Zed.app", false);  // nothing executable inside
  const auto found = editors::detect_editors_in({home_apps.path(), system_apps.path()});
  ASSERT_EQ(found.size(), 2u);
  // The members are the identifier, the display name, the bundle and the program. An editor found
  // as a bundle leaves the program empty.
  EXPECT_EQ(found[0], (editors::EditorTarget{"vscode", "Visual Studio Code", home_apps / "Visual Studio Code.app", {}}));
  EXPECT_EQ(found[1], (editors::EditorTarget{"cursor", "Cursor", system_apps / "Cursor.app", {}}));
}

TEST(Editors, ALinkToAnExecutableCounts) {
  TempDir apps;
  TempDir elsewhere;
  write_file(elsewhere / "zed-binary", "#!/bin/sh\n");
  make_private_executable(elsewhere / "zed-binary");
  fs::create_directories(apps / "Zed.app/Contents/MacOS");
  // The link has another name than the program it leads to. Detection has to follow it and judge
  // the target, not the link.
  fs::create_symlink(elsewhere / "zed-binary", apps / "Zed.app/Contents/MacOS/zed");
  const auto found = editors::detect_editors_in({apps.path()});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "zed");
}

TEST(Editors, WithoutHomeOnlyTheSystemFolderIsSearched) {
  ScopedEnv no_home({{"HOME", std::nullopt}});
  const auto roots = editors::application_roots();
  // Without HOME the user's own Applications folder cannot be named and is left out, instead of
  // becoming a path relative to the current folder.
  EXPECT_EQ(roots, std::vector<fs::path>{"/Applications"});
  // The searched roots are passed in and quoted in the message, so the text names the places that
  // were really looked at.
  const auto error = editors::no_editor_error(roots);
  EXPECT_EQ(error.code(), "KVR-EDITOR-0001");
  EXPECT_EQ(error.summary(), "Tarnwick found no supported editor on this computer.");
  EXPECT_EQ(error.what_happened(),
            "Tarnwick looked for Visual Studio Code, Cursor, Zed as the programs code, cursor, zed, zeditor in the "
            "trusted folders of PATH, as the desktop entries code.desktop, cursor.desktop, dev.zed.Zed.desktop, "
            "zed.desktop in the applications folders of the XDG data folders and as application bundles in "
            "/Applications, and found none of them.");
  EXPECT_EQ(error.recommended_action(),
            "Install Visual Studio Code, Cursor, Zed so that its program is on PATH in a folder only you or the system "
            "can change, then try again. Reveal in file manager opens the repository without an editor.");
  ScopedEnv home({{"HOME", "/home/ada"}});
  // The user's own folder comes before the shared one, so a copy of an editor there is found
  // first.
  EXPECT_EQ(editors::application_roots(), (std::vector<fs::path>{"/home/ada/Applications", "/Applications"}));
}

TEST(Editors, WithNoEditorAnywhereEveryEditorIsUnavailableAndOpeningExplainsWhy) {
  TempDir home;
  TempDir empty_bin;
  ScopedEnv env({{"HOME", home.path().string()}, {"PATH", empty_bin.path().string()}});
  // The list holds each supported editor whether it is installed or not, with available telling
  // them apart. Detection, in contrast, returns only what it found.
  const auto listed = editors::supported_editors();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].id, "cursor");
  for (const auto& e : listed) EXPECT_FALSE(e.available);
  auto opened = tools::open_editor(home.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "KVR-EDITOR-0001");
}

TEST(Editors, TheOpenCommand) {
  // The "--" ends the options of the open command, so what follows is taken as a path. The command
  // is named by its full path and does not depend on PATH.
  EXPECT_EQ(editors::editor_open_argv("/Applications/Zed.app", "/r/-x"),
            (std::vector<std::string>{"/usr/bin/open", "-a", "/Applications/Zed.app", "--", "/r/-x"}));
}

TEST(Editors, LaunchOutcomes) {
  TempDir dir;
  const editors::EditorTarget zed{"zed", "Zed", "/Applications/Zed.app", {}};
  const auto record = dir / "args";
  write_file(dir / "ok", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n");
  write_file(dir / "quiet-fail", "#!/bin/sh\nexit 1\n");
  write_file(dir / "loud-fail", "#!/bin/sh\necho '  LSOpenURLsWithRole() failed  ' >&2\nexit 3\n");
  for (const auto* name : {"ok", "quiet-fail", "loud-fail"}) make_private_executable(dir / name);

  // The third argument takes the place of the open command, which lets a script play each outcome.
  ASSERT_TRUE(editors::launch_with(zed, "/repo", dir / "ok").has_value());
  // The record is read without polling: launch_with returns success only after the command has
  // ended, unlike the calls that start a program and leave it running.
  EXPECT_EQ(kovra_testing::read_file(record), "-a\n/Applications/Zed.app\n--\n/repo\n");

  const auto command = [&](const std::string& program) { return (dir / program).string() + " -a /Applications/Zed.app -- /repo"; };
  auto quiet = editors::launch_with(zed, "/repo", dir / "quiet-fail");
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error().code(), "KVR-EDITOR-0002");
  EXPECT_EQ(quiet.error().summary(), "Tarnwick could not launch Zed.");
  // With nothing on the error output the message says that no reason was given, instead of quoting
  // an empty text.
  EXPECT_EQ(quiet.error().what_happened(),
            "`" + command("quiet-fail") +
                "` ended with exit status 1. It gave no reason. The bundle at /Applications/Zed.app was found on disk, "
                "so this is a launch failure rather than a missing application.");
  EXPECT_EQ(quiet.error().recommended_action(),
            "Open Zed yourself once to let macOS complete first-run checks, then try again. Reveal in file manager "
            "opens the same folder in Finder in the meantime.");

  auto loud = editors::launch_with(zed, "/repo", dir / "loud-fail");
  ASSERT_FALSE(loud.has_value());
  // The script prints blanks around its text, and the message must show it trimmed.
  EXPECT_TRUE(loud.error().what_happened().starts_with("`" + command("loud-fail") +
                                                       "` ended with exit status 3. It said: LSOpenURLsWithRole() failed "
                                                       "The bundle"))
      << loud.error().what_happened();

  // A command that cannot be started has no exit status, so the message takes a different form
  // from the two failures above.
  auto missing = editors::launch_with(zed, "/repo", dir / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().what_happened().starts_with("Running `" + command("absent") + "` failed: "))
      << missing.error().what_happened();
}

// ---- editors found as programs on PATH (a Linux desktop) ----

class EditorPrograms : public LocalTools {
 protected:
  TempDir home_{"kovra-home"};
  // VISUAL and EDITOR are cleared because a configured editor is preferred over the table order,
  // and the settings of whoever runs the tests would otherwise change which program is opened.
  ScopedEnv env_{{{"HOME", home_.path().string()}, {"VISUAL", std::nullopt}, {"EDITOR", std::nullopt}}};
};

TEST_F(EditorPrograms, AnEditorOnPathIsFoundAndOpensThePath) {
  bin_.add("zeditor");
  bin_.add("cursor");
  const auto found = editors::detect_editors();
  ASSERT_EQ(found.size(), 2u);
  // The order follows the table of editors: cursor comes first although zeditor was added first.
  // Zed is found here under the second of its program names. The bundle stays empty and the
  // program is set, the reverse of an editor found as a bundle.
  EXPECT_EQ(found[0], (editors::EditorTarget{"cursor", "Cursor", {}, bin_.dir() / "cursor"}));
  EXPECT_EQ(found[1], (editors::EditorTarget{"zed", "Zed", {}, bin_.dir() / "zeditor"}));
  const auto listed = editors::supported_editors();
  EXPECT_FALSE(listed[0].available);
  EXPECT_TRUE(listed[1].available);
  EXPECT_TRUE(listed[2].available);

  ASSERT_TRUE(tools::open_editor(work_.path()).has_value());
  EXPECT_EQ(bin_.wait_args("cursor"), std::vector<std::string>{work_.path().string()});
  EXPECT_FALSE(bin_.ran("zeditor"));
  // A relative path that looks like an option is passed as "./-…".
  fs::remove(bin_.dir() / "cursor.args");
  ASSERT_TRUE(tools::open_editor("-n").has_value());
  EXPECT_EQ(bin_.wait_args("cursor"), std::vector<std::string>{"./-n"});
}

TEST_F(EditorPrograms, TheUsersConfiguredEditorComesFirst) {
  bin_.add("code");
  bin_.add("zed");
  // Only the last part of the configured path counts. The folder /somewhere is not used and --wait
  // is not passed on: the zed on PATH is started with the path alone.
  ScopedEnv visual({{"VISUAL", "/somewhere/zed --wait"}});
  ASSERT_TRUE(tools::open_editor(work_.path()).has_value());
  EXPECT_EQ(bin_.wait_args("zed"), std::vector<std::string>{work_.path().string()});
  EXPECT_FALSE(bin_.ran("code"));
  // A terminal editor there is not one of ours: the table order holds.
  ScopedEnv vim({{"VISUAL", "vim"}});
  ASSERT_TRUE(tools::open_editor(work_.path()).has_value());
  EXPECT_EQ(bin_.wait_args("code"), std::vector<std::string>{work_.path().string()});
}

TEST_F(EditorPrograms, AnEditorProgramThatFailsAtOnceIsALaunchFailure) {
  // $DISPLAY stands in single quotes inside the script, so the shell prints it as written, and the
  // message below expects the literal text.
  bin_.add("code", "echo 'Missing X server or $DISPLAY' >&2\nexit 1\n");
  auto opened = tools::open_editor(work_.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "KVR-EDITOR-0002");
  EXPECT_EQ(opened.error().summary(), "Tarnwick could not launch Visual Studio Code.");
  EXPECT_EQ(opened.error().what_happened(),
            "Running `" + (bin_.dir() / "code").string() + " " + work_.path().string() +
                "` failed: it ended at once with exit status 1: Missing X server or $DISPLAY. The program " +
                (bin_.dir() / "code").string() + " was found, so this is a launch failure rather than a missing editor.");
}

TEST_F(EditorPrograms, AnEditorInAFolderOthersCanWriteIsNotUsed) {
  bin_.add("code");
  // Anyone able to write to the folder could replace the program in it, so detection passes over
  // it even though the file itself is unchanged. The outcome is the same error as for no editor at
  // all.
  fs::permissions(bin_.dir(), fs::perms::others_write, fs::perm_options::add);
  EXPECT_TRUE(editors::detect_editors().empty());
  auto opened = tools::open_editor(work_.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "KVR-EDITOR-0001");
  EXPECT_FALSE(bin_.ran("code"));
  fs::permissions(bin_.dir(), fs::perms::others_write, fs::perm_options::remove);
}

// ---- editors found by their desktop entries ----

class EditorEntries : public LocalTools {
 protected:
  // A desktop entry in one of the data folders: 0 is XDG_DATA_HOME, 1 and 2
  // are XDG_DATA_DIRS in order.
  void entry(int folder, const std::string& name, const std::string& body) {
    write_file(data_[folder]->path() / "applications" / name, body);
  }
  void clear_entries() {
    for (auto* data : data_) fs::remove_all(data->path() / "applications");
  }
  // The text ends with a newline inside the main group, so a caller can append another key such as
  // Hidden=true.
  static std::string app(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + exec + "\n";
  }
  // An ASSERT in a helper leaves only the helper. The calling test goes on after a failure here,
  // so later failures in the same test may be its consequence.
  void expect_only(const std::string& id, const fs::path& program) {
    const auto found = editors::detect_editors();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, id);
    EXPECT_EQ(found[0].program, program);
  }

  TempDir home_{"kovra-home"};
  TempDir data_home_{"kovra-data-home"};
  TempDir data_one_{"kovra-data-one"};
  TempDir data_two_{"kovra-data-two"};
  // The index is the order of search, so entry(0, ...) writes where the lookup starts. The array
  // points at the members above and has to be declared after them.
  std::array<TempDir*, 3> data_{&data_home_, &data_one_, &data_two_};
  FakePrograms installed_;  // programs that are not on PATH
  // The relative folder sits between two absolute ones to check that it does not keep the last one
  // from being searched. This member comes last because it reads the paths of the folders above.
  ScopedEnv env_{{{"HOME", home_.path().string()},
                  {"VISUAL", std::nullopt},
                  {"EDITOR", std::nullopt},
                  {"XDG_DATA_HOME", data_home_.path().string()},
                  {"XDG_DATA_DIRS", data_one_.path().string() + ":relative/share:" + data_two_.path().string()}}};
};

TEST_F(EditorEntries, AnEditorKnownOnlyByItsDesktopEntryOpensThePath) {
  installed_.add("code-bin");
  installed_.add("cursor app");
  // The name zed-launcher is not one that is searched for directly, so although it is on PATH it
  // can be found only through the entry that names it.
  bin_.add("zed-launcher");
  struct Case {
    std::string name;
    int folder;
    std::string file;
    std::string exec;
    std::string id;
    fs::path program;
    std::vector<std::string> args;  // "@" stands for the opened path
  };
  const std::string dir = installed_.dir().string();
  // In the second case %u is replaced inside its word, %i and %c vanish and %% becomes a single
  // percent sign, so "--open=%u %i %c 100%%" gives two arguments: "--open=" with the path, and
  // "100%". In the third no code asks for a path, so it is added at the end.
  const std::vector<Case> cases = {
      {"absolute program with an option and %F", 1, "code.desktop", dir + "/code-bin --new-window %F", "vscode",
       installed_.dir() / "code-bin", {"--new-window", "@"}},
      {"quoted program with a blank, codes inside words and dropped ones", 2, "cursor.desktop",
       "\"" + dir + "/cursor app\" --open=%u %i %c 100%%", "cursor", installed_.dir() / "cursor app",
       {"--open=@", "100%"}},
      {"program named without a folder is looked up on PATH; no code appends the path", 0, "zed.desktop",
       "zed-launcher", "zed", bin_.dir() / "zed-launcher", {"@"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An entry left from the case before would be found as a second editor and break the check for
    // exactly one.
    clear_entries();
    entry(c.folder, c.file, app(c.exec));
    expect_only(c.id, c.program);
    const std::string ran = c.program.filename().string();
    fs::remove(c.program.parent_path() / (ran + ".args"));
    ASSERT_TRUE(tools::open_editor(work_.path()).has_value());
    std::vector<std::string> expected;
    for (const auto& arg : c.args) {
      std::string text = arg;
      // The path of the work folder is known only at run time, so the table holds "@" and the
      // first one in each argument is replaced here.
      if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, work_.path().string());
      expected.push_back(text);
    }
    // The record lies beside the program that wrote it, and only zed-launcher lives in the folder
    // on PATH.
    const auto args = ran == "zed-launcher" ? bin_.wait_args(ran) : installed_.wait_args(ran);
    EXPECT_EQ(args, expected);
  }
}

TEST_F(EditorEntries, AnEntryThatCannotBeStartedSafelyIsNotUsed) {
  installed_.add("code-bin");
  installed_.add("not-executable");
  fs::permissions(installed_.dir() / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  TempDir open_folder;
  write_file(open_folder / "code-bin", "#!/bin/sh\n");
  make_private_executable(open_folder / "code-bin");
  fs::permissions(open_folder.path(), fs::perms::others_write, fs::perm_options::add);
  // This command is valid on its own, so the cases built around it fail because of the one thing
  // each of them changes.
  const std::string good = installed_.dir().string() + "/code-bin %F";
  struct Case {
    std::string name;
    std::vector<std::tuple<int, std::string>> entries;  // folder, body of code.desktop
    bool entry_folder_open_to_others = false;
  };
  // In the first case the entry in folder 1 is valid, yet it must not be used: the hidden one in
  // folder 0 is met first and settles the matter for that file name.
  const std::vector<Case> cases = {
      {"hidden in the user's folder hides the system's", {{0, app(good) + "Hidden=true\n"}, {1, app(good)}}},
      {"Exec only in an action", {{1, "[Desktop Entry]\nType=Application\nName=Editor\n\n[Desktop Action new]\nExec=" + good + "\n"}}},
      {"not an application", {{1, "[Desktop Entry]\nType=Link\nURL=https://example.org\nExec=" + good + "\n"}}},
      {"no main group", {{1, "Type=Application\nExec=" + good + "\n"}}},
      {"a shell assignment first", {{1, app("ELECTRON_RUN_AS_NODE=1 " + good)}}},
      {"a relative program path", {{1, app("bin/code %F")}}},
      {"an unterminated quote", {{1, app("\"" + good)}}},
      {"a program that is not executable", {{1, app(installed_.dir().string() + "/not-executable %F")}}},
      {"a program in a folder others can write", {{1, app((open_folder / "code-bin").string() + " %F")}}},
      {"an entry in a folder others can write", {{1, app(good)}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_entries();
    for (const auto& [folder, body] : c.entries) entry(folder, "code.desktop", body);
    const auto applications = data_one_.path() / "applications";
    // The case with this flag keeps its entry in folder 1, which is the folder opened here. The
    // entry and its program are unchanged, so only the permission can cause the refusal.
    if (c.entry_folder_open_to_others) fs::permissions(applications, fs::perms::others_write, fs::perm_options::add);
    EXPECT_TRUE(editors::detect_editors().empty());
    auto opened = tools::open_editor(work_.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code(), "KVR-EDITOR-0001");
    if (c.entry_folder_open_to_others) fs::permissions(applications, fs::perms::others_write, fs::perm_options::remove);
  }
  // Checked once after all cases, since code-bin is the program that most of the refused entries
  // name and none of them may have started it.
  EXPECT_FALSE(installed_.ran("code-bin"));
  fs::permissions(open_folder.path(), fs::perms::others_write, fs::perm_options::remove);
}

TEST_F(EditorEntries, TheFirstFolderHoldingAnEntryDecidesAndAProgramOnPathComesFirst) {
  installed_.add("home-code");
  installed_.add("system-code");
  installed_.add("later-code");
  entry(0, "code.desktop", app((installed_.dir() / "home-code").string() + " %F"));
  entry(1, "code.desktop", app((installed_.dir() / "system-code").string() + " %F"));
  entry(2, "code.desktop", app((installed_.dir() / "later-code").string() + " %F"));
  expect_only("vscode", installed_.dir() / "home-code");
  // With the entry in folder 0 gone, folder 1 takes over although folder 2 holds one as well.
  fs::remove(data_home_ / "applications" / "code.desktop");
  expect_only("vscode", installed_.dir() / "system-code");
  // The editor's first entry name wins over its second.
  entry(2, "dev.zed.Zed.desktop", app((installed_.dir() / "later-code").string()));
  // The first name lies in folder 2 and the second in folder 1, and later-code from folder 2 is
  // expected. The order of names therefore outweighs the order of folders.
  entry(1, "zed.desktop", app((installed_.dir() / "system-code").string()));
  const auto both = editors::detect_editors();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].id, "zed");
  EXPECT_EQ(both[1].program, installed_.dir() / "later-code");
  // The editor's own program on PATH is taken before its entry.
  bin_.add("code");
  // The entries for code.desktop are still in place, so the changed result comes from the program
  // on PATH alone.
  EXPECT_EQ(editors::detect_editors()[0].program, bin_.dir() / "code");

  // With both variables unset the standard defaults apply: .local/share under HOME first, then the
  // two system folders, each with "applications" added.
  ScopedEnv defaults{{{"XDG_DATA_HOME", std::nullopt}, {"XDG_DATA_DIRS", std::nullopt}}};
  EXPECT_EQ(editors::desktop_entry_folders(),
            (std::vector<fs::path>{home_ / ".local/share/applications", "/usr/local/share/applications",
                                   "/usr/share/applications"}));
}

}  // namespace
