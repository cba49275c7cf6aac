// The identity of the configuration git reads for a repository, and of the
// attributes files it reads outside the working tree.
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "git_domain/git_layout.hpp"
#include "git_domain/sha256.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter {

namespace fs = std::filesystem;

namespace {

// Variables that move, add to or switch off the files git reads, its
// configuration and its attributes outside the tree alike. Each is taken as
// the runner hands it to git (see `inherited_by_git`), not as this process
// has it: of these only HOME reaches git, so a value of this process's own
// (XDG_CONFIG_HOME, say) must not move where git is thought to look.
constexpr std::array<const char*, 9> kLocatingVariables = {
    "HOME",         "XDG_CONFIG_HOME",  "GIT_CONFIG_GLOBAL",     "GIT_CONFIG_SYSTEM",
    "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG",
    "GIT_ATTR_NOSYSTEM"};

std::optional<std::string> variable(const char* name) { return inherited_by_git(name); }

// git gives up on includes nested deeper than this.
constexpr int kMaxIncludeDepth = 10;
// A configuration file larger than this is not read: the identity of a
// configuration holding one is unknown.
constexpr std::uintmax_t kConfigReadLimit = 16ULL * 1024 * 1024;

std::optional<std::string> read_config_text(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kConfigReadLimit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The files one configuration file's text names for git to read besides
// it, found in one pass read the way git reads the format (comments,
// quoting, escapes, continued lines).
struct NamedFiles {
  // The values of "include.path" and of every "includeIf.<condition>.path".
  // Every condition counts as met: a file a condition leaves out today can
  // be read tomorrow (when HEAD moves to another branch, say), and a key
  // that names one file too many costs only a read that could have been
  // kept.
  std::vector<std::string> includes;
  // Every value of "core.attributesFile", not only the last: which one
  // wins depends on the order of all the files, and one too many costs as
  // little.
  std::vector<std::string> attributes;
  // Every value of "core.autocrlf": one set to anything but false makes
  // git's checkout write line endings other than the content it stores.
  std::vector<std::string> autocrlf;
  bool conditional = false;  // an includeIf section was seen
};

NamedFiles named_files(std::string_view text) {
  NamedFiles out;
  enum class Section { kOther, kInclude, kCore };
  Section section_kind = Section::kOther;
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto skip_line = [&] {
    while (i < n && text[i] != '\n') ++i;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '\n' || is_blank(c)) {
      ++i;
      continue;
    }
    if (c == '#' || c == ';') {
      skip_line();
      continue;
    }
    if (c == '[') {
      // "[name]", "[name \"sub\"]" or the old "[name.sub]".
      ++i;
      std::string name;
      while (i < n && text[i] != ']' && text[i] != '"' && !is_blank(text[i]) && text[i] != '\n') name += text[i++];
      bool quoted_sub = false;
      while (i < n && is_blank(text[i])) ++i;
      if (i < n && text[i] == '"') {
        quoted_sub = true;
        ++i;
        while (i < n && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' && i + 1 < n ? 2 : 1;
        if (i < n && text[i] == '"') ++i;
      }
      while (i < n && text[i] != ']' && text[i] != '\n') ++i;
      const std::string section = lowered(name);
      const bool old_sub = section.find('.') != std::string::npos;
      const bool conditional_section = (section == "includeif" && quoted_sub) || section.starts_with("includeif.");
      const bool plain = !quoted_sub && !old_sub;
      section_kind = (section == "include" && plain) || conditional_section ? Section::kInclude
                     : section == "core" && plain                           ? Section::kCore
                                                                            : Section::kOther;
      if (conditional_section) out.conditional = true;
      if (i < n && text[i] == ']') ++i;
      continue;
    }
    // A key, then "= value" or nothing (a true boolean).
    std::string key;
    while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '-')) key += text[i++];
    if (key.empty()) {
      skip_line();
      continue;
    }
    while (i < n && is_blank(text[i])) ++i;
    if (i >= n || text[i] != '=') {
      // A key alone is a true boolean.
      if (section_kind == Section::kCore && lowered(key) == "autocrlf") out.autocrlf.emplace_back("true");
      skip_line();
      continue;
    }
    ++i;
    // Only the include and core sections name files; a value elsewhere is
    // read past without being gathered (it can be megabytes long).
    const bool wanted = section_kind != Section::kOther;
    std::string value;
    std::size_t kept = 0;  // the value without its trailing blanks
    bool quoted = false;
    bool started = false;
    while (i < n && text[i] != '\n') {
      const char v = text[i++];
      if (!quoted && (v == '#' || v == ';')) {
        skip_line();
        break;
      }
      if (v == '"') {
        quoted = !quoted;
        started = true;
        kept = value.size();
        continue;
      }
      if (v == '\\' && i < n) {
        const char e = text[i++];
        if (e == '\n') continue;  // the value goes on on the next line
        if (e == '\r' && i < n && text[i] == '\n') {
          ++i;
          continue;
        }
        if (wanted) value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
        started = true;
        kept = value.size();
        continue;
      }
      if (is_blank(v) && !quoted) {
        if (started && wanted) value += ' ';
        continue;
      }
      if (!wanted) continue;
      value += v;
      started = true;
      kept = value.size();
    }
    if (!wanted) continue;
    value.resize(kept);
    if (value.empty()) continue;
    const std::string name = lowered(key);
    if (section_kind == Section::kInclude && name == "path") out.includes.push_back(std::move(value));
    if (section_kind == Section::kCore && name == "attributesfile") out.attributes.push_back(std::move(value));
    if (section_kind == Section::kCore && name == "autocrlf") out.autocrlf.push_back(std::move(value));
  }
  return out;
}

// Where git looks for a file a configuration value names: "~" and "~/..."
// in HOME, an absolute path as it stands, a relative one from `relative_to`.
// None when it cannot be told here: another user's home, an interpolated
// prefix, or a relative path with nothing to count from (git counts such a
// value from the folder it runs in).
std::optional<fs::path> resolve_path(std::string_view value, const std::optional<fs::path>& relative_to) {
  if (value == "~" || value.starts_with("~/")) {
    const auto home = variable("HOME");
    if (!home || home->empty()) return std::nullopt;
    return (fs::path(*home) / fs::path(std::string(value.substr(value.size() > 1 ? 2 : 1)))).lexically_normal();
  }
  if (value.starts_with("~") || value.starts_with("%(")) return std::nullopt;
  fs::path target{std::string(value)};
  if (target.is_relative()) {
    if (!relative_to) return std::nullopt;
    target = *relative_to / target;
  }
  return target.lexically_normal();
}

class IdentityWriter {
 public:
  // Adds one file; false when what git would read from it cannot be told.
  bool add(const fs::path& file, std::optional<std::string>& text) {
    text.reset();
    out_.append(file.string()).push_back('\0');
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      out_.append("absent\n");
      return true;
    }
    out_.append(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":");
    if (!S_ISREG(st.st_mode)) {
      // git reports a folder in a file's place as an error on every run.
      out_.append("not a file\n");
      return true;
    }
    text = read_config_text(file);
    if (!text) return false;
    out_.append(git_domain::sha256::sha256_hex(*text)).push_back('\n');
    return true;
  }
  void add_text(std::string_view label, std::string_view value) {
    out_.append(label).push_back('=');
    out_.append(std::to_string(value.size())).push_back(':');
    out_.append(value).push_back('\n');
  }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

namespace {

// The configuration files git starts from for a repository, before any
// include: the system file, the user's files (and those the environment
// may name instead) and the repository's own.
std::vector<fs::path> configuration_roots(const fs::path& git_dir, const fs::path& common_dir) {
  std::vector<fs::path> roots = {"/etc/gitconfig"};
  if (const auto system = variable("GIT_CONFIG_SYSTEM"); system && !system->empty()) roots.emplace_back(*system);
  if (const auto xdg = variable("XDG_CONFIG_HOME"); xdg && !xdg->empty()) roots.push_back(git_layout::user_file(*xdg, "config"));
  if (const auto home = variable("HOME"); home && !home->empty()) {
    roots.push_back(git_layout::user_file(fs::path(*home) / ".config", "config"));
    roots.push_back(fs::path(*home) / ".gitconfig");
  }
  if (const auto global = variable("GIT_CONFIG_GLOBAL"); global && !global->empty()) roots.emplace_back(*global);
  if (const auto named = variable("GIT_CONFIG"); named && !named->empty()) roots.emplace_back(*named);
  roots.push_back(git_layout::config(common_dir));
  roots.push_back(git_layout::worktree_config(git_dir));
  if (git_dir != common_dir) roots.push_back(git_layout::worktree_config(common_dir));
  return roots;
}

// The attributes files outside the tree: they tell git how to compare a
// working-tree file with the index (a filter, an end-of-line rule, a diff
// driver), so a change to one changes what git reports as modified. The
// system file counts present or not, whatever GIT_ATTR_NOSYSTEM says; the
// user's file is the one git takes when no configuration names another.
// The files configuration names with core.attributesFile come on top.
std::vector<fs::path> default_attributes_files(const fs::path& common_dir) {
  std::vector<fs::path> attributes = {"/etc/gitattributes"};
  if (const auto xdg = variable("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    attributes.push_back(git_layout::user_file(*xdg, "attributes"));
  } else if (const auto home = variable("HOME"); home && !home->empty()) {
    attributes.push_back(git_layout::user_file(fs::path(*home) / ".config", "attributes"));
  }
  attributes.push_back(git_layout::info_attributes(common_dir));
  return attributes;
}

// Follows every configuration file from the roots through its includes,
// giving each file to `add` (which reads it, or says it cannot: then the
// whole answer is unknown) and gathering the attributes files the files
// name. False when a file or a named path cannot be told.
template <class Add>
bool follow_configuration(const std::vector<fs::path>& roots, Add&& add, std::vector<fs::path>& attributes,
                          bool& conditional, std::vector<std::string>* autocrlf = nullptr) {
  std::vector<fs::path> seen;
  const auto follow = [&](auto& self, const fs::path& file, int depth) -> bool {
    if (depth > kMaxIncludeDepth || std::find(seen.begin(), seen.end(), file) != seen.end()) return true;
    seen.push_back(file);
    std::optional<std::string> text;
    if (!add(file, text)) return false;
    if (!text) return true;
    const NamedFiles named = named_files(*text);
    conditional = conditional || named.conditional;
    if (autocrlf != nullptr) autocrlf->insert(autocrlf->end(), named.autocrlf.begin(), named.autocrlf.end());
    for (const std::string& value : named.attributes) {
      const auto target = resolve_path(value, std::nullopt);
      if (!target) return false;
      attributes.push_back(*target);
    }
    for (const std::string& value : named.includes) {
      const auto target = resolve_path(value, file.parent_path());
      if (!target) return false;
      if (!self(self, *target, depth + 1)) return false;
    }
    return true;
  };
  for (const fs::path& root : roots) {
    if (!follow(follow, root, 0)) return false;
  }
  return true;
}

}  // namespace

std::string configuration_identity(const fs::path& git_dir, const fs::path& common_dir) {
  IdentityWriter id;
  id.add_text("git-dir", git_dir.string());
  id.add_text("common-dir", common_dir.string());
  for (const char* name : kLocatingVariables) {
    const auto value = variable(name);
    id.add_text(name, value ? "=" + *value : std::string("unset"));
  }
  std::vector<fs::path> attributes = default_attributes_files(common_dir);
  bool conditional = false;
  if (!follow_configuration(
          configuration_roots(git_dir, common_dir),
          [&id](const fs::path& file, std::optional<std::string>& text) { return id.add(file, text); }, attributes,
          conditional)) {
    return {};
  }
  if (conditional) {
    std::ifstream in(git_layout::head(git_dir), std::ios::binary);
    std::string head;
    if (in) head.assign(std::istreambuf_iterator<char>(in), {});
    id.add_text("HEAD", head);
  }
  id.add_text("attributes", "");
  for (const fs::path& file : attributes) {
    std::optional<std::string> text;
    if (!id.add(file, text)) return {};
  }
  return git_domain::sha256::sha256_hex(id.take());
}

namespace {

// What the configuration files git reads say of how it compares and writes
// files: whether an attributes file outside the tree is there, and every
// core.autocrlf value set. None when it cannot be told.
struct Conversions {
  bool attributes = false;
  bool autocrlf = false;
};

std::optional<Conversions> conversions_outside_tree(const fs::path& git_dir, const fs::path& common_dir) {
  // A value git is handed on its command line or in its environment could
  // name one more file: not told here. (The runner's own GIT_CONFIG_COUNT
  // keys name none, and change no line ending.)
  for (const char* name : {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"}) {
    if (const auto value = variable(name); value && !value->empty()) return std::nullopt;
  }
  std::vector<fs::path> attributes = default_attributes_files(common_dir);
  std::vector<std::string> autocrlf;
  bool conditional = false;
  const auto add = [](const fs::path& file, std::optional<std::string>& text) {
    text.reset();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISREG(st.st_mode)) return true;  // git reads nothing from it
    text = read_config_text(file);
    return text.has_value();
  };
  if (!follow_configuration(configuration_roots(git_dir, common_dir), add, attributes, conditional, &autocrlf)) {
    return std::nullopt;
  }
  Conversions out;
  for (const fs::path& file : attributes) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
      out.attributes = true;
      break;
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
  }
  // Any value but a false one, in any file: which one wins depends on the
  // order of all the files and their conditions, and one too many costs
  // only the bytes a checkpoint keeps needlessly.
  out.autocrlf = std::ranges::any_of(autocrlf, [](const std::string& value) {
    const std::string v = lowered(value);
    return !(v == "false" || v == "no" || v == "off" || v == "0");
  });
  return out;
}

}  // namespace

std::optional<bool> attributes_outside_tree(const fs::path& git_dir, const fs::path& common_dir) {
  const auto found = conversions_outside_tree(git_dir, common_dir);
  if (!found) return std::nullopt;
  return found->attributes;
}

std::optional<bool> checkout_may_convert_outside_tree(const fs::path& git_dir, const fs::path& common_dir) {
  const auto found = conversions_outside_tree(git_dir, common_dir);
  if (!found) return std::nullopt;
  return found->attributes || found->autocrlf;
}

bool attributes_on_disk_on_the_way(const fs::path& top, std::string_view path) {
  std::string_view folder;  // the top first
  std::size_t from = 0;
  for (;;) {
    const fs::path file =
        folder.empty() ? top / ".gitattributes" : top / fs::path(std::string(folder)) / ".gitattributes";
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT) return true;
    const std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) return false;
    folder = path.substr(0, slash);
    from = slash + 1;
  }
}

}  // namespace git_native_adapter
