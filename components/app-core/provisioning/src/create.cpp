/*
 * Builds a new repository in a folder of its own, in one synchronous pass. run_create checks the
 * request, claims the folder, has resolve work out the starting files in memory, runs `git init`,
 * writes the files and makes the first commit if asked. The order matters: an unknown template or
 * licence is refused before git runs, and the files are written before the commit that lists them.
 * The claimed folder stays in an OwnedDestination, so an early return removes it and success
 * passes it to the caller.
 */
#include "create.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_discovery/open.hpp"

#include "git_domain/fill.hpp"

namespace app_core::scaffold {

using git_domain::KvrError;
using git_domain::text::fill;

namespace {

// The names are compared exactly, including case, so "node" is refused. "None" has no entry
// because absent_or_none filters it out before the lookup.
constexpr std::pair<std::string_view, std::string_view> kIgnoreTemplates[] = {
    {"Node", "node_modules/\ndist/\nbuild/\ncoverage/\n.next/\n.turbo/\n*.log\n.env\n.env.local\n.DS_Store\n"},
    {"Rust", "target/\nCargo.lock.orig\n**/*.rs.bk\n.DS_Store\n"},
    {"Go", "bin/\nvendor/\n*.exe\n*.test\n*.out\n.DS_Store\n"},
    {"Python",
     "__pycache__/\n*.py[cod]\n.venv/\nvenv/\n.pytest_cache/\n.mypy_cache/\ndist/\nbuild/\n*.egg-info/\n.DS_Store\n"},
};

constexpr std::string_view kMitBody =
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of this software and associated documentation files (the \"Software\"), to deal\n"
    "in the Software without restriction, including without limitation the rights\n"
    "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "copies of the Software, and to permit persons to whom the Software is\n"
    "furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all\n"
    "copies or substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
    "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
    "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\n"
    "SOFTWARE.\n";

// Treats a missing value, an empty one and "None" alike, as a wish for no file. The comparison is
// exact: "none" counts as a real choice and is then refused by resolve.
bool absent_or_none(const std::optional<std::string>& value) {
  return !value || value->empty() || *value == "None";
}

}  // namespace

// Takes whole years off the day count until the rest fits into the current year. For 31,536,000
// seconds the count is 365, which is not below the 365 days of 1970, so 0 days remain and the
// result is 1971; one second less gives 364 days and 1970.
std::int64_t year_of(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / 86'400;
  std::int64_t year = 1970;
  while (true) {
    // The century rule makes 2000 a leap year and 2100 an ordinary one.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const std::int64_t length = leap ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  return year;
}

// Touches no disk: it returns names and contents, or an error for the first choice it can't meet.
// An empty list is a valid result and means that nothing was asked for.
git_domain::Result<ScaffoldFiles> resolve(std::string_view folder_name, bool readme,
                                          const std::optional<std::string>& gitignore,
                                          const std::optional<std::string>& license, std::string_view year,
                                          std::string_view holder) {
  ScaffoldFiles files;
  if (readme) files.push_back({"README.md", "# " + std::string(folder_name) + "\n"});
  if (!absent_or_none(gitignore)) {
    const auto* found = std::find_if(std::begin(kIgnoreTemplates), std::end(kIgnoreTemplates),
                                     [&](const auto& entry) { return entry.first == *gitignore; });
    if (found == std::end(kIgnoreTemplates)) {
      return std::unexpected(KvrError::invalid_input(fill("there is no \"{}\" .gitignore template", {*gitignore})));
    }
    files.push_back({".gitignore", std::string(found->second)});
  }
  if (!absent_or_none(license)) {
    if (*license != "MIT") {
      return std::unexpected(KvrError::invalid_input(
          fill("the full text of the {} licence is not bundled, so it cannot be written", {*license})));
    }
    files.push_back({"LICENSE", fill("MIT License\n\nCopyright (c) {} {}\n\n", {year, holder}) + std::string(kMitBody)});
  }
  return files;
}

}  // namespace app_core::scaffold

namespace app_core::provisioning {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::text::fill;

git_domain::Result<OwnedDestination> run_create(const fs::path& git_program, const CreateJobRequest& request) {
  if (auto ok = git_native_adapter::ops::validate_branch_name(request.initial_branch); !ok) {
    return std::unexpected(ok.error());
  }
  auto parent = resolve_existing_parent(request.parent_directory);
  if (!parent) return std::unexpected(parent.error());
  if (auto ok = validate_new_directory_name(request.name); !ok) return std::unexpected(ok.error());
  // The folder and the README heading both use the trimmed name, so blanks around the typed name
  // reach neither.
  const std::string name(git_domain::text::trim(request.name));

  auto destination = OwnedDestination::claim(*parent / name);
  if (!destination) return std::unexpected(destination.error());
  // Every error from here on drops `destination`, which removes the folder.

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto year = std::to_string(scaffold::year_of(now));
  const std::string holder =
      request.copyright_holder && !git_domain::text::trim(*request.copyright_holder).empty()
          ? *request.copyright_holder
          : std::string("the authors");
  auto files = scaffold::resolve(name, request.readme, request.gitignore, request.license, year, holder);
  if (!files) return std::unexpected(files.error());

  const git_native_adapter::GitCli git(git_program, destination->path());
  if (auto ok = git.init_repository(request.initial_branch); !ok) return std::unexpected(ok.error());

  std::vector<std::string> written;
  for (const auto& file : *files) {
    // Binary mode writes the line ends exactly as they stand in the templates.
    std::ofstream out(destination->path() / file.path, std::ios::binary | std::ios::trunc);
    if (out) out.write(file.contents.data(), static_cast<std::streamsize>(file.contents.size()));
    // Closing flushes the buffer, so a short file may meet a full disk only here. Each step runs
    // only if the one before worked, and the single test below covers opening, writing and
    // closing.
    if (out) out.close();
    if (!out) {
      return std::unexpected(KvrError::invalid_input(
          fill("\"{}\" could not be written: {}", {file.path, std::generic_category().message(errno)})));
    }
    written.push_back(file.path);
  }

  // Without this option the files stay in the new folder uncommitted, and the first branch has no
  // commit yet.
  if (request.initial_commit) {
    if (!written.empty()) {
      if (auto ok = git.commit_paths(written, "Initial commit"); !ok) return std::unexpected(ok.error());
    } else if (auto ok = git.run({"commit", "--allow-empty", "-m", "Initial commit"}); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // Only success matters here; what was opened is dropped. A repository that can't be opened is
  // thereby reported as a failure and its folder removed.
  if (auto opened = repo_discovery::open_path(git_program, destination->path()); !opened) {
    return std::unexpected(opened.error());
  }
  return std::move(*destination);
}

}  // namespace app_core::provisioning
