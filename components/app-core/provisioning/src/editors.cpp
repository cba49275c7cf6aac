#include "app_core/provisioning/editors.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app_core/provisioning/local_tools.hpp"
#include "git_domain/host_exec.hpp"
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
        found.push_back(EditorTarget{std::string(editor.id), std::string(editor.name), bundle, {}});
        break;
      }
    }
  }
  return found;
}

std::vector<EditorTarget> detect_editor_programs() {
  std::vector<EditorTarget> found;
  for (const auto& editor : kSupportedEditors) {
    for (const auto program : editor.programs) {
      if (program.empty()) continue;
      auto path = git_domain::host_exec::developer_tool(program);
      if (!path) continue;
      found.push_back(EditorTarget{std::string(editor.id), std::string(editor.name), {}, *path});
      break;
    }
  }
  return found;
}

std::vector<EditorTarget> detect_editors() {
  auto found = detect_editors_in(application_roots());
  for (auto& program : detect_editor_programs()) {
    const bool have = std::any_of(found.begin(), found.end(), [&](const EditorTarget& t) { return t.id == program.id; });
    if (!have) found.push_back(std::move(program));
  }
  // Table order across both kinds.
  std::stable_sort(found.begin(), found.end(), [](const EditorTarget& a, const EditorTarget& b) {
    const auto rank = [](const std::string& id) {
      for (std::size_t i = 0; i < std::size(kSupportedEditors); ++i) {
        if (kSupportedEditors[i].id == id) return i;
      }
      return std::size(kSupportedEditors);
    };
    return rank(a.id) < rank(b.id);
  });
  return found;
}

std::vector<EditorTarget> preferred_first(std::vector<EditorTarget> detected) {
  const char* chosen = std::getenv("VISUAL");
  if (chosen == nullptr || *chosen == '\0') chosen = std::getenv("EDITOR");
  if (chosen == nullptr || *chosen == '\0') return detected;
  // The variable may carry options ("code --wait"); its program is the first word.
  std::string_view word(chosen);
  word = word.substr(0, word.find(' '));
  const auto name = fs::path(std::string(word)).filename().string();
  for (const auto& editor : kSupportedEditors) {
    if (std::find(editor.programs.begin(), editor.programs.end(), name) == editor.programs.end()) continue;
    const auto it = std::find_if(detected.begin(), detected.end(), [&](const EditorTarget& t) { return t.id == editor.id; });
    if (it != detected.end()) std::rotate(detected.begin(), it, it + 1);
    break;
  }
  return detected;
}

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
  if (!editor.program.empty()) {
    return KvrError::make(
        "KVR-EDITOR-0002", fill("Tarnwick could not launch {}.", {editor.name}),
        fill("{} The program {} was found, so this is a launch failure rather than a missing editor.",
             {message, editor.program.string()}),
        "The repository was not opened and nothing on disk was changed.",
        fill("Start {} yourself once from a terminal to see why it does not open, then try again. Reveal in file "
             "manager opens the same folder in the meantime.",
             {editor.name}));
  }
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
  std::string programs;
  for (const auto& editor : kSupportedEditors) {
    for (const auto program : editor.programs) {
      if (program.empty()) continue;
      if (!programs.empty()) programs += ", ";
      programs += program;
    }
  }
  return KvrError::make("KVR-EDITOR-0001", "Tarnwick found no supported editor on this computer.",
                        fill("Tarnwick looked for {} as the programs {} in the trusted folders of PATH and as "
                             "application bundles in {}, and found none of them.",
                             {names, programs, where}),
                        "The repository was not opened and nothing on disk was changed.",
                        fill("Install {} so that its program is on PATH in a folder only you or the system can "
                             "change, then try again. Reveal in file manager opens the repository without an editor.",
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
  if (editor.program.empty()) return launch_with(editor, target, fs::path(std::string(kOpenCommand)));
  git_native_adapter::ProcessSpec spec;
  spec.program = editor.program;
  // "./-x" for a relative path that starts with "-": not every editor's
  // program honours "--".
  spec.args = {git_domain::text::utf8_lossy(local_tools::non_option_path(target).native())};
  std::error_code ec;
  spec.cwd = fs::current_path(ec);
  if (ec) spec.cwd = "/";
  spec.env = local_tools_detail::current_environment();
  auto started = local_tools_detail::StartedPrograms::instance().start_watched(spec, local_tools::kStartWatch);
  if (started) return {};
  return std::unexpected(launch_failed(
      editor, fill("Running `{} {}` failed: {}.", {editor.program.string(), spec.args.front(), started.error()})));
}

}  // namespace app_core::editors
