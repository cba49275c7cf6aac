/*
 * Finds which editors of a fixed table are installed and opens a path in one of them. Detection
 * tries application bundles, then command-line programs, then desktop entries, and keeps the first
 * target found for each editor id, in table order. A target carries either a bundle or a program,
 * and an empty program is what sends launch through the open command instead of starting the
 * editor directly. Field codes in a desktop entry's arguments stay unexpanded in the target until
 * editor_arguments puts the path in at launch. Nothing is cached here, so each detection looks at
 * the disk and the environment afresh.
 */
#include "app_core/provisioning/editors.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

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
// 65536 bytes, the amount handed to capture_stderr in launch_with; that text ends up in the
// failure message.
constexpr std::uint64_t kStderrKeep = 64 * 1024;

// One regular file with an execute bit for user, group or others is enough, and the walk stops
// there. stat follows links, so a link to such a file counts. A folder that cannot be listed gives
// false.
bool has_executable_entry(const fs::path& macos_folder) {
  std::error_code ec;
  fs::directory_iterator listing(macos_folder, ec);
  if (ec) return false;
  // The increment that takes an error code is used so that a read error in mid-listing ends the
  // search with false instead of throwing.
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::stat(listing->path().c_str(), &st) != 0) continue;  // an entry that cannot be read is skipped
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
  }
  return false;
}

// True for an empty folder too; only a folder that cannot be opened for listing, whether absent or
// refused, gives false.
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

// For messages only: words are joined without quoting, so an argument with a blank in it can't be
// told from two arguments.
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

// What an editor's desktop entry says, as far as starting it goes.
struct DesktopEntry {
  // An entry with Hidden=true counts as removed, yet it still hides an entry of the same name in a
  // later folder.
  bool hidden = false;
  std::string type;
  // Kept optional so that a missing Exec line is told from an empty one. Both are refused in the
  // end, the empty one because exec_words finds no word in it.
  std::optional<std::string> exec;
};

// 262144 bytes; a file of exactly this size is still read, a larger one is treated as unreadable.
constexpr std::uintmax_t kEntrySizeLimit = 256 * 1024;

// A string value's escapes: \s, \n, \t, \r and \\.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the end is kept, which also keeps the look at the next character inside
    // the value.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape keeps both characters. That matters for Exec, where \" has to survive
      // this pass for exec_words to read it. Four backslashes inside quotes become two here and
      // one there.
      default: out.push_back('\\'); out.push_back(next); break;
    }
  }
  return out;
}

// Gives none when the file is too large, cannot be read or has no [Desktop Entry] group. An entry
// that has the group but lacks keys is returned with their defaults, and editor_from_entry turns
// it down.
std::optional<DesktopEntry> read_desktop_entry(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kEntrySizeLimit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  DesktopEntry entry;
  bool in_main_group = false;
  bool saw_main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto text = git_domain::text::trim(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      // Any other group header switches reading off again, so the Exec line of an extra action
      // group cannot replace the main one.
      in_main_group = text == "[Desktop Entry]";
      saw_main_group = saw_main_group || in_main_group;
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = git_domain::text::trim(text.substr(0, equals));
    const auto value = git_domain::text::trim(text.substr(equals + 1));
    // Keys and the word "true" are matched exactly, case included. When a key is repeated in the
    // group, the last line wins.
    if (key == "Hidden") entry.hidden = value == "true";
    if (key == "Type") entry.type = std::string(value);
    if (key == "Exec") entry.exec = unescape_value(value);
  }
  if (!saw_main_group) return std::nullopt;
  return entry;
}

// The words of an Exec line: separated by blanks, a word in double quotes
// keeps its blanks and reads \", \`, \$ and \\ as the character.
std::optional<std::vector<std::string>> exec_words(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  // Tracked apart from the word's text so that an empty pair of quotes still makes a word: foo ""
  // "a b" gives foo, an empty word and a b.
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        // Closing a quote does not end the word, only a blank outside quotes does, so a"b c"d
        // reads as the single word ab cd.
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        word.push_back(exec[++i]);
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      // The exchange leaves an empty string behind for the next word. A run of several blanks adds
      // nothing, since in_word is already false after the first.
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"') {
      quoted = true;
    } else {
      word.push_back(c);
    }
  }
  // A quote left open makes the whole line unusable, because where its last word ends is unknown.
  if (quoted) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

// Folders usually carry execute bits as well, so the mode bits alone would not do; the
// regular-file test rules folders out.
bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The program an entry starts, under the rules a PATH program passes; none
// for an entry that cannot be started without a shell or is not trusted.
std::optional<EditorTarget> editor_from_entry(const SupportedEditor& editor, const fs::path& file,
                                              const DesktopEntry& entry) {
  if (entry.type != "Application" || !entry.exec) return std::nullopt;
  // The entry file is checked as well as the program, because its Exec line chooses what gets run.
  if (git_domain::host_exec::distrust_program(file)) return std::nullopt;
  auto words = exec_words(*entry.exec);
  if (!words) return std::nullopt;
  const std::string& first = words->front();
  fs::path program;
  // A first word with a slash must be an absolute path to an executable file, so bin/ed is
  // refused. A bare name goes through developer_tool, the same lookup detect_editor_programs uses.
  if (first.find('/') != std::string::npos) {
    program = fs::path(first);
    if (!program.is_absolute() || !is_executable_file(program)) return std::nullopt;
    if (git_domain::host_exec::distrust_program(program)) return std::nullopt;
  } else {
    // "VAR=value program": a shell's assignment, which this does not run.
    if (first.find('=') != std::string::npos) return std::nullopt;
    auto found = git_domain::host_exec::developer_tool(first);
    if (!found) return std::nullopt;
    program = *found;
  }
  EditorTarget target{std::string(editor.id), std::string(editor.name), {}, program};
  // Only the words after the program are kept, with their field codes untouched: "ed --new %F"
  // leaves --new and %F for editor_arguments.
  target.arguments.assign(words->begin() + 1, words->end());
  return target;
}

}  // namespace

// The order is precedence: detect_editors_in stops at the first root that holds an editor, so a
// copy in the home folder wins over the shared one. Without HOME only /Applications is searched.
std::vector<fs::path> application_roots() {
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME"); home != nullptr) roots.push_back(fs::path(home) / "Applications");
  roots.emplace_back("/Applications");
  return roots;
}

// Gives at most one target per editor, in table order. A bundle counts only if its Contents/MacOS
// folder holds something executable, so an empty or half-removed bundle is passed over and the
// next root is tried.
std::vector<EditorTarget> detect_editors_in(const std::vector<fs::path>& roots) {
  std::vector<EditorTarget> found;
  for (const auto& editor : kSupportedEditors) {
    for (const auto& root : roots) {
      const auto bundle = root / std::string(editor.bundle);
      const auto macos = bundle / "Contents" / "MacOS";
      if (!can_list(macos)) continue;
      if (has_executable_entry(macos)) {
        // The program stays empty; launch and launch_failed test for exactly that to recognise a
        // bundle.
        found.push_back(EditorTarget{std::string(editor.id), std::string(editor.name), bundle, {}});
        break;
      }
    }
  }
  return found;
}

// Tries an editor's program names in table order and takes the first that developer_tool finds.
// The target gets no arguments, so editor_arguments will pass the path alone.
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

// Lists the folders in order of precedence, the user's data folder before the shared ones. A
// variable that is set but empty counts as unset, and relative folders are dropped.
std::vector<fs::path> desktop_entry_folders() {
  std::vector<fs::path> folders;
  const auto add = [&](const fs::path& data) {
    if (data.is_absolute()) folders.push_back(data / "applications");
  };
  if (const char* home_data = std::getenv("XDG_DATA_HOME"); home_data != nullptr && *home_data != '\0') {
    add(home_data);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    add(fs::path(home) / ".local" / "share");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    // Without a colon, substr takes the whole rest. "/a::rel:/b" gives /a/applications and
    // /b/applications, since the empty piece and rel are not absolute.
    add(fs::path(std::string(dirs.substr(0, colon))));
    // This break is needed: npos + 1 wraps to 0, so remove_prefix would remove nothing and the
    // loop would never end.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<EditorTarget> detect_editor_entries(const std::vector<fs::path>& folders) {
  std::vector<EditorTarget> found;
  for (const auto& editor : kSupportedEditors) {
    std::optional<EditorTarget> target;
    for (const auto name : editor.desktop_entries) {
      // Once one name has given a usable target the editor's other names are skipped; a name whose
      // deciding entry failed still leaves the later names their turn.
      if (name.empty() || target) continue;
      for (const auto& folder : folders) {
        const fs::path file = folder / std::string(name);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        // The first folder holding the name decides, even when its entry is
        // hidden or cannot be used: that is the entry the desktop shows.
        if (const auto entry = read_desktop_entry(file); entry && !entry->hidden) {
          target = editor_from_entry(editor, file, *entry);
        }
        break;
      }
    }
    if (target) found.push_back(std::move(*target));
  }
  return found;
}

// Builds the arguments after the program name, replacing the field codes for a file with the path.
// For /r, the words --new %F give --new /r, --file=%f gives --file=/r, and 100%% gives 100%. If no
// word took the path it is appended, so the editor receives it in every case.
std::vector<std::string> editor_arguments(const EditorTarget& editor, const fs::path& target) {
  const std::string path = git_domain::text::utf8_lossy(local_tools::non_option_path(target).native());
  std::vector<std::string> out;
  bool placed = false;
  for (const auto& word : editor.arguments) {
    if (word == "%f" || word == "%F" || word == "%u" || word == "%U") {
      out.push_back(path);
      placed = true;
      continue;
    }
    std::string expanded;
    bool dropped = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      // A percent sign at the very end of a word has no code after it and is kept as it is.
      if (word[i] != '%' || i + 1 == word.size()) {
        expanded.push_back(word[i]);
        continue;
      }
      const char code = word[++i];
      if (code == '%') {
        expanded.push_back('%');
      } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
        expanded += path;
        placed = true;
      } else {
        dropped = true;  // icon, name, entry location and the deprecated codes
      }
    }
    // A word is left out only when removing a code emptied it, as with a lone %i. A word that was
    // empty from the start is a real argument and stays, and -x%c becomes -x.
    if (!(dropped && expanded.empty())) out.push_back(std::move(expanded));
  }
  if (!placed) out.push_back(path);
  return out;
}

std::vector<EditorTarget> detect_editors() {
  auto found = detect_editors_in(application_roots());
  const auto add_missing = [&found](std::vector<EditorTarget> more) {
    for (auto& target : more) {
      // An id that is already present is not added again, so a bundle wins over a program and a
      // program over a desktop entry.
      const bool have = std::any_of(found.begin(), found.end(), [&](const EditorTarget& t) { return t.id == target.id; });
      if (!have) found.push_back(std::move(target));
    }
  };
  // The command-line program first: it is made to be given a path.
  add_missing(detect_editor_programs());
  add_missing(detect_editor_entries(desktop_entry_folders()));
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

// VISUAL is read before EDITOR, and an empty value counts as unset. A name that matches no
// supported or no detected editor leaves the list as it was.
std::vector<EditorTarget> preferred_first(std::vector<EditorTarget> detected) {
  const char* chosen = std::getenv("VISUAL");
  if (chosen == nullptr || *chosen == '\0') chosen = std::getenv("EDITOR");
  if (chosen == nullptr || *chosen == '\0') return detected;
  // The variable may carry options ("code --wait"); its program is the first word.
  std::string_view word(chosen);
  word = word.substr(0, word.find(' '));
  // Only the file name is compared, so "/usr/bin/code --wait" is looked up as code.
  const auto name = fs::path(std::string(word)).filename().string();
  for (const auto& editor : kSupportedEditors) {
    if (std::find(editor.programs.begin(), editor.programs.end(), name) == editor.programs.end()) continue;
    const auto it = std::find_if(detected.begin(), detected.end(), [&](const EditorTarget& t) { return t.id == editor.id; });
    // The rotation moves one target to the front and keeps the order of the rest: A, B, C with C
    // preferred becomes C, A, B.
    if (it != detected.end()) std::rotate(detected.begin(), it, it + 1);
    break;
  }
  return detected;
}

// Lists the whole table, with editors that were not found marked unavailable instead of being left
// out. Each call runs a full detection.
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

// The "--" ends the options, so a target whose name starts with "-" is still taken as a path. The
// first element is the command itself, which launch_with replaces and then splits off.
std::vector<std::string> editor_open_argv(const fs::path& bundle, const fs::path& target) {
  return {std::string(kOpenCommand), "-a", git_domain::text::utf8_lossy(bundle.native()), "--",
          git_domain::text::utf8_lossy(target.native())};
}

// Both forms share one error code; whether the target has a program decides if the text speaks of
// a program and a terminal or of a bundle and macOS.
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

// Only words the error and searches nothing: the roots are the caller's account of where it
// looked, while the names, programs and entries come from the table used for detection.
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
  std::string entries;
  for (const auto& editor : kSupportedEditors) {
    for (const auto entry : editor.desktop_entries) {
      if (entry.empty()) continue;
      if (!entries.empty()) entries += ", ";
      entries += entry;
    }
  }
  return KvrError::make("KVR-EDITOR-0001", "Tarnwick found no supported editor on this computer.",
                        fill("Tarnwick looked for {} as the programs {} in the trusted folders of PATH, as the "
                             "desktop entries {} in the applications folders of the XDG data folders and as "
                             "application bundles in {}, and found none of them.",
                             {names, programs, entries, where}),
                        "The repository was not opened and nothing on disk was changed.",
                        fill("Install {} so that its program is on PATH in a folder only you or the system can "
                             "change, then try again. Reveal in file manager opens the repository without an editor.",
                             {names}));
}

// Runs the open command and waits for it to end, so a non-zero exit becomes an error with what it
// wrote to stderr. The program to run is a parameter; launch passes the standard one.
git_domain::Status launch_with(const EditorTarget& editor, const fs::path& target, const fs::path& open_program) {
  auto argv = editor_open_argv(editor.bundle, target);
  // Keeps the command quoted in the error messages equal to the one really run.
  argv[0] = git_domain::text::utf8_lossy(open_program.native());
  git_native_adapter::ProcessSpec spec;
  spec.program = open_program;
  spec.args.assign(argv.begin() + 1, argv.end());
  std::error_code ec;
  spec.cwd = fs::current_path(ec);
  // The current folder can't be read if, for instance, it has been deleted; the root folder then
  // stands in so that the child still has somewhere to start.
  if (ec) spec.cwd = "/";
  spec.env = local_tools_detail::current_environment();
  auto child = ChildProcess::spawn(spec);
  if (!child) return std::unexpected(launch_failed(editor, fill("Running `{}` failed: {}.", {joined(argv), child.error()})));
  (void)child->capture_stdout(0);
  (void)child->capture_stderr(kStderrKeep);
  auto waited = child->wait_until(Clock::now() + kOpenLimit);
  // After 60 seconds the child is killed and reaped, and its final status replaces the unfinished
  // one, so the code below deals only with a child that has ended.
  if (waited.state == ChildProcess::WaitState::running) waited.status = child->kill_and_reap();
  // Something the command started may still hold the pipe open after the command itself has ended,
  // so gathering the output has its own limit of 250 ms.
  const auto io = child->finish_io(Clock::now() + std::chrono::milliseconds(250));
  if (waited.status.success()) return {};
  const std::string status =
      waited.status.code ? fill("exit status {}", {std::to_string(*waited.status.code)}) : std::string("a signal");
  const std::string stderr_text = git_domain::text::utf8_lossy(io.stderr_bytes);
  const auto said = git_domain::text::trim(stderr_text);
  const std::string reason = said.empty() ? std::string("It gave no reason.") : fill("It said: {}", {said});
  return std::unexpected(launch_failed(editor, fill("`{}` ended with {}. {}", {joined(argv), status, reason})));
}

// A bundle goes through launch_with, which waits for the open command. A program is the editor
// itself and may run for hours, so no exit status is awaited here and only the result of
// start_watched counts.
git_domain::Status launch(const EditorTarget& editor, const fs::path& target) {
  if (editor.program.empty()) return launch_with(editor, target, fs::path(std::string(kOpenCommand)));
  git_native_adapter::ProcessSpec spec;
  spec.program = editor.program;
  // "./-x" for a relative path that starts with "-": not every editor's
  // program honours "--".
  spec.args = editor_arguments(editor, target);
  std::error_code ec;
  spec.cwd = fs::current_path(ec);
  if (ec) spec.cwd = "/";
  spec.env = local_tools_detail::current_environment();
  auto started = local_tools_detail::StartedPrograms::instance().start_watched(spec, local_tools::kStartWatch);
  if (started) return {};
  // spec.args leaves out the program, so the full command is put together again for the message.
  std::vector<std::string> command{editor.program.string()};
  command.insert(command.end(), spec.args.begin(), spec.args.end());
  return std::unexpected(launch_failed(editor, fill("Running `{}` failed: {}.", {joined(command), started.error()})));
}

}  // namespace app_core::editors
