/*
 * Decides from raw tree comparisons and the files on disk what can be settled without a full git
 * status. One part reads diff-tree output into the first tree's entry for each path; the other
 * compares index entries with the disk by size and then by content hash. Both return none for
 * anything outside the plain cases they handle, and the caller must then ask git.
 */
#include "repo_reads/settled_files.hpp"

#include <sys/stat.h>

#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace repo_reads {

// Reads exactly six octal digits: "100644" becomes 0100644, which is 33188 in decimal.
std::optional<std::uint32_t> mode_of(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  std::uint32_t mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  return mode;
}

std::optional<TreeSides> first_sides_of(std::string_view raw, std::size_t hash_bytes) {
  TreeSides sides;
  std::vector<std::string_view> fields;
  for (const std::string_view field : git_domain::text::records(raw, '\0')) {
    if (!field.empty()) fields.push_back(field);
  }
  // Fields come in pairs of header and path. A rename record with two paths would break the
  // pairing, so the comparison must be made without rename detection.
  if (fields.size() % 2 != 0) return std::nullopt;
  const std::size_t id_chars = hash_bytes * 2;
  for (std::size_t k = 0; k < fields.size(); k += 2) {
    const std::string_view header = fields[k];
    // The header is ":mode mode id id status". With 20-byte hashes the first id fills offsets 15
    // to 54, a space must follow at 55, and at least 97 characters are required.
    if (header.size() < 15 + 2 * (id_chars + 1) || header[0] != ':' || header[7] != ' ' || header[14] != ' ' ||
        header[15 + id_chars] != ' ') {
      return std::nullopt;
    }
    const auto mode = mode_of(header.substr(1, 6));
    if (!mode) return std::nullopt;
    std::optional<TreeSide> side;
    // Mode zero means the first tree lacks the path, kept as an empty side.
    if (*mode != 0) side = TreeSide{*mode, std::string(header.substr(15, id_chars))};
    sides.insert_or_assign(std::string(fields[k + 1]), std::move(side));
  }
  return sides;
}

// Returns one flag per entry, in the same order.
std::optional<std::vector<bool>> changed_on_disk(const GitCli& git, const std::filesystem::path& top,
                                                 const EntryList& entries) {
  // Beyond these git's own reading of the paths is asked instead.
  constexpr std::size_t kMaxHashed = 1000;
  if (entries.empty()) return std::vector<bool>{};
  // Git resolves the paths it is fed against its working folder, which must therefore be the top.
  if (entries.size() > kMaxHashed || git.cwd().lexically_normal() != top.lexically_normal()) return std::nullopt;
  std::vector<bool> changed(entries.size(), false);
  std::vector<std::size_t> hashed;
  std::string input;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& entry = *entries[k];
    const std::string& path = entry.path;
    // A line of "--stdin-paths": git unquotes one that starts with a quote
    // and drops a carriage return before the line's end.
    if (entry.stage != 0 || entry.intent_to_add || entry.not_looked_at || path.empty() || path.front() == '"' ||
        path.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos ||
        (entry.mode != 0100644u && entry.mode != 0100755u)) {
      return std::nullopt;
    }
    // Every folder on the way a real one, never a link that leads elsewhere.
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      const std::string_view part =
          std::string_view(path).substr(start, slash == std::string::npos ? path.npos : slash - start);
      if (part.empty() || part == "." || part == ".." || part == ".git") return std::nullopt;
      if (slash == std::string::npos) break;
      struct stat folder {};
      if (::lstat((top / path.substr(0, slash)).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return std::nullopt;
      start = slash + 1;
    }
    struct stat st {};
    if (::lstat((top / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::uint32_t mode = (st.st_mode & S_IXUSR) != 0 ? 0100755u : 0100644u;
    if (mode != entry.mode) return std::nullopt;  // whether git looks at the bit is its to say
    // The index keeps sizes in 32 bits, hence the cast. A recorded zero settles nothing, because
    // git also writes it for entries whose cached data it distrusts.
    if (entry.size != 0 && entry.size != static_cast<std::uint32_t>(st.st_size)) {
      changed[k] = true;
      continue;
    }
    hashed.push_back(k);
    input.append(path).push_back('\n');
  }
  if (hashed.empty()) return changed;
  git_native_adapter::RunOptions options;
  options.input = std::move(input);
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  // Given paths, git applies the same content conversions as when adding a file, so the ids are
  // comparable with the index.
  const auto run = git.run_with_options({"hash-object", "--stdin-paths"}, options);
  if (!run) return std::nullopt;
  std::vector<std::string_view> ids;
  for (const std::string_view line : git_domain::text::records(run->stdout, '\n')) {
    if (!line.empty()) ids.push_back(line);
  }
  // Ids are matched to files by position alone, so the counts must agree.
  if (ids.size() != hashed.size()) return std::nullopt;
  for (std::size_t i = 0; i < hashed.size(); ++i) {
    changed[hashed[i]] = git_domain::text::trim(ids[i]) != entries[hashed[i]]->oid;
  }
  return changed;
}

}  // namespace repo_reads
