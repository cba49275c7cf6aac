// The identity of the configuration git reads for a repository, and of the
// attributes files it reads outside the working tree.
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "git_domain/git_layout.hpp"
#include "git_domain/sha256.hpp"
#include "git_native_adapter/config_text.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/whole_file.hpp"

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
constexpr std::size_t kConfigReadLimit = 16ULL * 1024 * 1024;
// What one walk through the configuration files may read: far beyond any
// real configuration, and short of what a crafted web of includes (each file
// including several, through links that make every path new) could cost.
constexpr std::size_t kMaxConfigFiles = 256;
constexpr std::size_t kMaxConfigBytes = 64ULL * 1024 * 1024;
// HEAD holds one line.
constexpr std::size_t kHeadReadLimit = 64 * 1024;

// A configuration file's text, read without waiting and only from a regular
// file; a link is followed (a user's configuration often is one), a pipe or
// a device in a file's place is not read.
std::optional<std::string> read_config_text(const fs::path& file) {
  auto text = whole_file::read_small(file, kConfigReadLimit, whole_file::Links::follow);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The files one configuration file's text names for git to read besides
// it, read the way git reads the format (a byte-order mark, comments,
// quoting, escapes, continued lines, sections and keys on one line).
struct NamedFiles {
  // The values of "include.path" and of every "includeif.<condition>.path".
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
  bool conditional = false;  // an includeIf path was seen
  // False when what git makes of the text cannot be told here: git refuses
  // it (a bad line), or an include names no path (git stops with an error).
  bool known = true;
};

bool is_include_key(std::string_view key) {
  if (key == "include.path") return true;
  // "includeif.<condition>.path", the condition not empty of dots alone.
  return key.starts_with("includeif.") && key.ends_with(".path") && key.size() > 15;
}

NamedFiles named_files(std::string_view text) {
  NamedFiles out;
  const auto wanted = [](std::string_view key) {
    return is_include_key(key) || key == "core.attributesfile" || key == "core.autocrlf";
  };
  const bool whole =
      config_text::read(text, wanted, [&out](std::string_view key, const std::optional<std::string>& value) {
        if (is_include_key(key)) {
          if (!value) {
            out.known = false;
            return;
          }
          if (key != "include.path") out.conditional = true;
          // An empty path names the folder of the file, which git reads as
          // holding nothing.
          if (!value->empty()) out.includes.push_back(*value);
        } else if (key == "core.attributesfile" && value && !value->empty()) {
          out.attributes.push_back(*value);
        } else if (key == "core.autocrlf") {
          // A key alone is a true boolean.
          out.autocrlf.push_back(value ? *value : std::string("true"));
        }
      });
  if (!whole) out.known = false;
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
    return (fs::path(*home) / fs::path(std::string(value.substr(value.size() > 1 ? 2 : 1))));
  }
  if (value.starts_with("~") || value.starts_with("%(")) return std::nullopt;
  fs::path target{std::string(value)};
  if (target.is_relative()) {
    if (!relative_to) return std::nullopt;
    // Joined as git joins it, not made lexically normal: ".." after a
    // link goes to the link target's parent, as the system resolves it.
    target = *relative_to / target;
  }
  return target;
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
    if (S_ISDIR(st.st_mode)) {
      // git reports a folder in a file's place as an error on every run.
      out_.append("not a file\n");
      return true;
    }
    // A pipe or a device: what git would read from it (if its open ever
    // came back) cannot be told.
    if (!S_ISREG(st.st_mode)) return false;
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

// What makes an included file's own includes what they are: the file
// itself and the folder its path goes through (a relative include is taken
// from there, and ".." in it from that folder's real parent, as the system
// resolves it).
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t folder_dev = 0;
  ino_t folder_ino = 0;
  bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> file_key(const fs::path& file) {
  struct stat st {};
  struct stat folder {};
  const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (::stat(file.c_str(), &st) != 0 || ::stat(parent.c_str(), &folder) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino, folder.st_dev, folder.st_ino};
}

// Follows every configuration file from the roots through its includes,
// giving each file to `add` (which reads it, or says it cannot: then the
// whole answer is unknown) and gathering the attributes files the files
// name. False when a file or a named path cannot be told, and when git
// would stop with an error: an include nested deeper than git follows, or
// a file that includes itself again on the way (git then goes round until
// that depth). A file already followed under the same key is not followed
// again, so links that give one file many paths cost one walk; every walk
// is bounded in files and bytes all the same.
template <class Add>
bool follow_configuration(const std::vector<fs::path>& roots, Add&& add, std::vector<fs::path>& attributes,
                          bool& conditional, std::vector<std::string>* autocrlf = nullptr) {
  std::vector<FileKey> chain;
  std::vector<FileKey> followed;
  std::size_t files = 0;
  std::size_t bytes = 0;
  const auto follow = [&](auto& self, const fs::path& file, int depth) -> bool {
    const auto key = file_key(file);
    if (key && std::ranges::find(chain, *key) != chain.end()) return false;
    if (key && depth > kMaxIncludeDepth) return false;
    if (++files > kMaxConfigFiles) return false;
    std::optional<std::string> text;
    if (!add(file, text)) return false;
    if (!text) return true;
    bytes += text->size();
    if (bytes > kMaxConfigBytes) return false;
    if (key && std::ranges::find(followed, *key) != followed.end()) return true;
    const NamedFiles named = named_files(*text);
    if (!named.known) return false;
    if (key) {
      followed.push_back(*key);
      chain.push_back(*key);
    }
    conditional = conditional || named.conditional;
    if (autocrlf != nullptr) autocrlf->insert(autocrlf->end(), named.autocrlf.begin(), named.autocrlf.end());
    bool known = true;
    for (const std::string& value : named.attributes) {
      const auto target = resolve_path(value, std::nullopt);
      if (!target) {
        known = false;
        break;
      }
      attributes.push_back(*target);
    }
    for (std::size_t k = 0; known && k < named.includes.size(); ++k) {
      const auto target = resolve_path(named.includes[k], file.parent_path());
      known = target && self(self, *target, depth + 1);
    }
    if (key) chain.pop_back();
    return known;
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
    // HEAD as the branch a conditional include is judged by; one that is
    // there but cannot be read at once (a pipe, a link, a folder) leaves the
    // answer unknown, and git, under its time limits, is asked.
    auto head = whole_file::read_small(git_layout::head(git_dir), kHeadReadLimit);
    if (!head && head.error() != ENOENT) return {};
    id.add_text("HEAD", head ? *head : std::string());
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
    if (S_ISDIR(st.st_mode)) return true;  // git reads nothing from it
    if (!S_ISREG(st.st_mode)) return false;  // a pipe or a device: unknown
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
    const std::string v = git_domain::text::ascii_lower(value);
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
