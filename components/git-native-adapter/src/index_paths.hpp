#pragma once
// What the readers of index_stat.cpp and the writer of scoped_index.cpp
// share for a question about a few named paths: whether it is one they
// answer, the walk of an index they know fully, and the match of an
// entry's name with the paths.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "git_native_adapter/index_walk.hpp"

namespace git_native_adapter::index_stat {

// Beyond this many paths a walk comparing each entry with each path costs
// more than it saves; git answers instead.
constexpr std::size_t kPathLimit = 256;

// Whether a path can be compared with entry names byte for byte, as git
// matches it when it is given literally: relative, without a trailing
// slash, a NUL or a "." or ".." part.
inline bool plain_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find('\0') != std::string::npos) return false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Walks every entry of an index this reader knows fully, calling
// `visit(name, entry_offset, flags)`, then checks that only optional
// extensions follow (an optional one, whose signature starts with a capital,
// only adds cached data; any other, such as a split index's link to its
// shared part or a sparse index's folded folders, changes what the entries
// mean). False when the file is not such an index.
// `on_extension(signature, body)` sees each extension in turn.
struct NoExtensions {
  void operator()(std::string_view, std::string_view) const {}
};

template <class Visit, class OnExtension = NoExtensions>
bool walk(std::string_view index, std::size_t hash_bytes, Visit&& visit, OnExtension&& on_extension = {}) {
  const auto header = index_walk::header(index, hash_bytes);
  if (!header) return false;
  const auto walked = index_walk::walk_entries(index, *header, hash_bytes, visit);
  if (!walked) return false;
  return index_walk::walk_extensions(index, walked->end, hash_bytes,
                                     [&](std::string_view signature, std::string_view body) {
                                       if (signature.front() < 'A' || signature.front() > 'Z') return false;
                                       on_extension(signature, body);
                                       return true;
                                     });
}

inline bool at_or_under(std::string_view name, std::string_view path) {
  return name.starts_with(path) && (name.size() == path.size() || name[path.size()] == '/');
}

// The first parts of a few paths ("a" for "a/b/c"), each once. An entry
// that concerns one of the paths (the path itself, an entry below it, a
// file where one of its folders should be, or an entry in one of those
// folders) is at or under one of them: a walk of a hundred thousand
// entries compares each with these alone, and only the few that pass with
// the paths themselves.
class FirstParts {
 public:
  explicit FirstParts(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      const std::string_view part = std::string_view(path).substr(0, std::min(path.find('/'), path.size()));
      if (std::ranges::find(parts_, part) == parts_.end()) parts_.push_back(part);
    }
  }
  [[nodiscard]] bool may_concern(std::string_view name) const {
    for (const std::string_view part : parts_) {
      if (name.size() < part.size() || (name.size() > part.size() && name[part.size()] != '/')) continue;
      // Byte by byte, here rather than in a library call: most names
      // differ from a part within its first few bytes.
      std::size_t i = 0;
      while (i < part.size() && name[i] == part[i]) ++i;
      if (i == part.size()) return true;
    }
    return false;
  }

 private:
  std::vector<std::string_view> parts_;  // into the caller's paths
};

// Whether the question is one this reader answers: a few plain paths and a
// known id length.
inline bool answerable(const std::vector<std::string>& paths, std::size_t hash_bytes) {
  return !paths.empty() && paths.size() <= kPathLimit && (hash_bytes == 20 || hash_bytes == 32) &&
         std::ranges::all_of(paths, [](const std::string& path) { return plain_path(path); });
}

}  // namespace git_native_adapter::index_stat
