/*
 * Opens paths in outside programs: the file manager, a terminal, an editor or the desktop's
 * default application. Revealing and opening a file both go through start with xdg-open, whereas a
 * terminal is found by trying candidates in turn. Launch failures come back as invalid_input
 * errors carrying the reason.
 */
#include "app_core/provisioning/local_tools.hpp"

#include <sys/stat.h>

#include "app_core/provisioning/editors.hpp"
#include "git_domain/host_exec.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"

#include "git_domain/fill.hpp"
#include "started_programs.hpp"

namespace app_core::local_tools {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::text::fill;

namespace {

std::expected<void, std::string> start(std::string_view program, std::vector<std::string> args) {
  git_native_adapter::ProcessSpec spec;
  spec.program = std::string(program);
  spec.args = std::move(args);
  std::error_code ec;
  spec.cwd = fs::current_path(ec);
  // The current folder may have been deleted; the root serves as working directory then.
  if (ec) spec.cwd = "/";
  spec.env = local_tools_detail::current_environment();
  return local_tools_detail::StartedPrograms::instance().start(spec);
}

std::string arg(const fs::path& path) { return non_option_path(path).string(); }

}  // namespace

// Turns "-notes" into "./-notes" so that the program does not take it for an option. Absolute
// paths start with a slash and need no change.
fs::path non_option_path(const fs::path& path) {
  if (path.is_relative() && path.native().starts_with('-')) return fs::path(".") / path;
  return path;
}

git_domain::Status reveal(const fs::path& path) {
  fs::path target = path;
  struct stat st {};
  // A regular file is swapped for its containing folder. A bare name like "a.txt" has no parent
  // path and is passed on itself.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && path.has_parent_path()) target = path.parent_path();
  if (auto started = start("xdg-open", {arg(target)}); !started) {
    return std::unexpected(KvrError::invalid_input(fill("cannot open the file manager: {}", {started.error()})));
  }
  return {};
}

git_domain::Status open_terminal(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(KvrError::invalid_input(fill("cannot open a terminal in {}: it is not a folder", {folder.string()})));
  }
  std::string failures;
  for (const auto& terminal : kTerminals) {
    const auto program = git_domain::host_exec::developer_tool(terminal.program);
    // A terminal that is not found adds nothing to failures, which is how the end tells "none
    // found" from "none could be opened".
    if (!program) continue;
    git_native_adapter::ProcessSpec spec;
    spec.program = *program;
    if (!terminal.folder_option.empty()) spec.args = {std::string(terminal.folder_option), folder.string()};
    // Set for every candidate, so terminals without a folder option still start in the folder.
    spec.cwd = folder;
    spec.env = local_tools_detail::current_environment();
    auto started = local_tools_detail::StartedPrograms::instance().start_watched(spec, kStartWatch);
    // The first one that starts ends the search, so the order of kTerminals is the order of
    // preference.
    if (started) return {};
    if (!failures.empty()) failures += "; ";
    failures += fill("{} failed: {}", {std::string(terminal.program), started.error()});
  }
  if (failures.empty()) return std::unexpected(KvrError::invalid_input("no terminal emulator found"));
  return std::unexpected(KvrError::invalid_input(fill("no terminal emulator could be opened ({})", {failures})));
}

git_domain::Status open_editor(const fs::path& path) {
  const auto detected = editors::detect_editors();
  // Returning here keeps front() below from being called for an empty detection result.
  if (detected.empty()) return std::unexpected(editors::no_editor_error(editors::application_roots()));
  return editors::launch(editors::preferred_first(detected).front(), path);
}

git_domain::Status open_file(const fs::path& file) {
  if (auto started = start("xdg-open", {arg(file)}); !started) {
    return std::unexpected(KvrError::invalid_input(fill("cannot open the file: {}", {started.error()})));
  }
  return {};
}

}  // namespace app_core::local_tools
