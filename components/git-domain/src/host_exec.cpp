/*
 * Finds the programs to run on the host in two ways. System tools come from a fixed table of
 * absolute paths, without a look at PATH. Developer tools are searched along PATH, and a hit
 * counts only if its directory and file pass the checks of owner and write permission. A refused
 * hit does not end the search: its reason is collected and appears in the error if no later entry
 * will do.
 */
#include "git_domain/host_exec.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace git_domain::host_exec {

namespace {

struct SystemTool {
  std::string_view name;
  std::array<std::string_view, 2> candidates;  // empty entries are unused
};

// Candidates are tried in the order given, so ps is taken from /bin before /usr/bin.
constexpr std::array<SystemTool, 6> kSystemTools{{
    {"open", {"/usr/bin/open", ""}},
    {"ps", {"/bin/ps", "/usr/bin/ps"}},
    {"diskutil", {"/usr/sbin/diskutil", ""}},
    {"security", {"/usr/bin/security", ""}},
    {"ssh", {"/usr/bin/ssh", "C:\\Windows\\System32\\OpenSSH\\ssh.exe"}},
    {"xdg-open", {"/usr/bin/xdg-open", "/bin/xdg-open"}},
}};

bool is_regular_file_followed(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links: a link to a regular file counts, while a broken link or a directory does
  // not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool owned_by_root_or_us(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

std::vector<std::string> split_path_variable(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (true) {
    const std::size_t colon = value.find(':', pos);
    // Empty entries are kept, so "/a::/b" gives three. A hit in the empty one is later refused,
    // because its directory is not absolute.
    entries.emplace_back(value.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return entries;
}

// Why a directory holding the tool is not trusted, or nothing when it is.
std::optional<std::string_view> distrust(const std::filesystem::path& directory,
                                         const std::filesystem::path& candidate) {
  // What a relative directory names changes with the working directory.
  if (!directory.is_absolute()) return "not an absolute directory";
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) return "cannot be inspected";
  if ((dir.st_mode & S_IWOTH) != 0) return "writable by any user";
  // Group write is accepted for group 0 only: mode 0775 passes with gid 0 and fails with gid 20.
  if ((dir.st_mode & S_IWGRP) != 0 && dir.st_gid != 0) {
    return "writable by a group that is not this machine's administrators";
  }
  // Whoever owns the directory or the file can swap the program under us.
  if (!owned_by_root_or_us(dir)) return "owned by another user";
  struct stat file {};
  if (::stat(candidate.c_str(), &file) != 0) return "cannot be inspected";
  if (!owned_by_root_or_us(file)) return "the program is owned by another user";
  // Stricter than for the directory: write permission for the group is refused even when the group
  // is 0.
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "the program is writable by other users";
  return std::nullopt;
}

}  // namespace

// A bare program name has an empty parent path and is refused as not absolute.
std::optional<std::string_view> distrust_program(const std::filesystem::path& program) {
  return distrust(program.parent_path(), program);
}

// An unknown name and a known tool that is not installed both give nothing.
std::optional<std::filesystem::path> system_tool(std::string_view name) {
  for (const SystemTool& tool : kSystemTools) {
    if (tool.name != name) continue;
    for (std::string_view candidate : tool.candidates) {
      if (!candidate.empty() && is_regular_file_followed(std::filesystem::path(candidate))) {
        return std::filesystem::path(candidate);
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::filesystem::path> developer_tool(std::string_view name) {
  const char* path_variable = std::getenv("PATH");
  if (path_variable == nullptr) {
    return fail(KvrError::invalid_input("cannot find " + std::string(name) + ": this process has no PATH"));
  }
  // A slash could lead out of the PATH entry: joining an absolute name replaces the directory, and
  // "../x" climbs above it.
  if (name.find('/') != std::string_view::npos) {
    return fail(KvrError::invalid_input("\"" + std::string(name) + "\" is a path, not a tool name"));
  }

  std::vector<std::string> notes;
  for (const std::string& entry : split_path_variable(path_variable)) {
    const std::filesystem::path directory(entry);
    const std::filesystem::path candidate = directory / std::string(name);
    // Entries without the tool leave no note, so the error lists only hits that were refused.
    if (!is_regular_file_followed(candidate)) continue;
    if (const auto reason = distrust(directory, candidate)) {
      notes.push_back(directory.string() + " (" + std::string(*reason) + ")");
      continue;
    }
    // The first acceptable entry wins, and its path is returned as joined, with links left
    // unresolved.
    return candidate;
  }

  std::string suffix;
  if (!notes.empty()) {
    suffix = "; refused: ";
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (i) suffix += ", ";
      suffix += notes[i];
    }
  }
  return fail(KvrError::invalid_input("cannot find a trustworthy " + std::string(name) + " on PATH" + suffix));
}

}  // namespace git_domain::host_exec
