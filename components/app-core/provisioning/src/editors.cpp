#include "app_core/provisioning/editors.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"

#include "git_domain/fill.hpp"
#include "started_programs.hpp"

namespace app_core::editors {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_native_adapter::ChildProcess;
using git_native_adapter::Clock;
using git_domain::text::fill;

namespace {

// The open command returns once the editor has been asked to open the path;
// a hung one must not hold the command's worker for ever.
constexpr std::chrono::seconds kOpenLimit{60};
constexpr std::uint64_t kStderrKeep = 64 * 1024;

bool has_executable_entry(const fs::path& macos_folder) {
  std::error_code ec;
  fs::directory_iterator listing(macos_folder, ec);
  if (ec) return false;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::stat(listing->path().c_str(), &st) != 0) continue;  // an entry that cannot be read is skipped
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
  }
  return false;
}

bool can_list(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  return !ec;
}

std::string editor_names() {
  std::string names;
  for (const auto& editor : kSupportedEditors) {
    if (!names.empty()) names += ", ";
    names += editor.name;
  }
  return names;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

}  // namespace

std::vector<fs::path> application_roots() {
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME"); home != nullptr) roots.push_back(fs::path(home) / "Applications");
  roots.emplace_back("/Applications");
  return roots;
}

std::vector<EditorTarget> detect_editors_in(const std::vector<fs::path>& roots) {
  std::vector<EditorTarget> found;
  for (const auto& editor : kSupportedEditors) {
    for (const auto& root : roots) {
      const auto bundle = root / std::string(editor.bundle);
      const auto macos = bundle / "Contents" / "MacOS";
      if (!can_list(macos)) continue;
      if (has_executable_entry(macos)) {
        found.push_back(EditorTarget{std::string(editor.id), std::string(editor.name), bundle});
        break;
      }
    }
  }
  return found;
}

std::vector<EditorTarget> detect_editors() { return detect_editors_in(application_roots()); }

std::vector<git_domain::EditorInfo> supported_editors() {
  const auto detected = detect_editors();
  std::vector<git_domain::EditorInfo> out;
  for (const auto& editor : kSupportedEditors) {
    const bool available = std::any_of(detected.begin(), detected.end(),
                                       [&](const EditorTarget& target) { return target.id == editor.id; });
    out.push_back({std::string(editor.id), std::string(editor.name), available});
  }
  return out;
}

std::vector<std::string> editor_open_argv(const fs::path& bundle, const fs::path& target) {
  return {std::string(kOpenCommand), "-a", git_domain::text::utf8_lossy(bundle.native()), "--",
          git_domain::text::utf8_lossy(target.native())};
}

KvrError launch_failed(const EditorTarget& editor, std::string_view message) {
  return KvrError::make(
      "KVR-EDITOR-0002", fill("Tarnwick could not launch {}.", {editor.name}),
      fill("{} The bundle at {} was found on disk, so this is a launch failure rather than a missing application.",
           {message, editor.bundle.string()}),
      "The repository was not opened and nothing on disk was changed.",
      fill("Open {} yourself once to let macOS complete first-run checks, then try again. Reveal in file manager "
           "opens the same folder in Finder in the meantime.",
           {editor.name}));
}

KvrError no_editor_error(const std::vector<fs::path>& roots) {
  std::string where;
  for (const auto& root : roots) {
    if (!where.empty()) where += " and ";
    where += root.string();
  }
  const auto names = editor_names();
  return KvrError::make("KVR-EDITOR-0001", "Tarnwick found no supported editor on this Mac.",
                        fill("Tarnwick looked for {} in {} and found none of them. Detection reads application bundles "
                             "rather than command-line shims, because an app launched from Finder does not inherit "
                             "the shell PATH those shims live on.",
                             {names, where}),
                        "The repository was not opened and nothing on disk was changed.",
                        fill("Install {} into one of those folders, then try again. Reveal in file manager opens the "
                             "repository in Finder without an editor.",
                             {names}));
}

git_domain::Status launch_with(const EditorTarget& editor, const fs::path& target, const fs::path& open_program) {
  auto argv = editor_open_argv(editor.bundle, target);
  argv[0] = git_domain::text::utf8_lossy(open_program.native());
  git_native_adapter::ProcessSpec spec;
  spec.program = open_program;
  spec.args.assign(argv.begin() + 1, argv.end());
  std::error_code ec;
  spec.cwd = fs::current_path(ec);
  if (ec) spec.cwd = "/";
  spec.env = local_tools_detail::current_environment();
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::unexpected(launch_failed(editor, fill("Running `{}` failed: {}.", {joined(argv), child.error()})));
  (void)child->capture_stdout(0);
  (void)child->capture_stderr(kStderrKeep);
  auto waited = child->wait_until(Clock::now() + kOpenLimit);
  if (waited.state == ChildProcess::WaitState::running) waited.status = child->kill_and_reap();
  const auto io = child->finish_io(Clock::now() + std::chrono::milliseconds(250));
  if (waited.status.success()) return {};
  const std::string status =
      waited.status.code ? fill("exit status {}", {std::to_string(*waited.status.code)}) : std::string("a signal");
  const std::string stderr_text = git_domain::text::utf8_lossy(io.stderr_bytes);
  const auto said = git_domain::text::trim(stderr_text);
  const std::string reason = said.empty() ? std::string("It gave no reason.") : fill("It said: {}", {said});
  return std::unexpected(launch_failed(editor, fill("`{}` ended with {}. {}", {joined(argv), status, reason})));
}

git_domain::Status launch(const EditorTarget& editor, const fs::path& target) {
  return launch_with(editor, target, fs::path(std::string(kOpenCommand)));
}

}  // namespace app_core::editors
