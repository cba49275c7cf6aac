#pragma once
// Bounded, non-blocking reads of small files of a repository under
// examination. Only regular files are read: a FIFO or device planted where a
// ref or the index should be would otherwise block the scan forever.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace repair_engine::evidence::detail {

// Ref files, HEAD, gitdir links, rebase step numbers.
inline constexpr std::size_t kSmallFileLimit = 64 * 1024;
// packed-refs, the HEAD reflog, config, .gitmodules.
inline constexpr std::size_t kTextFileLimit = 64 * 1024 * 1024;
// The index of a very large working tree.
inline constexpr std::size_t kIndexFileLimit = 1024 * 1024 * 1024;

// At most `limit` bytes of a regular file; nothing when it cannot be opened,
// is a link, is not a regular file or a read fails.
std::optional<std::string> read_bytes(const std::filesystem::path& path, std::size_t limit);
// The same, and nothing unless the bytes are valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path, std::size_t limit);

// Lines split at line feeds, one carriage return before each removed; the
// empty remainder after a final line feed is not a line.
std::vector<std::string_view> split_lines(std::string_view text);

bool is_dir(const std::filesystem::path& path);   // follows links
bool is_file(const std::filesystem::path& path);  // follows links
bool exists(const std::filesystem::path& path);   // metadata readable, links followed
// Whether `path` lies below `base` and no part of it after `base` is a link
// (so that reading it cannot leave `base`).
bool inside_without_links(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace repair_engine::evidence::detail
