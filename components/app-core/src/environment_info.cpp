/*
 * Builds the environment report by probing in sequence: the given system locations, the runtimes
 * under the home directory, the SSH agent socket, then Git settings, editors and signing tools.
 * Each git program that answers a version probe becomes an entry in one shared list. The
 * recommended entry is marked only after both scans, because the choice compares the finished
 * list. The selected runtime and any runtime problem come from the caller and are not worked out
 * here. A probe that fails leaves its entry or field out and the rest of the report is still
 * built.
 */
#include "environment_info.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "app_core/provisioning/editors.hpp"
#include "git_domain/auth_diagnostics.hpp"
#include "git_domain/host_exec.hpp"
#include "git_domain/log.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "core_support.hpp"

namespace app_core {

namespace fs = std::filesystem;
using git_domain::GitRuntimeInfo;
using git_native_adapter::GitCli;

namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

using detail::temp_dir;

std::string path_text(const fs::path& path) { return git_domain::text::utf8_lossy(path.native()); }

// Lists compared number by number; when one is a prefix of the other, the
// longer one is higher.
bool version_higher(std::string_view a, std::string_view b) {
  // Comparing numbers rather than text puts {2, 40} above {2, 9}: the first parts tie and 40 > 9
  // decides. {2, 40, 1} beats {2, 40} on length, and equal lists give false.
  const auto x = git_runtime::version_components(a);
  const auto y = git_runtime::version_components(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] != y[i]) return x[i] > y[i];
  }
  return x.size() > y.size();
}

// The file check comes first so that an absent location is never run. Entries start as not
// recommended; the caller marks one once the list is complete.
void probe_into(std::vector<GitRuntimeInfo>& out, const fs::path& program, std::string shown, bool managed) {
  if (!regular_file_at(program)) return;
  auto version = GitCli::probe_version(program);
  if (!version) return;
  out.push_back({std::move(shown), *version, false, managed});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = git_domain::text::trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool which(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  // The directory is tested before the missing colon ends the loop, so the last entry is searched
  // too. With "/a:/b" the first pass tests /a and cuts the text to "/b"; the second tests /b,
  // finds no colon and returns false.
  while (true) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    if (regular_file_at(fs::path(dir) / program)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

git_domain::EnvironmentInfo environment_info_with_candidates(
    std::span<const fs::path> system_locations, const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
    const std::optional<git_runtime::GitRuntimeProblem>& problem) {
  git_domain::EnvironmentInfo info;
  auto& runtimes = info.git_runtimes;

  for (const auto& location : system_locations) probe_into(runtimes, location, location.string(), false);

  if (const char* home = std::getenv("HOME"); home != nullptr) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(home) / ".kovra" / "runtimes", ec);
    if (!ec) {
      // A failed step ends the scan, but runtimes already added stay in the list.
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto program = it->path() / "bin" / "git";
        // Probing runs the program: one another user could have placed or
        // can replace is never run.
        if (!regular_file_at(program)) continue;
        if (auto why = git_domain::host_exec::distrust_program(program)) {
          git_domain::log::warning("a Git runtime under ~/.kovra/runtimes is not trusted and was not run",
                                   {{"path", path_text(program)}, {"why", std::string(*why)}});
          continue;
        }
        probe_into(runtimes, program, path_text(program), true);
      }
    }
  }

  if (runtime) {
    // Entries are matched by their shown text, so the same program reached through another path,
    // such as a symlink, counts as a different one.
    const auto selected = path_text(runtime->path);
    bool listed = false;
    for (const auto& entry : runtimes) listed = listed || entry.path == selected;
    // A selected runtime that the scans did not list is added here; otherwise no entry could be
    // recommended. Its version comes from the caller without a new probe.
    if (!listed) {
      runtimes.push_back(
          {selected, runtime->version, false, runtime->source == git_domain::GitRuntimeSource::Bundled});
    }
    for (auto& entry : runtimes) entry.recommended = entry.path == selected;
  } else if (!runtimes.empty()) {
    // Only a strictly higher version replaces the best so far, so on a tie the earlier entry wins,
    // and system locations come before managed runtimes.
    std::size_t best = 0;
    for (std::size_t i = 1; i < runtimes.size(); ++i) {
      if (version_higher(runtimes[i].version, runtimes[best].version)) best = i;
    }
    runtimes[best].recommended = true;
  }

  // Only the existence of the socket path is tested; nothing connects to it.
  if (const char* sock = std::getenv("SSH_AUTH_SOCK"); sock != nullptr) {
    std::error_code ec;
    info.ssh_agent_running = fs::exists(fs::path(sock), ec) && !ec;
  }

  // These questions need a git program to run, so without a selected runtime both fields keep
  // their defaults.
  if (runtime) {
    const GitCli git(runtime->path, temp_dir(), false);
    // A helper configured inline ("!f() { echo password=...; }; f") or with
    // a path or arguments can carry a token, so only plain names are shown.
    if (auto out = git.run_allow_failure({"config", "--global", "--get-all", "credential.helper"})) {
      for (const auto& line : lines_of(out->text())) {
        info.credential_helpers.push_back(git_domain::safe_helper_name(line));
      }
    }
    if (auto out = git.run_allow_failure({"lfs", "version"})) info.lfs_available = out->success();
  }

  info.editors = editors::supported_editors();

  if (which("gpg")) info.signing_tools.emplace_back("gpg");
  if (which("ssh")) info.signing_tools.emplace_back("ssh");

  if (runtime) info.selected_git_runtime = runtime->to_info();
  if (problem) info.git_runtime_problem = problem->to_info();
  return info;
}

git_domain::EnvironmentInfo environment_info_with_runtime(
    const std::optional<git_runtime::ResolvedGitRuntime>& runtime,
    const std::optional<git_runtime::GitRuntimeProblem>& problem) {
  std::vector<fs::path> locations;
  for (auto location : git_runtime::kSystemCandidates) locations.emplace_back(location);
  return environment_info_with_candidates(locations, runtime, problem);
}

}  // namespace app_core
