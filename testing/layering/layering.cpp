#include "layering.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <utility>

#include "git_domain/git_markers.hpp"

namespace kovra_layering {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// CMake source without its line comments ("#" outside a quoted argument).
std::string without_comments(std::string_view text) {
  std::string out;
  bool quoted = false;
  bool comment = false;
  for (char c : text) {
    if (c == '\n') {
      comment = false;
      quoted = false;
    } else if (comment) {
      continue;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      comment = true;
      continue;
    }
    out += c;
  }
  return out;
}

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The arguments of every call of `command` in a CMake file, split on blanks.
std::vector<std::vector<std::string>> calls(std::string_view text, std::string_view command) {
  std::vector<std::vector<std::string>> found;
  for (std::size_t at = text.find(command); at != std::string_view::npos; at = text.find(command, at + 1)) {
    if (at > 0 && identifier_char(text[at - 1])) continue;
    std::size_t open = at + command.size();
    while (open < text.size() && (text[open] == ' ' || text[open] == '\t')) ++open;
    if (open >= text.size() || text[open] != '(') continue;
    int depth = 0;
    std::size_t close = open;
    for (; close < text.size(); ++close) {
      if (text[close] == '(') ++depth;
      if (text[close] == ')' && --depth == 0) break;
    }
    std::istringstream words(std::string(text.substr(open + 1, close - open - 1)));
    std::vector<std::string> args;
    for (std::string word; words >> word;) {
      if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
      args.push_back(word);
    }
    if (!args.empty()) found.push_back(std::move(args));
  }
  return found;
}

// The libraries of every target_link_libraries(<target> ...) call.
std::set<std::string> linked(std::string_view text, const std::string& target) {
  std::set<std::string> out;
  for (const auto& args : calls(text, "target_link_libraries")) {
    if (args.front() != target) continue;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "PUBLIC" && args[i] != "PRIVATE" && args[i] != "INTERFACE") out.insert(args[i]);
    }
  }
  return out;
}

std::vector<fs::path> files_below(const fs::path& dir, const std::set<std::string>& extensions,
                                  std::string_view file_name = {}) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_directory() && it->path().filename() == "node_modules") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const auto& path = it->path();
    if (!file_name.empty() ? path.filename() == file_name : extensions.contains(path.extension().string())) {
      out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

const std::set<std::string> kSourceExtensions = {".cpp", ".cc", ".hpp", ".h", ".hh", ".ipp", ".inl"};

// `path` below `dir`, as a relative path; none when it is not below it.
std::optional<fs::path> below(const fs::path& path, const fs::path& dir) {
  auto rel = path.lexically_relative(dir);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

std::string first_part(const fs::path& rel) { return rel.empty() ? std::string() : rel.begin()->string(); }

// The folder of src/ a file lives in: the first part of its path below
// src/; empty for a file directly in src/.
std::string src_folder(const fs::path& rel_to_src) {
  return std::distance(rel_to_src.begin(), rel_to_src.end()) > 1 ? first_part(rel_to_src) : std::string();
}

struct Include {
  bool quoted = false;
  std::string name;
};

std::vector<Include> includes_of(const fs::path& file) {
  std::vector<Include> out;
  std::istringstream lines(read_text(file));
  for (std::string line; std::getline(lines, line);) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) continue;
    const char close = line[i] == '"' ? '"' : '>';
    const std::size_t end = line.find(close, i + 1);
    if (end == std::string::npos) continue;
    out.push_back({line[i] == '"', line.substr(i + 1, end - i - 1)});
  }
  return out;
}

// The names of git's own files and folders, as the first part of a path
// spelled after a `/` (`git_dir / "index"`, `dir / "info/attributes"`).
// The markers of an operation are held to the stricter rule below.
const std::set<std::string, std::less<>> kGitNames = {
    ".git",   "HEAD",  "commondir", "config",  "config.worktree", "gitdir",      "hooks", "index", "index.lock",
    "info",   "lfs",   "logs",      "modules", "objects",         "pack",        "packed-refs",    "refs",
    "shallow", "worktrees"};

// The names of git's operation markers, from their table: refused in any
// string literal, wherever in it they stand ("MERGE_HEAD", "rebase-merge.dir",
// "MERGE_HEAD exists"), since code that spells one keeps a list of its own.
const std::set<std::string, std::less<>>& marker_names() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& marker : git_domain::git_markers::kAll) {
      if (marker.top_level()) out.emplace(marker.name);
    }
    return out;
  }();
  return names;
}

bool marker_word_char(char c) { return identifier_char(c) || c == '-'; }

// The first marker name that stands as a word of `literal`: a run of
// letters, digits, '_' and '-' (so "pre-rebase-merge" is none).
std::optional<std::string> marker_in(std::string_view literal) {
  for (std::size_t i = 0; i < literal.size();) {
    if (!marker_word_char(literal[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < literal.size() && marker_word_char(literal[end])) ++end;
    if (const auto word = literal.substr(i, end - i); marker_names().contains(word)) return std::string(word);
    i = end;
  }
  return std::nullopt;
}

// The headers allowed to spell them: git's layout, and the markers' table.
constexpr std::string_view kLayoutHeader = "include/git_domain/git_layout.hpp";
constexpr std::string_view kMarkersHeader = "include/git_domain/git_markers.hpp";

struct Literal {
  int line = 0;
  std::string text;
  bool after_slash = false;  // follows a `/`, as a path part does
};

// Every string literal of C++ source, with its line and whether it follows
// a `/`; comments and the insides of raw literals are passed over.
std::vector<Literal> literals_of(std::string_view text) {
  std::vector<Literal> out;
  int line = 1;
  char last = 0;  // the last character outside comments, literals and blanks
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      --i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'); ++i) line += text[i] == '\n';
      ++i;
      continue;
    }
    if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' && (i == 0 || !identifier_char(text[i - 1]))) {
      const std::size_t open = text.find('(', i);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = text.find(close, open);
      if (end == std::string_view::npos) break;
      line += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
      i = end + close.size() - 1;
      last = '"';
      continue;
    }
    if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])) != 0)) {
      for (++i; i < text.size() && text[i] != '\''; ++i) i += text[i] == '\\';
      last = '\'';
      continue;
    }
    if (c == '"') {
      std::string literal;
      for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        literal += text[i];
      }
      out.push_back({line, std::move(literal), last == '/'});
      last = '"';
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r') last = c;
  }
  return out;
}

// The text with its comments and the insides of its literals blanked out,
// lines kept where they were.
std::string code_only(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      for (; i + 1 < out.size() && !(out[i] == '*' && out[i + 1] == '/'); ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
      if (i + 1 < out.size()) out[i] = out[i + 1] = ' ';
      ++i;
    } else if (out[i] == '"' || (out[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(out[i - 1])) != 0))) {
      const char quote = out[i];
      for (++i; i < out.size() && out[i] != quote && out[i] != '\n'; ++i) {
        if (out[i] == '\\' && i + 1 < out.size()) out[i++] = ' ';
        out[i] = ' ';
      }
    }
  }
  return out;
}

// Where code tests an operation's type against a named one ("type ==
// OperationType::Reset", "case T::Push:"), with the line: the engine asks
// the type's record, whose file alone may know the type.
std::vector<std::pair<int, std::string>> type_tests(std::string_view text) {
  static const std::regex kTest(
      R"((==|!=)\s*(\w+::)*(OperationType|T)::[A-Z]\w*|\b(OperationType|T)::[A-Z]\w*\s*(==|!=)|\bcase\s+(\w+::)*(OperationType|T)::[A-Z]\w*)");
  const std::string code = code_only(text);
  std::vector<std::pair<int, std::string>> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), kTest); it != std::sregex_iterator(); ++it) {
    const auto at = static_cast<std::size_t>(it->position());
    const int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    out.emplace_back(line, it->str());
  }
  return out;
}

// Where code outside a command's builder reads the command's words or its
// step label to learn what it does ("args[1] == \"--hard\"", "step ==
// \"push\"", "find(args..., \"-x\")"), with the line: a planned command
// carries the traits its builder declared, and the engine reads those.
std::vector<std::pair<int, std::string>> argv_tests(std::string_view text) {
  static const std::regex kTest(
      R"re(\b(args|argv|words|step|step_type)\b(\s*\[[^\]\n]*\]|\s*(\.|->)\s*\w+\s*\(\s*\))?\s*(==|!=)\s*"[^"\n]*")re"
      R"re(|"[^"\n]*"\s*(==|!=)\s*(\w+\s*(\.|->)\s*)*(args|argv|words|step|step_type)\b)re"
      R"re(|\bfind\w*\s*\(\s*(\w+\s*(\.|->)\s*)*(args|argv|words)\b[^;\n]*,\s*"[^"\n]*")re");
  const std::string code = code_only(text);
  std::vector<std::pair<int, std::string>> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), kTest); it != std::sregex_iterator(); ++it) {
    const auto at = static_cast<std::size_t>(it->position());
    const int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    // The literal's own text, which the code-only copy blanked.
    out.emplace_back(line, std::string(text.substr(at, static_cast<std::size_t>(it->length()))));
  }
  return out;
}

class Tree {
 public:
  Tree(fs::path root, const std::vector<Unit>& units) : root_(std::move(root)), units_(units) {
    for (const auto& unit : units_) {
      const auto include = unit.dir / "include";
      for (const auto& header : files_below(include, kSourceExtensions)) {
        public_headers_[header.lexically_relative(include).generic_string()].insert(unit.name);
      }
      auto& stems = stems_[unit.name];
      for (const auto& source : files_below(unit.dir / "src", {".cpp", ".cc"})) {
        stems[source.stem().string()].insert(src_folder(source.lexically_relative(unit.dir / "src")));
      }
    }
  }

  // Every public header of a component that no file outside it includes,
  // directly or through another of its public headers that is so included.
  std::vector<std::string> unshared() const {
    // unit -> its public header -> whether something outside includes it
    std::map<std::string, std::map<fs::path, bool>> shared;
    // a public header -> the public headers of its own unit it includes
    std::map<fs::path, std::set<fs::path>> within;
    for (const auto& unit : units_) {
      if (unit.name == "desktop-shell") continue;  // the program, which nothing builds on
      for (const auto& header : files_below(unit.dir / "include", kSourceExtensions)) {
        shared[unit.name][header.lexically_normal()] = false;
      }
    }
    std::vector<fs::path> sources;
    for (const char* top : {"components", "apps", "bench", "fuzz", "testing"}) {
      auto found = files_below(root_ / top, kSourceExtensions);
      sources.insert(sources.end(), found.begin(), found.end());
    }
    for (const auto& file : sources) {
      const Unit* from = owner(file);
      const bool from_include = from && first_part(file.lexically_relative(from->dir)) == "include";
      for (const auto& inc : includes_of(file)) {
        for (const auto& [unit, header] : public_headers_named(file, inc)) {
          auto& headers = shared[unit->name];
          if (!headers.contains(header)) continue;
          if (from != unit) {
            headers[header] = true;
          } else if (from_include) {
            within[file.lexically_normal()].insert(header);
          }
        }
      }
    }
    std::vector<std::string> out;
    for (auto& [unit_name, headers] : shared) {
      std::vector<fs::path> to_visit;
      for (const auto& [header, is_shared] : headers) {
        if (is_shared) to_visit.push_back(header);
      }
      while (!to_visit.empty()) {
        const fs::path header = std::move(to_visit.back());
        to_visit.pop_back();
        for (const auto& next : within[header]) {
          if (!std::exchange(headers[next], true)) to_visit.push_back(next);
        }
      }
      for (const auto& [header, is_shared] : headers) {
        if (!is_shared) {
          out.push_back(shown(header) + " is included by nothing outside " + unit_name +
                        "; a header only its own component uses belongs in its src/");
        }
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> check() {
    std::vector<fs::path> sources = files_below(root_ / "components", kSourceExtensions);
    auto native = files_below(root_ / "apps" / "desktop" / "native", kSourceExtensions);
    sources.insert(sources.end(), native.begin(), native.end());
    for (const auto& file : sources) check_file(file);
    folder_cycles();
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    return found_;
  }

 private:
  // The unit a path lies in: the one with the deepest folder holding it
  // (app-core/providers is a unit of its own inside app-core's folder).
  const Unit* owner(const fs::path& path) const {
    const Unit* best = nullptr;
    for (const auto& unit : units_) {
      if (!below(path, unit.dir)) continue;
      if (!best || std::distance(unit.dir.begin(), unit.dir.end()) > std::distance(best->dir.begin(), best->dir.end())) {
        best = &unit;
      }
    }
    return best;
  }

  // The public headers an include names, with their units: the file it
  // names from the including file's own folder when that is one, else every
  // header of that name in an include/.
  std::vector<std::pair<const Unit*, fs::path>> public_headers_named(const fs::path& file, const Include& inc) const {
    std::vector<std::pair<const Unit*, fs::path>> out;
    std::error_code ec;
    if (const auto beside = file.parent_path() / inc.name; inc.quoted && fs::is_regular_file(beside, ec)) {
      const auto target = beside.lexically_normal();
      if (const Unit* unit = owner(target); unit && below(target, unit->dir / "include")) out.emplace_back(unit, target);
      return out;
    }
    const auto owners = public_headers_.find(inc.name);
    if (owners == public_headers_.end()) return out;
    for (const auto& unit : units_) {
      if (owners->second.contains(unit.name)) out.emplace_back(&unit, (unit.dir / "include" / inc.name).lexically_normal());
    }
    return out;
  }

  std::string shown(const fs::path& path) const { return path.lexically_relative(root_).generic_string(); }

  void check_file(const fs::path& file) {
    const Unit* unit = owner(file);
    if (!unit) return;
    const auto rel = file.lexically_relative(unit->dir);
    const std::string part = first_part(rel);
    const bool test = part == "tests";
    for (const auto& inc : includes_of(file)) check_include(*unit, file, part, test, inc);
    // A component whose operations each have a record under
    // src/operations/ tests no type anywhere else in its library.
    const auto in_src = below(file, unit->dir / "src");
    const bool in_records = in_src && first_part(*in_src) == "operations";
    // Nor does it read a command's words outside the records and the
    // builders they share (src/commands/).
    const bool in_builders = in_records || (in_src && first_part(*in_src) == "commands");
    if ((part == "src" || part == "include") && fs::is_directory(unit->dir / "src" / "operations")) {
      const std::string text = read_text(file);
      if (!in_records) {
        for (const auto& [line, test_text] : type_tests(text)) {
          found_.push_back(shown(file) + ":" + std::to_string(line) + " tests an operation's type (\"" + test_text +
                           "\"); the type's record under src/operations/ says what it does");
        }
      }
      if (!in_builders) {
        for (const auto& [line, test_text] : argv_tests(text)) {
          found_.push_back(shown(file) + ":" + std::to_string(line) + " reads a command's words (" + test_text +
                           "); the traits its builder declared say what it does");
        }
      }
    }
    const std::string path = file.generic_string();
    if (!test && !path.ends_with(kLayoutHeader) && !path.ends_with(kMarkersHeader)) {
      for (const Literal& literal : literals_of(read_text(file))) {
        const std::string at = shown(file) + ":" + std::to_string(literal.line);
        if (const auto marker = marker_in(literal.text)) {
          found_.push_back(at + " spells git's marker \"" + *marker + "\" in \"" + literal.text +
                           "\"; git_domain/git_markers.hpp names git's markers");
        } else if (literal.after_slash && kGitNames.contains(literal.text.substr(0, literal.text.find('/')))) {
          found_.push_back(at + " spells git's \"" + literal.text + "\" itself; git_domain/git_layout.hpp names git's files");
        }
      }
    }
  }

  std::optional<fs::path> resolve_file(const Unit& unit, const fs::path& file, const std::string& part,
                                       const Include& inc) const {
    if (!inc.quoted) return std::nullopt;
    std::vector<fs::path> candidates{file.parent_path() / inc.name};
    // The library's own sources see src/; its tests see src/ and tests/.
    if (part == "src" || part == "tests") candidates.push_back(unit.dir / "src" / inc.name);
    if (part == "tests") candidates.push_back(unit.dir / "tests" / inc.name);
    std::error_code ec;
    for (const auto& candidate : candidates) {
      if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
    }
    return std::nullopt;
  }

  void check_include(const Unit& unit, const fs::path& file, const std::string& part, bool test, const Include& inc) {
    const std::string quoted = "\"" + inc.name + "\"";
    if (auto target = resolve_file(unit, file, part, inc)) {
      const Unit* other = owner(*target);
      if (!other) return;
      const auto target_rel = target->lexically_relative(other->dir);
      const std::string target_part = first_part(target_rel);
      if (other != &unit) {
        if (target_part == "include") {
          check_declared(unit, file, test, inc, {other->name});
        } else if (target_part == "tests") {
          if (!test) found_.push_back(shown(file) + " includes " + shown(*target) + ", test code of " + other->name);
        } else {
          found_.push_back(shown(file) + " includes " + shown(*target) + ", a private file of " + other->name);
        }
        return;
      }
      // A public header's includes count as those of the folder it belongs
      // to, so a circle closed inside include/ is seen as well.
      if (part != "src" && part != "include") return;
      if (target_part == "src") {
        note_folder_edge(unit, file, src_folder(target_rel.lexically_relative("src")), quoted);
      } else if (target_part == "include") {
        note_header_edge(unit, file, *target, quoted);
      }
      return;
    }
    auto owners = public_headers_.find(inc.name);
    if (owners == public_headers_.end()) return;  // system, generated or test support
    if (owners->second.contains(unit.name)) {
      if (part == "src" || part == "include") note_header_edge(unit, file, fs::path(inc.name), quoted);
      return;
    }
    check_declared(unit, file, test, inc, owners->second);
  }

  void check_declared(const Unit& unit, const fs::path& file, bool test, const Include& inc,
                      const std::set<std::string>& owners) {
    for (const auto& owner_name : owners) {
      if (unit.deps.contains(owner_name) || (test && unit.test_deps.contains(owner_name))) return;
    }
    std::string names;
    for (const auto& owner_name : owners) names += (names.empty() ? "" : " or ") + owner_name;
    found_.push_back(shown(file) + " includes \"" + inc.name + "\" of " + names + ", which " + unit.name +
                     (test ? "'s tests do" : " does") + " not name as a dependency");
  }

  // A header of the unit's own include/ stands for the folder of src/ that
  // holds the one .cpp of the same name; none when no single .cpp has it.
  std::string header_folder(const Unit& unit, const fs::path& header) {
    const auto& stems = stems_[unit.name];
    auto it = stems.find(header.stem().string());
    if (it == stems.end() || it->second.size() != 1) return {};
    return *it->second.begin();
  }

  void note_header_edge(const Unit& unit, const fs::path& file, const fs::path& header, const std::string& quoted) {
    note_folder_edge(unit, file, header_folder(unit, header), quoted);
  }

  // `file` is a source of src/ or one of the unit's public headers, which
  // speaks for the folder it belongs to.
  void note_folder_edge(const Unit& unit, const fs::path& file, const std::string& to, const std::string& quoted) {
    const auto in_src = below(file, unit.dir / "src");
    const std::string from = in_src ? src_folder(*in_src) : header_folder(unit, file);
    if (from.empty() || to.empty() || from == to) return;
    auto& example = folder_edges_[unit.name][from][to];
    const std::string line = file.lexically_relative(unit.dir).generic_string() + " includes " + quoted;
    if (example.empty() || line < example) example = line;
  }

  void folder_cycles() {
    for (const auto& [unit, edges] : folder_edges_) {
      std::map<std::string, int> state;  // 1 open, 2 done
      std::vector<std::string> path;
      auto visit = [&](auto& self, const std::string& node) -> void {
        state[node] = 1;
        path.push_back(node);
        if (auto next = edges.find(node); next != edges.end()) {
          for (const auto& [to, example] : next->second) {
            if (state[to] == 1) {
              report_cycle(unit, edges, {std::find(path.begin(), path.end(), to), path.end()});
            } else if (state[to] == 0) {
              self(self, to);
            }
          }
        }
        path.pop_back();
        state[node] = 2;
      };
      for (const auto& [node, next] : edges) {
        if (state[node] == 0) visit(visit, node);
      }
    }
  }

  void report_cycle(const std::string& unit, const std::map<std::string, std::map<std::string, std::string>>& edges,
                    const std::vector<std::string>& cycle) {
    std::string chain;
    std::string examples;
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      const auto& from = cycle[i];
      const auto& to = cycle[(i + 1) % cycle.size()];
      chain += "src/" + from + " → ";
      examples += (i == 0 ? "" : "; ") + edges.at(from).at(to);
    }
    chain += "src/" + cycle.front();
    found_.push_back(unit + ": the folders " + chain + " include each other (" + examples + ")");
  }

  fs::path root_;
  const std::vector<Unit>& units_;
  std::map<std::string, std::set<std::string>> public_headers_;  // include path -> units
  std::map<std::string, std::map<std::string, std::set<std::string>>> stems_;  // unit -> stem -> folders
  // unit -> folder -> folder -> the first include that makes the edge
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> folder_edges_;
  std::vector<std::string> found_;
};

}  // namespace

std::vector<Unit> read_units(const fs::path& root) {
  std::vector<Unit> units;
  for (const auto& cmake : files_below(root / "components", {}, "CMakeLists.txt")) {
    const std::string text = without_comments(read_text(cmake));
    for (const auto& args : calls(text, "kovra_component")) {
      Unit unit{args.front(), cmake.parent_path(), {}, {}};
      std::set<std::string>* section = nullptr;
      std::set<std::string> libs;
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "DEPS") section = &unit.deps;
        else if (args[i] == "TEST_LIBS") section = &unit.test_deps;
        else if (args[i] == "LIBS") section = &libs;
        else if (section) section->insert(args[i]);
      }
      unit.deps.merge(linked(text, unit.name));
      unit.test_deps.merge(linked(text, unit.name + "_tests"));
      units.push_back(std::move(unit));
    }
  }
  const auto desktop = root / "apps" / "desktop" / "CMakeLists.txt";
  std::error_code ec;
  if (fs::is_regular_file(desktop, ec)) {
    const std::string text = without_comments(read_text(desktop));
    units.push_back(Unit{"desktop-shell", desktop.parent_path() / "native", linked(text, "desktop-shell"),
                         linked(text, "desktop-shell_tests")});
  }
  return units;
}

namespace {

// The README's names for the nested components: "app-core/provisioning" is
// the library "app-core-provisioning".
std::string unit_name_of(std::string_view written) {
  std::string out(written);
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return std::string(text.substr(first, last - first + 1));
}

// name -> the dependency list of its entry in the README's Layout.
std::map<std::string, std::optional<std::set<std::string>>> readme_entries(const std::string& readme) {
  std::map<std::string, std::optional<std::set<std::string>>> out;
  const auto start = readme.find("\n## Layout");
  if (start == std::string::npos) return out;
  const auto stop = readme.find("\n#", start + 1);
  std::istringstream lines(readme.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
  std::vector<std::string> entries;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  - `")) {
      entries.push_back(line.substr(4));
    } else if (line.starts_with("    ") && !entries.empty()) {
      entries.back() += " " + trimmed(line);
    } else if (!line.starts_with("  ")) {
      // A top-level item ends the list of components.
      if (!entries.empty() && line.starts_with("- ")) break;
    }
  }
  for (const std::string& entry : entries) {
    const auto close = entry.find('`', 1);
    if (close == std::string::npos) continue;
    const std::string name = unit_name_of(entry.substr(1, close - 1));
    const auto semicolon = entry.rfind(';');
    std::string list = semicolon == std::string::npos ? "" : trimmed(entry.substr(semicolon + 1));
    if (semicolon == std::string::npos || !list.ends_with('.')) {
      out[name] = std::nullopt;
      continue;
    }
    list.pop_back();
    std::set<std::string> deps;
    if (list != "nothing") {
      std::istringstream items(list);
      for (std::string item; std::getline(items, item, ',');) {
        item = trimmed(item);
        if (item.starts_with("and ")) item = trimmed(item.substr(4));
        deps.insert(unit_name_of(item));
      }
    }
    out[name] = std::move(deps);
  }
  return out;
}

std::string listed(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out.empty() ? "nothing" : out;
}

}  // namespace

std::vector<std::string> readme_map_differences(const fs::path& root, const std::vector<Unit>& units) {
  std::vector<std::string> found;
  const auto entries = readme_entries(read_text(root / "README.md"));
  std::set<std::string> built;
  for (const Unit& unit : units) {
    if (unit.name == "desktop-shell") continue;
    built.insert(unit.name);
    const auto entry = entries.find(unit.name);
    if (entry == entries.end()) {
      found.push_back("the README's Layout does not list the component " + unit.name);
      continue;
    }
    if (!entry->second) {
      found.push_back("the README's Layout entry of " + unit.name +
                      " does not end in the list of what it builds on (\"; a, b.\" or \"; nothing.\")");
      continue;
    }
    if (*entry->second != unit.deps) {
      found.push_back("the README's Layout says " + unit.name + " builds on " + listed(*entry->second) +
                      ", its CMakeLists.txt names " + listed(unit.deps));
    }
  }
  for (const auto& [name, deps] : entries) {
    if (!built.contains(name)) found.push_back("the README's Layout lists " + name + ", which is not built");
  }
  return found;
}

std::vector<std::string> violations(const fs::path& root, const std::vector<Unit>& units) {
  return Tree(root, units).check();
}

std::vector<std::string> unshared_headers(const fs::path& root, const std::vector<Unit>& units) {
  return Tree(root, units).unshared();
}

}  // namespace kovra_layering
