// Git processes of one repository, found through /proc.

#include "repair_engine/repository_processes.hpp"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <fstream>
#include <string_view>
#include <system_error>

#include "git_native_adapter/redact.hpp"

namespace repair_engine::evidence {

namespace fs = std::filesystem;

// Named apart: these helpers share a unity build with the other readers.
namespace process_table {

constexpr std::size_t kCommandChars = 160;
constexpr std::size_t kProcFileLimit = 64 * 1024;

std::optional<std::string> read_small(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(kProcFileLimit);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// NUL-separated fields of a /proc file (cmdline, environ).
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The canonical form of a path as far as it exists; unchanged when that
// cannot be worked out.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

bool is_git_program(std::string_view comm) {
  while (!comm.empty() && std::isspace(static_cast<unsigned char>(comm.back()))) comm.remove_suffix(1);
  return comm == "git";
}

// The folders a git command line points at: "-C" changes where the rest is
// read from, "--git-dir" and "--work-tree" name the repository outright.
std::vector<fs::path> named_by_arguments(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<fs::path> out;
  fs::path here = cwd;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value_of = [&](std::string_view option) -> std::optional<std::string> {
      if (a == option && i + 1 < args.size()) return args[++i];
      if (a.size() > option.size() + 1 && a.starts_with(option) && a[option.size()] == '=') {
        return a.substr(option.size() + 1);
      }
      return std::nullopt;
    };
    if (a == "-C" && i + 1 < args.size()) {
      here = here / args[++i];
      out.push_back(here);
    } else if (auto dir = value_of("--git-dir")) {
      out.push_back(here / *dir);
    } else if (auto tree = value_of("--work-tree")) {
      out.push_back(here / *tree);
    } else if (!a.starts_with("-")) {
      break;  // the subcommand: its own arguments name no repository
    }
  }
  return out;
}

std::vector<fs::path> named_by_environment(const std::string& variables, const fs::path& cwd) {
  std::vector<fs::path> out;
  for (const std::string& entry : fields(variables)) {
    for (std::string_view key : {"GIT_DIR=", "GIT_WORK_TREE="}) {
      if (entry.starts_with(key) && entry.size() > key.size()) out.push_back(cwd / entry.substr(key.size()));
    }
  }
  return out;
}

struct Stat {
  char state = '?';
  int ppid = 0;
};

// The state and the parent's id from /proc/<pid>/stat ("pid (comm) state
// ppid …"; the name may hold blanks and parentheses, so it is read after
// the last ')').
std::optional<Stat> stat_of(const fs::path& process) {
  const auto stat = read_small(process / "stat");
  if (!stat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  Stat out;
  if (std::sscanf(stat->c_str() + close + 1, " %c %d", &out.state, &out.ppid) != 2) return std::nullopt;
  return out;
}

// Whether `own_pid` is among the process's parents. The program's git may
// start git processes of its own (a status that refreshes a submodule, a
// fetch that packs), which are its reads as much as their parent is.
bool descends_from(Stat stat, int own_pid, const fs::path& proc_root) {
  constexpr int kMostParents = 32;
  for (int depth = 0; depth < kMostParents && stat.ppid > 1; ++depth) {
    if (stat.ppid == own_pid) return true;
    const auto parent = stat_of(proc_root / std::to_string(stat.ppid));
    if (!parent) return false;
    stat = *parent;
  }
  return false;
}

std::string command_text(const std::vector<std::string>& args, std::string_view comm) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  if (out.empty()) out = std::string(comm);
  out = git_native_adapter::redact::redact(out);
  if (out.size() > kCommandChars) {
    std::size_t cut = kCommandChars;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "\u2026";
  }
  return out;
}

}  // namespace process_table

std::vector<RepositoryProcess> git_processes_in(const fs::path& git_dir, const std::optional<fs::path>& work_dir,
                                                const fs::path& proc_root, int own_pid) {
  std::vector<fs::path> repository{process_table::canonical_or_same(git_dir)};
  if (work_dir && !work_dir->empty()) repository.push_back(process_table::canonical_or_same(*work_dir));
  auto here = [&repository](const fs::path& path) {
    const fs::path resolved = process_table::canonical_or_same(path);
    return std::any_of(repository.begin(), repository.end(),
                       [&resolved](const fs::path& folder) { return process_table::is_within(resolved, folder); });
  };

  std::vector<RepositoryProcess> out;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto comm = process_table::read_small(it->path() / "comm");
    if (!comm || !process_table::is_git_program(*comm)) continue;
    const auto stat = process_table::stat_of(it->path());
    // A git that has ended and waits only to be reaped (its folder and
    // arguments are gone with it) holds nothing: whatever lock it left is
    // exactly the stale one.
    if (stat && (stat->state == 'Z' || stat->state == 'X')) continue;
    // The program's own reads run git in the repository all the time and
    // never hold its locks between runs; what could hold one is the user's.
    if (stat && process_table::descends_from(*stat, own_pid, proc_root)) continue;
    std::string comm_name = *comm;
    while (!comm_name.empty() && std::isspace(static_cast<unsigned char>(comm_name.back()))) comm_name.pop_back();

    const std::vector<std::string> args = process_table::fields(process_table::read_small(it->path() / "cmdline").value_or(""));
    RepositoryProcess process{std::stoi(name), process_table::command_text(args, comm_name), true};
    std::error_code link_ec;
    const fs::path cwd = fs::read_symlink(it->path() / "cwd", link_ec);
    if (link_ec) {
      // The process ended meanwhile, or belongs to someone else: only the
      // latter might still hold a lock here.
      if (!fs::exists(it->path(), link_ec)) continue;
      process.confirmed = false;
      out.push_back(std::move(process));
      continue;
    }
    bool works_here = here(cwd);
    if (!works_here) {
      for (const fs::path& named : process_table::named_by_arguments(args, cwd)) works_here = works_here || here(named);
    }
    if (!works_here) {
      if (auto environment = process_table::read_small(it->path() / "environ")) {
        for (const fs::path& named : process_table::named_by_environment(*environment, cwd)) works_here = works_here || here(named);
      }
    }
    if (works_here) out.push_back(std::move(process));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace repair_engine::evidence
