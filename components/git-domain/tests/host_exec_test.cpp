// Tool lookup on real directories: the permission and ownership checks are
// the whole point, so each case builds the folders with the modes it needs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "git_domain/host_exec.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace he = git_domain::host_exec;
using kovra_testing::TempDir;

// Sets or unsets PATH for one test and puts the old value back.
class PathGuard {
 public:
  explicit PathGuard(std::optional<std::string> value) : env_{{"PATH", std::move(value)}} {}

 private:
  kovra_testing::ScopedEnv env_;
};

// Enters a folder for one scope and returns on destruction. Declare it after the TempDir it
// enters, so that it leaves the folder before that object is destroyed.
class CwdGuard {
 public:
  // old_ is read in the initializer list, before the body changes the working directory; otherwise
  // the destructor would "return" to the new folder.
  explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CwdGuard() { fs::current_path(old_); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  fs::path old_;
};

constexpr const char* kTool = "kovra-probe-tool";

// A directory with the given mode that holds an executable tool file.
fs::path tool_dir(const TempDir& root, const std::string& name, mode_t dir_mode, mode_t file_mode = 0755) {
  const fs::path dir = root.path() / name;
  fs::create_directories(dir);
  kovra_testing::write_file(dir / kTool, "#!/bin/sh\nexit 0\n");
  // chmod ignores the umask, so bits such as the write bit for others in 0777 really arrive. The
  // file comes before the directory, because a directory mode without search permission could
  // block access to the file.
  EXPECT_EQ(::chmod((dir / kTool).c_str(), file_mode), 0);
  EXPECT_EQ(::chmod(dir.c_str(), dir_mode), 0);
  return dir;
}

// Returns the detail text of a failed lookup after checking the code and summary that these
// failures share. On an unexpected success it records a test failure and returns an empty string,
// so error() is not called on a result that holds a value.
std::string error_of(const git_domain::Result<fs::path>& r) {
  EXPECT_FALSE(r.has_value()) << "unexpectedly found " << (r ? r->string() : "");
  if (r) return {};
  EXPECT_EQ(r.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(r.error().summary(), "The request was invalid.");
  return r.error().what_happened();
}

TEST(SystemTool, UsesOnlyTheFixedLocations) {
  // The expectation is worked out from the machine running the test: /bin/ps wins over
  // /usr/bin/ps, and with neither present the lookup must give nullopt.
  const std::optional<fs::path> expected_ps = fs::is_regular_file("/bin/ps")       ? fs::path("/bin/ps")
                                              : fs::is_regular_file("/usr/bin/ps") ? fs::path("/usr/bin/ps")
                                                                                   : std::optional<fs::path>();
  EXPECT_EQ(he::system_tool("ps"), expected_ps);
  const std::optional<fs::path> expected_ssh =
      fs::is_regular_file("/usr/bin/ssh") ? fs::path("/usr/bin/ssh") : std::optional<fs::path>();
  EXPECT_EQ(he::system_tool("ssh"), expected_ssh);
  // Names must match exactly, case included, and git gives nullopt even on a machine that has it
  // installed.
  EXPECT_EQ(he::system_tool("PS"), std::nullopt);
  EXPECT_EQ(he::system_tool("git"), std::nullopt);
  EXPECT_EQ(he::system_tool(""), std::nullopt);

  // PATH plays no part, even when it names a folder holding a "ps".
  TempDir root;
  const fs::path dir = root.path() / "bin";
  fs::create_directories(dir);
  kovra_testing::write_file(dir / "ps", "#!/bin/sh\n");
  PathGuard path(dir.string());
  EXPECT_EQ(he::system_tool("ps"), expected_ps);
}

TEST(DeveloperTool, NoPathIsReportedBeforeTheNameIsExamined) {
  PathGuard path(std::nullopt);
  // "a/b" would also be refused for its slash, so getting the PATH message proves which check runs
  // first.
  EXPECT_EQ(error_of(he::developer_tool("a/b")), "cannot find a/b: this process has no PATH");
}

TEST(DeveloperTool, ANameWithASlashIsAPath) {
  TempDir root;
  const fs::path dir = tool_dir(root, "ok", 0755);
  PathGuard path(dir.string());
  // The name points at a tool that would pass in a folder that is on PATH, which leaves the slash
  // as the sole reason for refusal.
  const std::string name = (dir / kTool).string();
  EXPECT_EQ(error_of(he::developer_tool(name)), "\"" + name + "\" is a path, not a tool name");
}

TEST(DeveloperTool, SkipsWorldWritableDirectories) {
  TempDir root;
  const fs::path open = tool_dir(root, "open", 0777);
  const fs::path safe = tool_dir(root, "safe", 0755);
  const fs::path empty = root.path() / "empty";
  fs::create_directories(empty);
  {
    // The search must go past a folder without the tool and then past a refused one; a refusal
    // does not end it.
    PathGuard path(empty.string() + ":" + open.string() + ":" + safe.string());
    const auto found = he::developer_tool(kTool);
    ASSERT_TRUE(found.has_value()) << found.error().what_happened();
    EXPECT_EQ(*found, safe / kTool);
  }
  {
    // A folder without the tool leaves no note at all.
    PathGuard path(empty.string() + ":" + open.string());
    EXPECT_EQ(error_of(he::developer_tool(kTool)),
              std::string("cannot find a trustworthy ") + kTool + " on PATH; refused: " + open.string() +
                  " (writable by any user)");
  }
  {
    // With nothing refused, the message stops after "on PATH" and has no "; refused:" part.
    PathGuard path(empty.string());
    EXPECT_EQ(error_of(he::developer_tool(kTool)), std::string("cannot find a trustworthy ") + kTool + " on PATH");
  }
}

TEST(DeveloperTool, GroupWritableOnlyForTheAdministratorsGroup) {
  TempDir root;
  const fs::path dir = tool_dir(root, "group", 0775);
  PathGuard path(dir.string());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The accepted case can be checked only when the new folder already belongs to group 0, which
  // depends on who runs the test and where.
  if (st.st_gid == 0) {
    const auto found = he::developer_tool(kTool);
    ASSERT_TRUE(found.has_value()) << found.error().what_happened();
    EXPECT_EQ(*found, dir / kTool);
  }
  // An owner of -1 leaves the owner unchanged, so only the group moves to 4242. If that is not
  // permitted, the test is skipped when nothing has been checked yet, but passes when the group 0
  // half above has already run.
  if (::chown(dir.c_str(), static_cast<uid_t>(-1), 4242) != 0) {
    if (st.st_gid != 0) GTEST_SKIP() << "cannot change the folder's group here";
    return;
  }
  EXPECT_EQ(error_of(he::developer_tool(kTool)), std::string("cannot find a trustworthy ") + kTool +
                                                     " on PATH; refused: " + dir.string() +
                                                     " (writable by a group that is not this machine's administrators)");
}

TEST(DeveloperTool, RelativeAndEmptyEntriesAreRefused) {
  TempDir root;
  tool_dir(root, "bin", 0755);
  // A second copy sits in the working directory itself, so that the empty PATH entry, which shells
  // read as the current directory, would find a program if it were followed.
  kovra_testing::write_file(root.path() / kTool, "#!/bin/sh\n");
  ::chmod((root.path() / kTool).c_str(), 0755);
  CwdGuard cwd(root.path());
  // Splits into "bin", "" and "/nonexistent". The first two are refused although both would lead
  // to the tool from here; the last has no tool and leaves no note. The empty entry is quoted as
  // nothing, hence the two blanks after the comma in the expected text.
  PathGuard path("bin::/nonexistent");
  EXPECT_EQ(error_of(he::developer_tool(kTool)), std::string("cannot find a trustworthy ") + kTool +
                                                     " on PATH; refused: bin (not an absolute directory), "
                                                     " (not an absolute directory)");
}

TEST(DeveloperTool, RefusesAProgramOthersCanRewrite) {
  TempDir root;
  // Both folders are 0755 and pass, so the notes come from the file modes: 0775 lets the group
  // write and 0757 lets others write. The wording is the same for both, and the expectation makes
  // no exception for the file's group.
  const fs::path group_writable = tool_dir(root, "gw", 0755, 0775);
  const fs::path world_writable = tool_dir(root, "ww", 0755, 0757);
  PathGuard path(group_writable.string() + ":" + world_writable.string());
  EXPECT_EQ(error_of(he::developer_tool(kTool)),
            std::string("cannot find a trustworthy ") + kTool + " on PATH; refused: " + group_writable.string() +
                " (the program is writable by other users), " + world_writable.string() +
                " (the program is writable by other users)");
}

TEST(DeveloperTool, FollowsALinkToTheProgramItChecks) {
  TempDir root;
  const fs::path real = tool_dir(root, "real", 0755, 0777);
  const fs::path links = root.path() / "links";
  fs::create_directories(links);
  // The link's own folder is fine; the 0777 file behind it is what fails. The note still names the
  // folder listed on PATH, not the one holding the real file.
  fs::create_symlink(real / kTool, links / kTool);
  PathGuard path(links.string());
  EXPECT_EQ(error_of(he::developer_tool(kTool)), std::string("cannot find a trustworthy ") + kTool +
                                                     " on PATH; refused: " + links.string() +
                                                     " (the program is writable by other users)");
}

TEST(DeveloperTool, RefusesFoldersAndProgramsOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand files to another user";
  constexpr uid_t kOther = 4343;
  TempDir root;
  const fs::path foreign_dir = tool_dir(root, "foreign-dir", 0755);
  ASSERT_EQ(::chown(foreign_dir.c_str(), kOther, 0), 0);
  const fs::path foreign_file = tool_dir(root, "foreign-file", 0755);
  ASSERT_EQ(::chown((foreign_file / kTool).c_str(), kOther, 0), 0);
  const fs::path mine = tool_dir(root, "mine", 0755);
  {
    // Both foreign entries stand before the good one, so each has to be skipped for the lookup to
    // reach "mine".
    PathGuard path(foreign_dir.string() + ":" + foreign_file.string() + ":" + mine.string());
    const auto found = he::developer_tool(kTool);
    ASSERT_TRUE(found.has_value()) << found.error().what_happened();
    EXPECT_EQ(*found, mine / kTool);
  }
  {
    PathGuard path(foreign_dir.string() + ":" + foreign_file.string());
    // The first folder's program still belongs to the current user and the second folder does too,
    // so each note shows a different ownership check.
    EXPECT_EQ(error_of(he::developer_tool(kTool)),
              std::string("cannot find a trustworthy ") + kTool + " on PATH; refused: " + foreign_dir.string() +
                  " (owned by another user), " + foreign_file.string() + " (the program is owned by another user)");
  }
}

TEST(DeveloperTool, FindsARealToolOnTheSystemPath) {
  PathGuard path("/usr/local/bin:/usr/bin:/bin");
  const auto found = he::developer_tool("sh");
  ASSERT_TRUE(found.has_value()) << found.error().what_happened();
  // On many systems sh is a link to another shell. The result must keep the name that was asked
  // for rather than that of the link's target.
  EXPECT_EQ(found->filename(), "sh");
  EXPECT_TRUE(found->is_absolute());
}

}  // namespace
